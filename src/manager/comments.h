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

// Sentences put together from phrase tables per persona and rating band. The review is read
// first (review_reading.h): the reply takes up what the customer wrote, the main complaint
// first on a low rating and praise returned in kind on a high one; a foreign object, hygiene
// or a missing item gets a sober apology and an invitation to contact the shop in every
// persona. Particles follow the final sound of the menu's last letter, at most one apology
// sentence of each kind is used, and the reply stays within `replyLimit`. Deterministic:
// the same input gives the same text.
class TemplateWriter final : public CommentWriter {
public:
  Result<std::string> write(const CommentInput& in) const override;
  std::size_t wordings(const CommentInput& in) const override;
};

// Asks `writer` for wordings of `in` (attempt 0, 1, …) until one is not `used`.
Result<std::string> writeUnique(const CommentWriter& writer, CommentInput in,
                                const std::function<bool(const std::string&)>& used);

// The longest reply, in characters, written for a platform's owner comment.
std::size_t replyLimit(std::string_view platform);
// The longest closing greeting the shop can set; a longer one is not used.
inline constexpr std::size_t maxGoodbye = 200;

// The name to greet: the cleaned nickname (at most 20 letters, with a letter or digit in it)
// followed by "님", or "고객님".
std::string honorific(std::string_view author);

}  // namespace pelora::manager
