#include "reading/reader.h"

#include <algorithm>

#include "browser/profiles.h"
#include "core/files.h"
#include "core/platforms.h"
#include "core/text.h"

namespace pelora::reading {
namespace {

// Starts with a space because it is appended directly to the platform label.
constexpr std::string_view msgSendFailed = " 리뷰 전송 실패, 다음 읽기에서 다시 보냄";
// Compared exactly with the Link text from the store's account list; if the two differed, refused
// accounts would be logged into again.
constexpr std::string_view shownReenter = "계정재입력";

// Answers to the owner's "read now".
constexpr std::string_view msgStarting = "지금 읽기 시작합니다.";
constexpr std::string_view msgRunning = "지금 읽는 중입니다. 끝나면 이어서 확인합니다.";
constexpr std::string_view msgServerReads = "관리자페이지에서 이 PC의 리뷰 읽기를 껐습니다. 이 PC에서는 읽지 않습니다.";
constexpr std::string_view msgNotReady = "지금은 읽을 수 없습니다. 승인된 가게로 로그인했는지 확인하세요.";
constexpr std::string_view msgNoAccount = "읽을 배달앱 계정이 없습니다. 계정을 등록하거나 다시 입력하세요.";
constexpr std::string_view msgJustRead = "방금 읽었습니다. 배달앱에 너무 자주 로그인하면 막힐 수 있어 ";
constexpr std::string_view msgJustReadTail = "부터 다시 읽을 수 있습니다.";

// "14:05" of a time, in local time.
std::string clockText(Time t) { return timefmt::local(t).substr(11, 5); }

// The pace's visit of one account, the older form taken as a visit of every account saved
// before its start.
std::optional<store::PaceVisit> visitOf(const store::ReadPace& pace, const store::Account& a) {
  for (const auto& v : pace.Visits)
    if (v.Platform == a.Platform) return v;
  if (!pace.Legacy) return std::nullopt;
  auto saved = timefmt::parse(a.SavedAt);
  if (!a.SavedAt.empty() && (!saved || *saved > pace.At)) return std::nullopt;
  return store::PaceVisit{a.Platform, a.SavedAt, pace.At, false};
}

}  // namespace

Duration readNowPace(std::string_view platform) {
  // The owner API answers a read without a login page; the owner sites log in each time.
  if (platform == platforms::yogiyo) return 5min;
  return 10min;
}

Reader::Reader(std::shared_ptr<store::Store> st, RelaySide& relay, WorkCount& work, Options opts)
    : st_(std::move(st)), relay_(relay), work_(work), opts_(std::move(opts)) {}

// ---- the loop -----------------------------------------------------------------------------

void Reader::run(const Context& ctx) {
  for (;;) {
    Context nap = ctx.withCancel();
    {
      std::lock_guard lock(mu_);
      if (wakeSoon_) nap.cancel();
      wakeSoon_ = false;
      nap_ = nap;
    }
    (void)nap.sleepFor(std::chrono::duration_cast<Context::clock::duration>(opts_.tick));
    {
      std::lock_guard lock(mu_);
      nap_.reset();
    }
    if (ctx.done()) return;
    turn(opts_.clock->now());
  }
}

void Reader::wake() {
  std::lock_guard lock(mu_);
  wakeSoon_ = true;
  if (nap_) nap_->cancel();
}

void Reader::stop() {
  {
    // The lock ends before close is called: a pass may still be inside the shop read, and its
    // progress lines need mu_ through noteRead.
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  if (opts_.close) opts_.close(dir());
}

void Reader::turn(Time now) {
  auto phone = ready();
  if (!phone) return;
  std::optional<std::string> asked;
  {
    std::lock_guard lock(mu_);
    asked.swap(asked_);
  }
  Plan p = plan(*phone, now, asked);
  if (!p.platforms.empty()) readOnce(*phone, now, p.platforms);
  refreshComments(*phone);
}

std::optional<std::string> Reader::ready() {
  // A missing loggedIn function counts as not logged in.
  if (!opts_.loggedIn || !opts_.loggedIn()) return std::nullopt;
  std::string phone;
  {
    std::lock_guard lock(mu_);
    if (stopped_ || !on_ || running_ || phone_.empty()) return std::nullopt;
    // Copied so that the store can be asked without the lock; the copy is then compared with the
    // profile, so a flag set for another shop starts nothing.
    phone = phone_;
  }
  auto prof = st_->Profile();
  if (!prof || prof->Phone != phone || prof->Status != wire::statusApproved) return std::nullopt;
  auto token = st_->RelayToken();
  if (!token || token->empty()) return std::nullopt;
  return phone;
}

Reader::Plan Reader::plan(std::string_view phone, Time now, const std::optional<std::string>& asked) {
  Plan out;
  auto listed = st_->Accounts();
  if (!listed) return out;
  const store::ReadPace pace = st_->Pace(phone);
  for (const auto& a : *listed) {
    // Accounts the platform refused before wait until the owner saves them again.
    if (!a.PasswordSet || a.Link == shownReenter) continue;
    out.readable.push_back(a.Platform);
    auto v = visitOf(pace, a);
    // Not visited yet, saved again since, or a visit dated ahead of the clock: due now.
    const bool fresh = !v || v->SavedAt != a.SavedAt || v->At > now;
    Time due = fresh ? now : v->At + (v->Failed ? retryEvery : readEvery);
    Time again = fresh ? now : v->At + readNowPace(a.Platform);
    if (due < now) due = now;
    if (again < now) again = now;
    const bool wanted = asked && (asked->empty() || *asked == a.Platform);
    if (due <= now || (wanted && again <= now)) out.platforms.push_back(a.Platform);
    if (timefmt::isZero(out.next) || due < out.next) out.next = due;
    if (!asked || wanted)
      if (timefmt::isZero(out.nowFrom) || again < out.nowFrom) out.nowFrom = again;
  }
  return out;
}

void Reader::readOnce(std::string_view phone, Time now, const std::vector<std::string>& platforms) {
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
  std::vector<Account> accounts = std::move(handoff->Accounts);
  std::erase_if(accounts, [&](const Account& a) { return std::ranges::find(platforms, a.Platform) == platforms.end(); });
  if (accounts.empty()) return;

  // Without a shop read in this build there is no pass to count: the pace is left for the
  // first pass of a build that has one.
  if (!opts_.read) return;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
  }

  // The visits count from the start of the pass, so that an agent ended during a pass does
  // not log in again at once; the accounts the pass did not reach are taken back after it.
  store::ReadPace before = st_->Pace(phone);
  if (before.Legacy) {
    if (auto listed = st_->Accounts())
      for (const auto& a : *listed)
        if (auto v = visitOf(before, a)) before.Visits.push_back(*v);
    before.Legacy = false;
  }
  auto paced = [&](const std::vector<Result>* results) {
    store::ReadPace next = before;
    bool visited = false;
    for (const auto& a : accounts) {
      const Result* r = nullptr;
      if (results)
        for (const auto& x : *results)
          if (x.Platform == a.Platform) r = &x;
      if (results && !r) continue;  // not reached: its earlier visit stands
      std::erase_if(next.Visits, [&](const store::PaceVisit& v) { return v.Platform == a.Platform; });
      // An account whose every shop the owner left out was visited as wanted.
      next.Visits.push_back({a.Platform, a.SavedAt, now, r && !r->Read && r->Failure != wire::readLeftOut});
      visited = true;
    }
    if (visited) next.At = now;
    std::ranges::sort(next.Visits, {}, [](const store::PaceVisit& v) { return platforms::rank(v.Platform); });
    (void)st_->SavePace(phone, next);
  };
  paced(nullptr);

  auto results = opts_.read(dir(), phone, accounts, [this](std::string_view line) { noteRead(line); });
  paced(&results);
  {
    std::lock_guard lock(mu_);
    if (!results.empty()) passAt_ = now;
    for (const auto& r : results) {
      std::erase_if(outcomes_, [&](const PassOutcome& o) { return o.Platform == r.Platform; });
      outcomes_.push_back({r.Platform, r.Link, r.Reason, r.Read, r.Reviews.size(), r.Partial, r.Rows, r.Listed,
                           r.Read ? std::string() : r.Failure, now, now + (r.Read || r.Failure == wire::readLeftOut ? readEvery : retryEvery)});
    }
    std::ranges::sort(outcomes_, {}, [](const PassOutcome& o) { return platforms::rank(o.Platform); });
  }
  for (const auto& r : results) sendRead(phone, r, now);
}

ReadNowAnswer Reader::readNow(std::string_view platform) {
  const std::string asked(platform);
  bool on = false, known = false, running = false;
  {
    std::lock_guard lock(mu_);
    on = on_;
    known = known_;
    running = running_;
  }
  if (known && !on) return {false, std::string(msgServerReads)};
  if (running) {
    std::lock_guard lock(mu_);
    asked_ = asked_ && asked_->empty() ? asked_ : std::optional<std::string>(asked);
    wakeSoon_ = true;
    return {true, std::string(msgRunning)};
  }
  auto phone = ready();
  if (!phone) return {false, std::string(msgNotReady)};
  const Time now = opts_.clock->now();
  Plan p = plan(*phone, now, asked);
  if (p.readable.empty() ||
      (!asked.empty() && std::ranges::find(p.readable, asked) == p.readable.end()))
    return {false, std::string(msgNoAccount)};
  if (p.platforms.empty())
    return {false, std::string(msgJustRead) + clockText(p.nowFrom) + std::string(msgJustReadTail)};
  {
    std::lock_guard lock(mu_);
    asked_ = asked;
  }
  wake();
  return {true, std::string(msgStarting)};
}

ReadingView Reader::reading() {
  ReadingView out;
  std::string phone;
  {
    std::lock_guard lock(mu_);
    if (known_) out.Reader = on_ ? "pc" : "server";
    out.Running = running_;
    phone = phone_;
  }
  if (out.Reader != "pc") return out;
  auto prof = st_->Profile();
  if (!prof || prof->Phone != phone || prof->Status != wire::statusApproved) return out;
  const Time now = opts_.clock->now();
  Plan p = plan(phone, now, std::string());
  out.Accounts = !p.readable.empty();
  out.Next = p.next;
  out.NowFrom = p.nowFrom <= now ? Time{} : p.nowFrom;
  return out;
}

void Reader::sendRead(std::string_view phone, const Result& r, Time passAt) {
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
  // Every shop under the account; the members above speak for the account as a whole.
  e.Shops = r.Shops;
  if (r.Read) {
    e.Partial = r.Partial;
    e.Rows = r.Rows;
    e.Listed = r.Listed;
    e.ReadTo = r.Partial ? r.ReadTo : "";
  } else {
    e.Failure = r.Failure;
    // A refused login waits for the owner to enter the account again.
    if (r.Link != wire::linkBlocked)
      e.NextAt = timefmt::utc(passAt + (r.Failure == wire::readLeftOut ? readEvery : retryEvery));
  }
  if (!relay_.sendRead(e)) noteRead(platforms::label(r.Platform) + std::string(msgSendFailed));
}

void Reader::refreshComments(std::string_view phone) {
  const std::string announced = relay_.commentsTag();
  {
    std::lock_guard lock(mu_);
    if (announced == comments_.CommentsTag) return;
  }
  // Fetched without the lock. On failure the old comments and their tag stay, so the tags still
  // differ and the next ready turn asks again.
  auto got = relay_.comments(phone);
  if (!got) return;
  std::lock_guard lock(mu_);
  comments_ = std::move(*got);
}

// ---- state --------------------------------------------------------------------------------

bool Reader::setReading(std::string_view phone, bool on) {
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    changed = on_ != on || phone_ != phone;
    on_ = on;
    known_ = true;
    phone_ = std::string(phone);
  }
  if (changed && on) wake();
  return changed;
}

bool Reader::readingKnown() const {
  std::lock_guard lock(mu_);
  return known_;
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
  // The platform becomes the file name as given: "baemin" reads baemin.json, and an alias is not
  // translated.
  auto file = browser::ProfileDir(dir(), phone) / review::reviewsDirName / (std::string(platform) + ".json");
  auto body = files::readFile(file);
  if (!body) return std::nullopt;
  auto v = json::parse(*body);
  std::vector<review::Review> list;
  if (!v || !v->is_array() || !json::fromJson(*v, list)) return std::nullopt;
  return list;
}

}  // namespace pelora::reading
