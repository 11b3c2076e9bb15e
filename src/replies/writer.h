#pragma once
// Reply comments for customer reviews. A CommentWriter turns one review and the shop's reply
// style into three reply candidates the owner picks from: a short one, one that names the
// ordered dish, and one that answers every point of the review. `writeUnique` asks it for
// further wordings until the first candidate is one the shop has not used yet, and the writer
// prefers sentences the shop's replies of the day have not said (customers punish
// copy-pasted replies).
#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "replies/voice.h"

namespace pelora::replies {

// How often each sentence was said in a shop's recent replies, keyed as `replySentences`
// gives them.
using SaidSentences = std::unordered_map<std::string, int>;

// The sentences of a reply, split after their closing marks, with the customer's name (as
// `honorific(author)` gives it) written "{name}", so that a greeting counts as its wording.
// A piece too short to be a sentence of its own ("꺄~", "{name}~") stays with the next one.
std::vector<std::string> replySentences(std::string_view reply, std::string_view author);
void countSentences(SaidSentences& said, std::string_view reply, std::string_view author);

// The day's sentences of one owner's replies, also per shop: an owner may sell under several
// shop names on one platform (brands of one kitchen), and those are worded apart.
class OwnerDay {
public:
  // A reply of the shop `shopId` on `platform` ("" : the account's one shop).
  void add(std::string_view platform, std::string_view shopId, std::string_view reply, std::string_view author);
  // Everything the owner's replies said.
  const SaidSentences& all() const { return all_; }
  // What the owner's other shops on the platform said; null when they said nothing. Valid
  // until the next add().
  const SaidSentences* elsewhere(std::string_view platform, std::string_view shopId);

private:
  SaidSentences all_;
  std::map<std::string, std::map<std::string, SaidSentences>, std::less<>> shops_;  // platform → shop → said
  std::map<std::string, SaidSentences> others_;  // elsewhere() as made since the last add()
};

struct CommentInput {
  std::string shopKey;  // stable per shop (its phone); seeds the choice of wording
  std::string platform;
  std::string reviewId;
  int rating = 0;
  std::string author;
  std::string orderedMenu;  // "name, name, …" as the platform lists it
  std::string content;
  bool partnerOnly = false;
  std::string persona;  // "yukwae" (polite and cheerful) or "ogul" (gushing)
  std::string goodbye;  // the platform's closing greeting; may be empty
  std::size_t attempt = 0;  // 0 for the first wording; each further attempt asks for another
  OwnerVoice voice;         // the shop owner's own words, learned from their edits
  // The shop's replies of the day: each sentence is worded, where the tables allow, as the
  // day has said least often. Not owned; may be null.
  const SaidSentences* said = nullptr;
  // What the owner's other shops on the platform said today: not said again by any candidate
  // (the closing greeting aside, the owner's own) while the tables have another wording. Not
  // owned; may be null.
  const SaidSentences* elsewhere = nullptr;
  // An owner's shops on one platform share the phrase tables out: this shop says, of a table
  // with at least `shopParts` phrases, those whose place modulo shopParts is `shopPart`, so
  // that the shops' replies keep apart even on a day that uses a table up.
  std::size_t shopPart = 0;
  std::size_t shopParts = 1;
};

inline constexpr std::size_t candidateCount = 3;

// The candidates for one review, each within the platform's limit: [0] short, [1] naming the
// dish, [2] answering every point. [0] is the reply older agents take.
struct Draft {
  std::array<std::string, candidateCount> candidates;
  const std::string& first() const { return candidates[0]; }
};

class CommentWriter {
public:
  virtual ~CommentWriter() = default;
  virtual Result<Draft> draft(const CommentInput& in) const = 0;
  // How many different first candidates the writer can give for this input.
  virtual std::size_t wordings(const CommentInput& in) const = 0;
  // The first candidate alone.
  Result<std::string> write(const CommentInput& in) const;
};

// Candidates put together from phrase tables per persona. The review is read first
// (review_reading.h) and its words decide what is answered: complaints (inside a five-star
// review too), requests in their own words, questions, loyalty and good wishes, the rider's
// conduct as the rider's; praise is thanked whatever the stars, with at most a light word
// when the stars are low. The stars colour the tone. A foreign object, hygiene or a missing
// item gets a sober apology and an invitation to contact the shop in every persona.
// Particles follow the final sound of the menu's last letter, at most one apology sentence is
// used, and every candidate stays within `replyLimit`. Within one review no sentence is said in
// two candidates, and each is worded as the shop's day (`CommentInput::said`) said least,
// where the tables have another wording. Deterministic: the same input gives the same texts.
class TemplateWriter final : public CommentWriter {
public:
  Result<Draft> draft(const CommentInput& in) const override;
  std::size_t wordings(const CommentInput& in) const override;
};

// Asks `writer` for wordings of `in` (attempt 0, 1, …) until one whose first candidate is not
// `used` and none of whose candidates says a sentence of `in.elsewhere`. The day's sentences
// (`in.said`) only steer the choice: when every wording that avoids them is `used`, the
// wordings are tried without them; and when every wording says something of another shop's,
// one that is not `used` is taken all the same.
Result<Draft> writeUnique(const CommentWriter& writer, CommentInput in,
                          const std::function<bool(const std::string&)>& used);

// The longest reply, in characters, written for a platform's owner comment.
std::size_t replyLimit(std::string_view platform);
// The longest closing greeting the shop can set; a longer one is not used.
inline constexpr std::size_t maxGoodbye = 200;

// The name to greet: the cleaned nickname (at most 20 letters, with a letter or digit in it)
// followed by "님", or "고객님".
std::string honorific(std::string_view author);

// The review the reply settings show each style on.
CommentInput sampleReview(std::string_view persona, std::string_view goodbye);

}  // namespace pelora::replies
