#pragma once
// One platform's owner site as the posting queue uses it: open it for the shop's account, look
// at one review (is its card there, has it an owner reply, with what text), press a reply for
// it. The queue keeps the post log around these steps; a site only does what it is asked.
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "wire/records.h"

namespace pelora::posting {

// What the site shows of one review.
struct Seen {
  bool found = false;    // the review's card (or record) is there
  bool replied = false;  // it carries an owner reply
  std::string reply;     // that reply's text
};

// How a press (or an opening) ended, as the site said it.
enum class Said {
  posted,    // the site took the reply
  already,   // the review has an owner reply already
  deadline,  // the reply period is over
  banned,    // a word the platform does not allow (word)
  tooLong,   // over the platform's length limit
  noCard,    // the review is not on the site
  login,     // the login was refused (detail: "credentials", "captcha", "locked", "form" …)
  failed,    // anything else; the reply may or may not have reached the site (detail)
};

struct Answer {
  Said said = Said::failed;
  std::string word;    // the banned word, as the site named it
  std::string detail;  // a short token for the rest
};

// A review is looked at and answered on its own shop under the login: `shopId` is the
// platform's shop number (Baemin's shop, Coupang Eats' store, Yogiyo's vendor), empty for the
// shop the site opens on (a login with one shop, and reviews kept before shops were known).
class ReplySite {
public:
  virtual ~ReplySite() = default;
  // Opens the owner site for the account (logs in). Said::posted means ready.
  virtual Answer open(const Context& ctx, const wire::Account& account) = 0;
  virtual Result<Seen> look(const Context& ctx, std::string_view shopId, std::string_view reviewId) = 0;
  virtual Answer press(const Context& ctx, std::string_view shopId, std::string_view reviewId, std::string_view text) = 0;
  // After the last review of a turn.
  virtual void close() {}

  // The same on the shop the site opens on.
  Result<Seen> look(const Context& ctx, std::string_view reviewId) { return look(ctx, "", reviewId); }
  Answer press(const Context& ctx, std::string_view reviewId, std::string_view text) {
    return press(ctx, "", reviewId, text);
  }
};

// The longest reply the platform's owner comment takes, in characters.
std::size_t replyLimit(std::string_view platform);

// Whether two reply texts are the same reply: equal once their white space is made single
// spaces and trimmed (sites fold line breaks and trailing blanks).
bool sameReply(std::string_view a, std::string_view b);

}  // namespace pelora::posting
