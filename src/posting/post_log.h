#pragma once
// The post log: one entry per review the owner pressed "등록" for, in the data directory's
// "post-log.json", keyed by platform, shop and review number (entries written before a login
// could hold several shops have no shop: the account's one shop). An entry is written before the reply is pressed on the platform (state
// "pressing") and completed after (the outcome), each time written whole and renamed into
// place, so that a crash or a cut network between press and check leaves "pressing" behind:
// such an entry is checked on the site before anything else happens to its review, and a
// reply is never pressed twice for one press of the owner.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace pelora::posting {

inline constexpr std::string_view postLogName = "post-log.json";

// States of an entry.
namespace state {
inline constexpr std::string_view pressing = "pressing";  // written before the press; not yet checked
inline constexpr std::string_view posted = "posted";      // seen on the site with the text sent
inline constexpr std::string_view refused = "refused";    // the platform would not take it (reason)
inline constexpr std::string_view already = "already";    // the review had an owner reply already
inline constexpr std::string_view deadline = "deadline";  // the reply period is over
inline constexpr std::string_view failed = "failed";      // nothing was posted (reason); may be pressed again
}  // namespace state

struct PostEntry {
  std::string Platform;
  std::string PlatformReviewID;
  std::string TextHash;  // SHA-256 of the text sent, hex
  std::string Text;      // the text sent
  bool Edited = false;   // the owner changed the generated reply
  std::string State;
  std::string Reason;    // the owner's words for a refusal or failure
  std::string At;        // when it was pressed (UTC)
  std::string DoneAt;    // when the outcome was known (UTC)
  bool Told = false;     // the management server has the outcome
  // Which of the server's candidates was sent unchanged, "1" to "3"; empty for the owner's own
  // text (and in entries written before candidates existed).
  std::string Candidate{};
  bool Auto = false;     // posted by the owner's rule, not by a press
  std::string PlatformShopID{};  // the review's shop under the login; "" for the account's one shop

  bool finished() const { return State != state::pressing; }
};

constexpr auto jsonFields(const PostEntry*) {
  return std::make_tuple(json::field("platform", &PostEntry::Platform),
                         json::field("platformReviewId", &PostEntry::PlatformReviewID),
                         json::field("textHash", &PostEntry::TextHash), json::field("text", &PostEntry::Text),
                         json::field("edited", &PostEntry::Edited), json::field("state", &PostEntry::State),
                         json::field("reason", &PostEntry::Reason, json::Omit::empty),
                         json::field("at", &PostEntry::At), json::field("doneAt", &PostEntry::DoneAt, json::Omit::empty),
                         json::field("told", &PostEntry::Told),
                         json::field("candidate", &PostEntry::Candidate, json::Omit::empty),
                         json::field("auto", &PostEntry::Auto, json::Omit::empty),
                         json::field("platformShopId", &PostEntry::PlatformShopID, json::Omit::empty));
}

std::string textHash(std::string_view text);

class PostLog {
public:
  explicit PostLog(std::filesystem::path file) : file_(std::move(file)) {}

  // Every entry, oldest first; an unreadable file reads as empty.
  std::vector<PostEntry> all() const;
  // The entry of a review of a shop; else an entry without a shop for the same review number,
  // written while the login was known as one shop (that review has since been given its shop).
  std::optional<PostEntry> find(std::string_view platform, std::string_view shopId, std::string_view reviewId) const;
  // Writes the entry in place of the one for its review (or adds it) and keeps the file; an
  // entry with a shop takes the place of that review's entry without one.
  Status put(const PostEntry& e);

private:
  std::vector<PostEntry> readLocked() const;
  std::filesystem::path file_;
  mutable std::mutex mu_;
};

}  // namespace pelora::posting
