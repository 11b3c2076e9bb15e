#pragma once
// The owner's own voice. When the owner edits a candidate before posting it (or writes the
// reply alone), the sentences they add and the ones they take out say how they like to write.
// `editOf` reads one such post; the management server keeps the counts per shop, and gives the
// writer back an OwnerVoice: the owner's own openings, closings and phrases, used in later
// candidates, and the sentences the owner keeps deleting, no longer offered.
//
// Sentences are kept with the customer's name as "{name}" and the ordered dish as "{dish}", so
// that they fit the next review; only sentences that say nothing about one review in
// particular (no taste, delivery, complaint, question …) are learned as the owner's own.
#include <string>
#include <string_view>
#include <vector>

namespace pelora::replies {

struct OwnerVoice {
  std::vector<std::string> openings, closings, phrases;  // the owner's own, most used first
  std::vector<std::string> avoid;                         // sentences the owner keeps deleting
  bool empty() const { return openings.empty() && closings.empty() && phrases.empty() && avoid.empty(); }
};

// What one posted reply teaches: the owner's sentences by place, and the sentences of the
// candidate it was made from that the owner took out.
struct OwnerEdit {
  std::vector<std::string> openings, closings, phrases, deleted;
  bool empty() const { return openings.empty() && closings.empty() && phrases.empty() && deleted.empty(); }
};

// `posted` as the owner sent it, against the candidates the review was given. The shop's
// closing greeting (`goodbye`) is no sentence of the owner's.
OwnerEdit editOf(std::string_view posted, const std::vector<std::string>& candidates, std::string_view author,
                 std::string_view orderedMenu, std::string_view goodbye);

// The sentences of a reply, each with its closing marks.
std::vector<std::string> sentencesOf(std::string_view reply);

}  // namespace pelora::replies
