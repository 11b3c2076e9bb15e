#pragma once
// The reader loop: while the management server says that this PC reads the shop's reviews, a
// turn every minute reads the linked platform accounts at most once every two hours (the pace
// file keeps the start of the last pass across restarts), applies each platform's link
// outcome, shows its alerts, sends its reviews sealed, and fetches the generated comments
// whenever the status view announces new ones.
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
inline constexpr Duration readEvery = 2h;   // least time between the starts of two passes
inline constexpr std::string_view readerDirName = "reader";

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
};

// The reader's state as the owner sees it.
struct PassView {
  Time At{};          // start of the last pass of this run (Time{} before any)
  bool Running = false;
  std::string Note{};
  std::vector<PassOutcome> Outcomes{};  // in platform order; empty before any pass of this run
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
  // True when that changed.
  bool setReading(std::string_view phone, bool on);
  // This PC reads the shop of `phone` itself.
  bool readsOwn(std::string_view phone) const;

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
  void readOnce(std::string_view phone, Time now);
  void sendRead(std::string_view phone, const Result& r);
  void refreshComments(std::string_view phone);

  std::shared_ptr<store::Store> st_;
  RelaySide& relay_;
  WorkCount& work_;
  Options opts_;

  mutable std::mutex mu_;
  bool on_ = false;  // this PC reads the reviews of the shop with `phone_`
  std::string phone_;
  bool running_ = false;
  bool stopped_ = false;
  std::string note_;
  Time passAt_{};
  std::vector<PassOutcome> outcomes_;
  relay::CommentsReply comments_;
};

}  // namespace pelora::reading
