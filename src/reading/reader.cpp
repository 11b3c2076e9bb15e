#include "reading/reader.h"

#include <algorithm>

#include "browser/profiles.h"
#include "core/files.h"
#include "core/platforms.h"
#include "core/text.h"

namespace pelora::reading {
namespace {

constexpr std::string_view msgSendFailed = " 리뷰 전송 실패, 다음 읽기에서 다시 보냄";
constexpr std::string_view shownReenter = "계정재입력";

}  // namespace

Reader::Reader(std::shared_ptr<store::Store> st, RelaySide& relay, WorkCount& work, Options opts)
    : st_(std::move(st)), relay_(relay), work_(work), opts_(std::move(opts)) {}

// ---- the loop -----------------------------------------------------------------------------

void Reader::run(const Context& ctx) {
  while (ctx.sleepFor(std::chrono::duration_cast<Context::clock::duration>(opts_.tick))) turn(opts_.clock->now());
}

void Reader::stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  if (opts_.close) opts_.close(dir());
}

void Reader::turn(Time now) {
  auto phone = ready();
  if (!phone) return;
  // Compared this way round so that a pace dated centuries back cannot overflow the difference.
  if (st_->LastRead(*phone, opts_.clock->now()) <= now - readEvery) readOnce(*phone, now);
  refreshComments(*phone);
}

std::optional<std::string> Reader::ready() {
  if (!opts_.loggedIn || !opts_.loggedIn()) return std::nullopt;
  std::string phone;
  {
    std::lock_guard lock(mu_);
    if (stopped_ || !on_ || running_ || phone_.empty()) return std::nullopt;
    phone = phone_;
  }
  auto prof = st_->Profile();
  if (!prof || prof->Phone != phone || prof->Status != wire::statusApproved) return std::nullopt;
  auto token = st_->RelayToken();
  if (!token || token->empty()) return std::nullopt;
  return phone;
}

void Reader::readOnce(std::string_view phone, Time now) {
  {
    std::lock_guard lock(mu_);
    running_ = true;
  }
  struct finish {
    Reader* r;
    ~finish() {
      std::lock_guard lock(r->mu_);
      r->running_ = false;
    }
  } finishOnExit{this};
  Work busy(work_);

  auto handoff = st_->Handoff();
  if (!handoff || handoff->Phone != phone) return;

  // Accounts the platform refused before wait until the owner saves them again.
  std::vector<std::string> skipped;
  if (auto listed = st_->Accounts()) {
    for (const auto& a : *listed)
      if (a.Link == shownReenter) skipped.push_back(a.Platform);
  }
  std::vector<Account> accounts = std::move(handoff->Accounts);
  std::erase_if(accounts, [&](const Account& a) { return std::ranges::find(skipped, a.Platform) != skipped.end(); });

  // Without a shop read in this build there is no pass to count: the pace is left for the
  // first pass of a build that has one.
  if (!opts_.read) return;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
  }
  (void)st_->SaveLastRead(phone, now);  // a pass counts from its start, even when nothing is left to read
  if (accounts.empty()) return;

  auto results = opts_.read(dir(), phone, accounts, [this](std::string_view line) { noteRead(line); });
  {
    std::lock_guard lock(mu_);
    passAt_ = now;
    outcomes_.clear();
    for (const auto& r : results)
      outcomes_.push_back({r.Platform, r.Link, r.Reason, r.Read, r.Reviews.size(), r.Partial, r.Rows, r.Listed});
  }
  for (const auto& r : results) sendRead(phone, r);
}

void Reader::sendRead(std::string_view phone, const Result& r) {
  (void)st_->ApplyKeptLink(
      {.Phone = std::string(phone), .Platform = r.Platform, .SavedAt = r.SavedAt, .Link = r.Link, .Reason = r.Reason});

  if (r.Read) relay_.showAlerts(r.Platform, r.Alerts);

  relay::ReadEnvelope e;
  e.V = 1;
  e.Phone = std::string(phone);
  e.Platform = r.Platform;
  e.At = timefmt::utc(opts_.clock->now());
  e.SavedAt = r.SavedAt;
  e.Link = r.Link;
  e.Reason = r.Reason;
  e.Read = r.Read;
  e.Reviews = r.Reviews;
  if (r.Read) {
    e.Partial = r.Partial;
    e.Rows = r.Rows;
    e.Listed = r.Listed;
    e.ReadTo = r.Partial ? r.ReadTo : "";
  }
  if (!relay_.sendRead(e)) noteRead(platforms::label(r.Platform) + std::string(msgSendFailed));
}

void Reader::refreshComments(std::string_view phone) {
  const std::string announced = relay_.commentsTag();
  {
    std::lock_guard lock(mu_);
    if (announced == comments_.CommentsTag) return;
  }
  auto got = relay_.comments(phone);
  if (!got) return;
  std::lock_guard lock(mu_);
  comments_ = std::move(*got);
}

// ---- state --------------------------------------------------------------------------------

bool Reader::setReading(std::string_view phone, bool on) {
  std::lock_guard lock(mu_);
  const bool changed = on_ != on || phone_ != phone;
  on_ = on;
  phone_ = std::string(phone);
  return changed;
}

bool Reader::readsOwn(std::string_view phone) const {
  std::lock_guard lock(mu_);
  return on_ && phone_ == phone;
}

std::string Reader::note() const {
  std::lock_guard lock(mu_);
  return note_;
}

void Reader::noteRead(std::string_view line) {
  std::lock_guard lock(mu_);
  note_ = text::trim(line);
}

relay::CommentsReply Reader::comments() const {
  std::lock_guard lock(mu_);
  return comments_;
}

std::filesystem::path Reader::dir() const { return st_->Dir() / readerDirName; }

PassView Reader::lastPass() const {
  std::lock_guard lock(mu_);
  return {passAt_, running_, note_, outcomes_};
}

std::optional<std::vector<review::Review>> Reader::savedReviews(std::string_view phone,
                                                                std::string_view platform) const {
  auto file = browser::ProfileDir(dir(), phone) / review::reviewsDirName / (std::string(platform) + ".json");
  auto body = files::readFile(file);
  if (!body) return std::nullopt;
  auto v = json::parse(*body);
  std::vector<review::Review> list;
  if (!v || !v->is_array() || !json::fromJson(*v, list)) return std::nullopt;
  return list;
}

}  // namespace pelora::reading
