#pragma once
// The management server's data: middle managers, shops, relay tokens, login failures, the
// account envelope of each shop, link results, reviews and generated comments. Every
// operation works on one shop's rows, selected by its phone. Times are Unix milliseconds.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "manager/db.h"
#include "replies/voice.h"
#include "wire/records.h"
#include "wire/vocabulary.h"

namespace pelora::manager {

// Approval status words.
bool isStatusWord(std::string_view s);

// Identity of "no such shop" / "no such manager".
inline const Error ErrNoShop = Error::sentinel("no such shop");

struct Manager {
  std::string phone;
  std::string name;
  std::int64_t createdAt = 0;
};

struct Shop {
  std::string phone;
  std::string bizNo;
  std::string shopName;
  std::string ownerName;
  std::string managerPhone;
  std::string passwordHash;
  std::string status;
  bool reading = true;
  std::int64_t signedUpAt = 0;
  std::int64_t statusAt = 0;
  std::int64_t commentSeq = 0;
};

struct LinkState {
  std::string platform;
  std::string savedAt;
  std::string link;
  std::string reason;
};

// What a shop's list of the admin tools shows (never the password hash).
struct ShopLine {
  Shop shop;
  std::int64_t accounts = 0;
  std::int64_t openReviews = 0;
  std::int64_t accountsAt = 0;  // when the current account envelope arrived (0: none)
  std::int64_t lastRead = 0;    // when the latest read result arrived (0: none)
  std::vector<LinkState> links;  // per account of the envelope, in platform order; link empty: no result
};

struct EnvelopeAccount {
  std::string platform;
  std::string savedAt;
  bool withLogin = false;  // the envelope carried an ID and password for it
};

// An accepted account envelope: the sealed text as it came, and what the server reads from it.
struct AccountEnvelope {
  std::string sealed;
  std::string sentAt;
  bool hasReply = false;
  wire::ReplyPrefs reply{.PersonaCode = std::string(wire::personaCheerful)};  // as the shop's PC last sent it
  std::vector<EnvelopeAccount> accounts;
};

struct StoredReview {
  std::string platform;
  std::string reviewId;
  // The platform's number of the review's shop under the account ("": the account's one shop,
  // as every review before accounts held several), and the shop's name as last listed.
  std::string shopId;
  std::string shopName;
  int rating = 0;
  std::string content;
  std::string author;
  std::string createdAt;
  std::string orderedMenu;
  std::string orderCount;
  bool partnerOnly = false;
  bool unanswered = true;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
};

// How the read of one of the platform shops of an account went.
struct PlatformShopRead {
  std::string id{};
  std::string name{};
  bool read = false;
  bool partial = false;  // as ReadResult's, for this shop alone
  std::string readTo{};
  std::int64_t rows = 0;
  std::int64_t listed = 0;
  std::string failure{};
};

// A platform shop of an account as the server knows it, for the admin tools.
struct PlatformShop {
  std::string platform;
  std::string id;  // "": the account's one shop, from before the shops were listed
  std::string name;
  bool listed = true;  // the account's latest listing still holds it
  std::int64_t rows = 0;
  std::int64_t rowsListed = 0;
  bool partial = false;
  std::string failure;
  std::int64_t readAt = 0;  // when its reviews were last read (0: never)
  std::int64_t unanswered = 0;
  std::int64_t lowRated = 0;
};

// The result of reading one platform.
struct ReadResult {
  std::string platform;
  std::string savedAt;
  std::string link;
  std::string reason;
  bool read = false;
  std::vector<StoredReview> reviews;  // only platform-side fields are used
  // A partial read: the site listed more than was read, down to the day `readTo` (newest
  // first). Only reviews dated after that day may count as answered for not being listed;
  // with no day, none do.
  bool partial = false;
  std::string readTo;
  std::string failure;      // why the reviews were not read ("" when they were)
  std::int64_t nextAt = 0;  // when the PC tries again, in ms (0: it waits for the owner)
  std::int64_t rows = 0;    // rows the reading went through, of `listed` the site listed
  std::int64_t listed = 0;
  // Every shop the account holds, in the site's order, each judged on its own (reviews carry
  // their shop's id). Empty from a PC that does not list shops: the reviews are the account's
  // one shop's (id ""), judged by the members above.
  std::vector<PlatformShopRead> shops;
};

struct StoredComment {
  std::string platform;
  std::string reviewId;
  std::string sentence;
  std::int64_t seq = 0;
  std::int64_t madeAt = 0;
  bool unanswered = false;  // its review is still unanswered
  bool partnerOnly = false;
  std::string postState;    // "posted", "refused", or "" before the owner's press
  std::string postReason;   // why the platform refused it
  std::string ownerText;    // the text the owner sent, when it differs from the sentence
  std::int64_t postedAt = 0;
  // The reply candidates, the first equal to the sentence; a comment written before there were
  // candidates has the sentence alone.
  std::vector<std::string> candidates;
  std::string postedCandidate;  // "1" to "3": the candidate the owner posted unchanged
  int rating = 0;               // of its review, which the concerns are read from
  std::string content;
  std::string shopName;  // of its review's shop, as last listed
  std::string shopId{};  // of the review's shop ("": the account's one shop)
};

// What the shop's PC says became of a reply the owner approved.
struct PostReport {
  std::string platform;
  std::string reviewId;
  bool posted = false;  // else refused
  std::string reason;
  std::string text;  // as the owner sent it
  std::string candidate;  // "1" to "3" for a candidate posted unchanged, else empty
  std::string shopId{};  // of the review's shop ("": the account's one shop)
};

// What a shop's status view is made of.
struct ViewData {
  bool hasEnvelope = false;
  std::vector<EnvelopeAccount> accounts;
  std::vector<LinkState> links;  // results for the accounts' current saved versions
  std::vector<StoredReview> alerts;  // unanswered reviews that call for an alert
  std::string commentsTag;
};

// A shop with what every authenticated action needs: its token hashes and whether an
// account envelope is on file (one query).
struct ShopAccess {
  Shop shop;
  std::vector<std::string> tokenHashes;
  bool hasEnvelope = false;
};

// A shop's access and status view, read together.
struct ShopState {
  ShopAccess access;
  ViewData view;
};

// A review that still needs a comment, with what the writer needs to know.
struct PendingComment {
  StoredReview review;
  wire::ReplyPrefs style;
};

// A comment that was written for a pending review.
struct NewComment {
  std::string platform;
  std::string reviewId;
  std::string sentence;
  std::vector<std::string> candidates;  // the first equal to the sentence
  std::string shopId{};  // of the review's shop ("": the account's one shop)
};

// A reply of the shop's recent comments and the customer it answers.
struct RecentReply {
  std::string text;
  std::string author;
  std::string platform;
  std::string shopId;
};

// Failed logins counted under one key since first_at; next_at is the earliest time of the
// key's next paced password check.
struct LoginCount {
  std::int64_t failures = 0;
  std::int64_t firstAt = 0;
  std::int64_t nextAt = 0;
};

enum class SignUpResult { created, replaced, approved, stopped, taken };

class StateCache;

class Storage {
public:
  // Keeps up to `cachedStates` shop states in memory between requests (see state()).
  explicit Storage(std::unique_ptr<Db> db, std::size_t cachedStates = defaultCachedStates);
  static constexpr std::size_t defaultCachedStates = 200'000;
  ~Storage();

  Db& db() { return *db_; }

  // Middle managers.
  Status addManager(const Manager& m);  // adds or renames
  Result<std::vector<Manager>> managers();
  Result<std::optional<Manager>> manager(const std::string& phone);

  // Shops.
  Result<std::optional<Shop>> shop(const std::string& phone);
  Result<std::optional<ShopAccess>> access(const std::string& phone);
  Result<std::vector<ShopLine>> shops(const std::string& status);  // empty: every status
  // Registers or replaces a waiting or refused sign-up with status 대기 and its first token;
  // the tokens of a replaced sign-up are revoked. An approved or stopped shop is left alone,
  // and so is one whose password hash is not `replaces` (empty: only a new phone signs up).
  Result<SignUpResult> signUp(const Shop& s, const std::string& tokenHash, std::int64_t now,
                              const std::string& replaces = {});
  Status setStatus(const std::string& phone, std::string_view status, std::int64_t now);  // ErrNoShop
  Status setReading(const std::string& phone, bool on);                                    // ErrNoShop
  // The shop's password hash made anew (stronger), unless it has changed since `old` was read.
  Status rehashPassword(const std::string& phone, const std::string& old, const std::string& fresh);
  Status deleteShop(const std::string& phone);                                            // ErrNoShop

  // Relay tokens: at most `keep` per shop, the oldest revoked first.
  Status addToken(const std::string& phone, const std::string& tokenHash, std::int64_t now, int keep);
  Result<std::vector<std::string>> tokenHashes(const std::string& phone);

  // Login counts (see LoginCount). countLogin counts one attempt before its password is
  // checked, in one statement, so that attempts running at the same time are all counted; a
  // count whose first attempt is older than `window` starts over. Returns the count as it is now.
  Result<LoginCount> countLogin(const std::string& key, std::int64_t now, std::int64_t window);
  Result<LoginCount> loginCount(const std::string& key, std::int64_t now, std::int64_t window);
  Status uncountLogin(const std::string& key);  // an attempt that turned out right
  Status forgetLogin(const std::string& key);
  // Takes the key's next password check when it is due and moves it `spacing` on; false when
  // it is not due yet (or the key has no count).
  Result<bool> takeLoginSlot(const std::string& key, std::int64_t now, std::int64_t spacing);
  Status pruneLogins(std::int64_t before);

  // The account envelope: replaces the previous one and the shop's account list. When the reply
  // style it carries (persona or a closing greeting) differs from the stored one, the comments
  // the owner has not posted are marked to be written again in the new style.
  Status putEnvelope(const std::string& phone, const AccountEnvelope& e, std::int64_t now);
  Result<std::optional<AccountEnvelope>> envelope(const std::string& phone);

  // Review intake for one platform: the link result for its saved version, and when the
  // reviews were read, the list of unanswered reviews (upserted by platform review ID; those
  // no longer listed count as answered, after a partial read only those dated after its
  // readTo).
  // With shops, each is judged on its own: a whole read's shop has answered what it no longer
  // lists, a partial one what is dated after its readTo, a failed or left-out shop nothing; a
  // shop the listing no longer holds leaves the board (its reviews are neither offered,
  // alerted nor commented, and not taken as answered). A review of the account's one shop from
  // before ("") is taken over by the shop that lists it.
  Status takeRead(const std::string& phone, const ReadResult& r, std::int64_t now);

  // Unanswered reviews without a comment, or whose comment the owner has not posted and the
  // style has changed since, that may be answered under the shop's style.
  Result<std::vector<PendingComment>> pendingComments(const std::string& phone);
  // Shops with unanswered reviews that have no comment yet.
  Result<std::vector<std::string>> phonesWithPendingComments();
  // Hashes of every sentence the shop has been given.
  Result<std::vector<std::string>> sentenceHashes(const std::string& phone);
  // The replies of the shop's comments made or posted since `since` (the owner's text where
  // the owner sent one), each with its review's author; comments waiting to be written again
  // are left out.
  Result<std::vector<RecentReply>> recentReplies(const std::string& phone, std::int64_t since);
  // Stores new comments; returns those that were refused because their sentence was taken
  // meanwhile (the caller writes them again). A review that has a comment already is skipped,
  // unless that comment waits to be written again in a new style and is not posted.
  Result<std::vector<NewComment>> addComments(const std::string& phone, const std::vector<NewComment>& comments,
                                              std::int64_t now);

  // Keeps what became of a reply the owner approved. A posted review counts as answered from
  // now on (also when a later read still lists it) and is never given another comment; a
  // review that had no comment gets the owner's text as its comment. False when the review is
  // not known.
  Result<bool> takePost(const std::string& phone, const PostReport& p, std::int64_t now);

  // The owner's own words (see replies/voice.h): what one post taught is counted, and the
  // voice is what the owner wrote or deleted at least twice.
  Status learnVoice(const std::string& phone, const replies::OwnerEdit& edit, std::int64_t now);
  Result<replies::OwnerVoice> ownerVoice(const std::string& phone);
  // The comment of a review with what its review says, for reading the owner's edit of it.
  Result<std::optional<std::pair<StoredComment, StoredReview>>> commentOf(const std::string& phone,
                                                                          const std::string& platform,
                                                                          const std::string& shopId,
                                                                          const std::string& reviewId);
  // The shop under which the review with this ID is kept: `shopId` when it is there, else
  // the shop that holds the ID (the one still unanswered first); nothing for an unknown review.
  Result<std::optional<std::string>> reviewShop(const std::string& phone, const std::string& platform,
                                                const std::string& shopId, const std::string& reviewId);

  Result<ViewData> view(const ShopAccess& a, std::size_t maxAlerts);
  // The shop with its access and view; nothing when there is no such shop. A state kept from an
  // earlier call is served while the shop's version in the database is still the one it was
  // read at; otherwise all of it is read in one statement.
  Result<std::optional<ShopState>> state(const std::string& phone, std::size_t maxAlerts);
  // Comments of the shop's unanswered reviews (partner-only ones only when the style allows),
  // in platform order, newest first within a platform.
  Result<std::vector<StoredComment>> openComments(const std::string& phone);
  std::string commentsTag(const Shop& s) const;

  // Everything of one shop, for the admin tools.
  Result<std::vector<StoredReview>> reviews(const std::string& phone);
  Result<std::vector<StoredComment>> comments(const std::string& phone);
  // The platform shops of the shop's accounts, in platform and then the sites' order, with
  // their unanswered reviews.
  Result<std::vector<PlatformShop>> platformShops(const std::string& phone);

private:
  std::unique_ptr<Db> db_;
  std::unique_ptr<StateCache> states_;
};

// Hash under which a sentence is kept unique within a shop.
std::string sentenceHash(std::string_view sentence);

}  // namespace pelora::manager
