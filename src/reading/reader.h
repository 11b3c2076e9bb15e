#pragma once
// The reader loop: while the management server says that this PC reads the shop's reviews, a
// turn every minute reads each linked platform account at most once every two hours, applies
// each platform's link outcome, shows its alerts, sends its reviews sealed, and fetches the
// generated comments whenever the status view announces new ones.
//
// The pace is kept per account (the pace file keeps each account's latest visit across
// restarts): an account not visited yet, or saved again since its visit, is read at the next
// turn; one whose reviews could not be read is tried again after twenty minutes. A pass that
// visits nothing is not counted. Saving an account, approval and the reading flag turning on
// wake the loop, so that the first read comes within a minute; the owner may ask for a read
// now, which reads every account not visited within its platform's own short pace.
//
// The loop owns its state (the reading flag, whether a pass runs, the progress note, what the
// last pass of this run did per platform, the last comments) under its own mutex, which it
// never holds while calling out. It reaches the management server only through RelaySide, the
// narrow part of the relay synchronisation it needs, and the shop read only through the
// ReadShop seam (shop_read.h).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/timefmt.h"
#include "core/work.h"
#include "reading/review.h"
#include "reading/shop_read.h"
#include "relay/client.h"
#include "relay/envelope.h"
#include "store/store.h"

namespace pelora::reading {

using namespace std::chrono_literals;

inline constexpr Duration readTick = 60s;   // wait between two turns
inline constexpr Duration readEvery = 2h;   // least time between two visits of one account
inline constexpr Duration retryEvery = 20min;  // after a visit whose reviews were not read
inline constexpr std::string_view readerDirName = "reader";

// The least time between two visits of one platform's account that the owner asks for: a
// login that comes too often may make the site ask for a security check or lock the account.
Duration readNowPace(std::string_view platform);

// What the reader loop asks of the relay side.
class RelaySide {
public:
  virtual ~RelaySide() = default;
  // Seals one account's outcome and sends it ("relay-reviews"). False when the management
  // server was asked and did not take it; an envelope that cannot be sealed, or that has no
  // relay token to go with, is dropped without a word.
  virtual bool sendRead(const relay::ReadEnvelope& e) = 0;
  // Puts `alerts` in place of the status view's alerts of `platform`.
  virtual void showAlerts(std::string_view platform, const std::vector<relay::Alert>& alerts) = 0;
  // The comments tag of the status view ("" when none).
  virtual std::string commentsTag() = 0;
  // The generated comments ("relay-comments").
  virtual pelora::Result<relay::CommentsReply> comments(std::string_view phone) = 0;
};

// What the last pass of this run did for one platform, for the owner to see.
struct PassOutcome {
  std::string Platform{};  // platform key
  std::string Link{};      // link state of the login
  std::string Reason{};    // its reason
  bool Read = false;       // the list read was accepted
  std::size_t Count = 0;   // reviews in the accepted list
  bool Partial = false;    // the read stopped before the end of the site's list
  std::int64_t Rows = 0;   // rows read
  std::int64_t Listed = 0; // rows the site listed (0 when it said none)
  std::string Failure{};   // why the reviews were not read (wire::readLogin …), "" when read
  Time At{};               // start of the pass that visited it
  Time Next{};             // when it is read again by itself
};

// The reader's state as the owner sees it.
struct PassView {
  Time At{};          // start of the last pass of this run (Time{} before any)
  bool Running = false;
  std::string Note{};
  std::vector<PassOutcome> Outcomes{};  // latest per platform, in platform order; empty before any pass of this run
};

// Whether this PC reads the shop's reviews, and when it reads next.
struct ReadingView {
  // "pc" this PC reads; "server" the management server has switched this PC's reading off
  // (the credentials then go to it); "" not known yet in this run.
  std::string Reader{};
  bool Running = false;
  Time Next{};       // the next read by itself (Time{}: none planned); `now` when one is due
  Time NowFrom{};    // when "read now" is taken again (Time{}: it is now)
  bool Accounts = false;  // there is an account this PC can read
};

// The answer to the owner's "read now".
struct ReadNowAnswer {
  bool Taken = false;
  std::string Message{};
};

class Reader {
public:
  struct Options {
    const Clock* clock = &Clock::system();
    Duration tick = readTick;
    // The shop read and its shutdown close. Without a shop read a pass reads nothing and the
    // pace is left for a build that has one; without a close stop has nothing to close.
    ReadShop read = {};
    CloseShopRead close = {};
    // Whether the owner is logged in on this PC; nothing is read otherwise.
    std::function<bool()> loggedIn = {};
  };

  // `work` counts a pass as work in progress.
  Reader(std::shared_ptr<store::Store> st, RelaySide& relay, WorkCount& work, Options opts);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Turns every tick until `ctx` ends; the first turn comes after one tick.
  void run(const Context& ctx);
  // For shutdown: no pass starts from now on, and the shop read's browser closes.
  void stop();
  // One turn at `now`.
  void turn(Time now);
  // The phone of the shop to read when everything is ready for a pass, else nothing.
  std::optional<std::string> ready();

  // The reading flag from the management server: this PC reads the shop of `phone` (or not).
  // True when that changed. Turning it on wakes the loop.
  bool setReading(std::string_view phone, bool on);
  // This PC reads the shop of `phone` itself.
  bool readsOwn(std::string_view phone) const;
  // The flag has come from the management server in this run.
  bool readingKnown() const;

  // The next turn comes at once (after the pass under way, if one runs).
  void wake();
  // The owner's "read now" of every account, or of one platform's: taken when a pass starts
  // (or one runs, and the asked accounts follow it), refused in words otherwise.
  ReadNowAnswer readNow(std::string_view platform = {});
  // Who reads, and when this PC reads next.
  ReadingView reading();

  // The last progress note of a pass ("" before any).
  std::string note() const;
  void noteRead(std::string_view line);
  // The comments last fetched and their tag.
  relay::CommentsReply comments() const;
  // The reader directory: browser profiles and saved reviews.
  std::filesystem::path dir() const;
  // The last pass, whether one runs now, and its note.
  PassView lastPass() const;
  // The list kept for a platform of the shop with `phone`; nothing when there is none or it
  // cannot be read.
  std::optional<std::vector<review::Review>> savedReviews(std::string_view phone, std::string_view platform) const;

private:
  // The accounts to read at `now`: those due by the pace, and, when `asked` is given, those
  // of that platform ("" all) not visited within their platform's read-now pace.
  struct Plan {
    std::vector<std::string> platforms;  // in platform order
    std::vector<std::string> readable;   // every account that may be read
    Time next{};                          // the earliest due time of a readable account
    Time nowFrom{};                       // the earliest time a read now takes one again
  };
  Plan plan(std::string_view phone, Time now, const std::optional<std::string>& asked);
  void readOnce(std::string_view phone, Time now, const std::vector<std::string>& platforms);
  void sendRead(std::string_view phone, const Result& r, Time passAt);
  void refreshComments(std::string_view phone);

  std::shared_ptr<store::Store> st_;
  RelaySide& relay_;
  WorkCount& work_;
  Options opts_;

  mutable std::mutex mu_;
  bool on_ = false;  // this PC reads the reviews of the shop with `phone_`
  bool known_ = false;  // the flag came from the management server in this run
  std::string phone_;
  bool running_ = false;
  bool stopped_ = false;
  std::optional<std::string> asked_;  // a read now waiting for its turn: the platform, "" all
  bool wakeSoon_ = false;
  std::optional<Context> nap_;  // the loop's wait, cut short by wake
  std::string note_;
  Time passAt_{};
  std::vector<PassOutcome> outcomes_;
  relay::CommentsReply comments_;
};

}  // namespace pelora::reading
