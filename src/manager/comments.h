#pragma once
// Reply comments for customer reviews. A CommentWriter turns one review and the shop's reply
// style into one reply text; `writeUnique` asks it for further wordings until the text is one
// the shop has not used yet (customers punish copy-pasted replies).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace pelora::manager {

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
};

class CommentWriter {
public:
  virtual ~CommentWriter() = default;
  virtual Result<std::string> write(const CommentInput& in) const = 0;
  // How many different wordings the writer can give for this input.
  virtual std::size_t wordings(const CommentInput& in) const = 0;
};

// Sentences put together from phrase tables per persona and rating band, with the author's
// name and the ordered menu worked in. Deterministic: the same input gives the same text.
class TemplateWriter final : public CommentWriter {
public:
  Result<std::string> write(const CommentInput& in) const override;
  std::size_t wordings(const CommentInput& in) const override;
};

// Asks `writer` for wordings of `in` (attempt 0, 1, …) until one is not `used`.
Result<std::string> writeUnique(const CommentWriter& writer, CommentInput in,
                                const std::function<bool(const std::string&)>& used);

// Helpers of the Korean wording, exposed for tests.
// "을" after a final consonant, "를" after a vowel (digits read the Korean way); the
// two-form "을(를)" when the last letter says nothing.
std::string objectParticle(std::string_view word);
// The name to greet: the trimmed nickname (at most 20 letters) followed by "님", or "고객님".
std::string honorific(std::string_view author);
// The menu to mention: the first item, with " 외" when more were ordered; empty when none.
std::string menuPhrase(std::string_view orderedMenu);

}  // namespace pelora::manager
