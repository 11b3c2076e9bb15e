#pragma once
// The phrase tables of the template reply writer, per persona. Placeholders: {name} the
// customer's honorific; {dish} the first ordered item; {order} the order ("후라이드치킨 등"
// when more was ordered); a particle after a colon ("{dish:을}", "{order:이}") is chosen
// from the word's final sound.
#include <array>
#include <string_view>
#include <vector>

#include "manager/review_reading.h"

namespace pelora::manager {

using Phrases = std::vector<std::string_view>;

enum Band { lowBand, midBand, highBand };

struct PersonaPhrases {
  // Per rating band (1–2, 3, 4–5 stars).
  std::array<Phrases, 3> greet, react, menu, noMenu, promise, signoff;
  Phrases partnerReact;  // 4–5 stars on a review shown to the shop alone
  Phrases apology;       // the one apology of a low rating
  // What the review said, answered: ack[aspect][tone].
  std::array<std::array<Phrases, 2>, aspectCount> ack;
  // A foreign object, hygiene or a missing item: sober wording in every persona.
  Phrases seriousGreet, seriousApology, contact, seriousPromise, seriousSignoff;
};

const PersonaPhrases& yukwaePhrases();
const PersonaPhrases& ogulPhrases();

}  // namespace pelora::manager
