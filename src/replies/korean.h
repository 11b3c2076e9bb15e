#pragma once
// Korean wording helpers for reply comments: the final sound of a word and the particle it
// takes, clean text out of what customers and platforms send, and the ordered menu as it is
// worth mentioning.
#include <string>
#include <string_view>
#include <vector>

namespace pelora::replies::korean {

// The sound a word ends in, as far as its letters tell: a vowel, ㄹ, another final consonant,
// or unknown (a Latin word whose reading we cannot be sure of, or no letter at all).
enum class Final { vowel, rieul, consonant, unknown };

// Hangul by its final jamo; digits as read in Korean (일, 이, 삼 … 십); Latin letters
// spelled out when the word is an abbreviation (KFC, BBQ, 1.25L); anything else unknown.
// Closing brackets, punctuation and spaces at the end are looked through.
Final finalSound(std::string_view word);

// Particles by their form after a final consonant: "을" (을/를), "이" (이/가), "은" (은/는),
// "과" (과/와), "으로" (으로/로, where ㄹ takes 로). Empty when the sound is unknown.
std::string particle(std::string_view word, std::string_view afterConsonant);

// Unicode code points of UTF-8 text (invalid bytes become U+FFFD) and back.
std::u32string decode(std::string_view s);
std::string encode(std::u32string_view s);

// Text fit to be worked into a reply: control and format characters (bidi overrides,
// zero-width marks) dropped, runs of white space made one space, trimmed.
std::string clean(std::string_view s);

// The ordered items of "name, name, …": options in brackets and quantities ("x2", "2개",
// "×3") taken off, items without a letter left out.
std::vector<std::string> menuItems(std::string_view orderedMenu);

}  // namespace pelora::replies::korean
