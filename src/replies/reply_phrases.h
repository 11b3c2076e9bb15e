#pragma once
// The phrase tables of the template reply writer, per persona. Placeholders: {name} the
// customer's honorific; {dish} the first ordered item; {order} the order ("후라이드치킨 등"
// when more was ordered); a particle after a colon ("{dish:을}", "{order:이}") is chosen
// from the word's final sound.
//
// Every phrase says only what the review said or what the shop will do: nothing the shop has
// not done ("살펴보았습니다"), nothing the customer did not say, nothing about stars that the
// rating would contradict.
#include <array>
#include <string_view>
#include <vector>

#include "replies/review_reading.h"

namespace pelora::replies {

using Phrases = std::vector<std::string_view>;

// The tone of a reply, from what the review says first and its stars second:
//  warm  — praise, or nothing said under four or five stars;
//  calm  — praise and a complaint, a request or question alone, a complaint under four or
//          five stars, or nothing said under three;
//  sorry — a complaint under one to three stars, or nothing said under one or two.
enum Mood { warm, calm, sorry };

struct PersonaPhrases {
  // Per mood.
  std::array<Phrases, 3> greet, react, menu, noMenu, promise, signoff;
  Phrases partnerReact;  // warm replies to a review shown to the shop alone
  Phrases apology;       // the one apology of a sorry reply
  Phrases lowStars;      // praise under three stars or fewer: a light word about the stars
  Phrases emoji;         // a warm reply to pictures alone
  Phrases riderPromise;  // the closing promise when only the rider was complained of: the
                         // shop's food, never its conduct
  std::array<Phrases, 2> english;  // the first line to a review in English: thanks, regret
  // What the review said, answered: ack[aspect][tone].
  std::array<std::array<Phrases, 2>, aspectCount> ack;
  // Requests, answered in their own words.
  std::array<Phrases, askCount> ask;
  // A foreign object, hygiene or a missing item: sober wording in every persona.
  Phrases seriousGreet, seriousApology, contact, seriousPromise, seriousSignoff;
};

const PersonaPhrases& yukwaePhrases();
const PersonaPhrases& ogulPhrases();

}  // namespace pelora::replies
