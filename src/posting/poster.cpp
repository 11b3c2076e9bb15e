#include "posting/poster.h"

#include <algorithm>

#include "core/platforms.h"
#include "core/text.h"

namespace pelora::posting {
namespace {

std::string key(std::string_view platform, std::string_view shop, std::string_view id) {
  return std::string(platform) + "\n" + std::string(shop) + "\n" + std::string(id);
}

std::string refusedWhy(std::string_view reason) {
  if (reason == "credentials") return "아이디 또는 비밀번호가 맞지 않음";
  if (reason == "captcha") return "보안문자 확인을 요구함";
  if (reason == "locked") return "계정이 잠김";
  if (reason == "form") return "로그인 화면을 찾지 못함";
  return "로그인하지 못함";
}

// The post-log entry of a press, before its outcome is known.
PostEntry entryOf(const Press& p, std::string_view st, std::string at) {
  PostEntry e;
  e.Platform = p.Platform;
  e.PlatformShopID = p.PlatformShopID;
  e.PlatformReviewID = p.PlatformReviewID;
  e.TextHash = textHash(p.Text);
  e.Text = p.Text;
  e.Edited = p.Edited;
  e.State = std::string(st);
  e.At = std::move(at);
  e.Candidate = p.Candidate;
  e.Auto = p.Auto;
  return e;
}

}  // namespace

std::string bannedWords(std::string_view word) {
  std::string w = text::trim(word);
  if (w.empty()) return "배달앱이 허용하지 않는 단어가 있어 등록되지 않았습니다. 고친 뒤 다시 눌러 주세요.";
  return "금지어가 있어 등록되지 않았습니다: '" + w + "'. 고친 뒤 다시 눌러 주세요.";
}

std::string tooLongWords(std::size_t n, std::size_t limit) {
  return "답변이 너무 깁니다 (" + std::to_string(n) + "/" + std::to_string(limit) + "자).";
}

std::string loginWords(std::string_view platform, std::string_view reason) {
  return platforms::label(platform) + " 로그인이 거부되었습니다: " + refusedWhy(reason) + ".";
}

Poster::Poster(std::filesystem::path logFile, Options opts)
    : log_(std::move(logFile)), opts_(std::move(opts)), life_(Context::background().withCancel()),
      worker_([this](std::stop_token stop) { work(stop); }) {}

Poster::~Poster() { stop(); }

void Poster::stop() {
  life_.cancel();
  worker_.request_stop();
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::string Poster::now() const { return timefmt::utc(opts_.clock->now()); }

bool Poster::queuedLocked(std::string_view platform, std::string_view shop, std::string_view id) const {
  auto same = [&](const Job& j) {
    return j.press.Platform == platform && j.press.PlatformShopID == shop && j.press.PlatformReviewID == id;
  };
  return std::any_of(queue_.begin(), queue_.end(), same) || (current_ && same(*current_));
}

Status Poster::press(const Press& in) {
  Press p = in;
  p.Platform = platforms::canonical(p.Platform);
  p.PlatformShopID = text::trim(p.PlatformShopID);
  p.PlatformReviewID = text::trim(p.PlatformReviewID);
  p.Text = text::trim(p.Text);
  if (p.Platform.empty() || p.PlatformReviewID.empty()) return fail(std::string(msg::noCard));
  if (!opts_.site || !opts_.site(p.Platform)) return fail(std::string(msg::notYet));
  if (p.Text.empty()) return fail(std::string(msg::empty));
  std::size_t n = text::codePoints(p.Text), limit = replyLimit(p.Platform);
  if (n > limit) return fail(tooLongWords(n, limit));
  if (auto done = log_.find(p.Platform, p.PlatformShopID, p.PlatformReviewID); done && done->State == state::posted)
    return fail(std::string(msg::done));
  {
    std::lock_guard lock(mu_);
    if (queuedLocked(p.Platform, p.PlatformShopID, p.PlatformReviewID)) return fail(std::string(msg::queued));
    if (queue_.size() >= opts_.maxQueue) return fail(std::string(msg::queueFull));
    words_.erase(key(p.Platform, p.PlatformShopID, p.PlatformReviewID));
    queue_.push_back({std::move(p), false});
  }
  cv_.notify_all();
  return {};
}

bool Poster::canPost(std::string_view platform) const {
  std::string p = platforms::canonical(platform);
  return opts_.site && opts_.site(p) && opts_.account && opts_.account(p);
}

void Poster::resume() {
  {
    std::lock_guard lock(mu_);
    resumeAsked_ = true;
  }
  cv_.notify_all();
}

void Poster::settle() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return (queue_.empty() && !running_ && !resumeAsked_) || life_.done(); });
}

std::vector<PostView> Poster::views() const {
  std::vector<PostView> out;
  std::lock_guard lock(mu_);
  auto tz = [&](const std::string& utc) {
    auto t = timefmt::parse(utc);
    return t ? timefmt::local(*t) : utc;
  };
  for (const auto& e : log_.all()) {
    if (queuedLocked(e.Platform, e.PlatformShopID, e.PlatformReviewID)) continue;
    PostView v{e.Platform, e.PlatformReviewID, e.State, e.Reason, e.Text,
               e.DoneAt.empty() ? "" : tz(e.DoneAt), 0, e.Auto, e.Candidate, e.PlatformShopID};
    if (auto w = words_.find(key(e.Platform, e.PlatformShopID, e.PlatformReviewID)); w != words_.end()) v.Words = w->second;
    out.push_back(std::move(v));
  }
  for (const auto& [k, w] : words_) {
    auto cut = k.find('\n'), cut2 = k.find('\n', cut + 1);
    std::string platform = k.substr(0, cut), shop = k.substr(cut + 1, cut2 - cut - 1), id = k.substr(cut2 + 1);
    bool listed = std::any_of(out.begin(), out.end(), [&](const PostView& v) {
      return v.Platform == platform && v.PlatformShopID == shop && v.PlatformReviewID == id;
    });
    if (!listed && !queuedLocked(platform, shop, id))
      out.push_back({platform, id, std::string(state::failed), w, "", "", 0, false, "", shop});
  }
  if (current_) {
    const Press& c = current_->press;
    out.push_back({c.Platform, c.PlatformReviewID, "posting", "", c.Text, "", 0, c.Auto, c.Candidate, c.PlatformShopID});
  }
  std::size_t place = 0;
  for (const auto& j : queue_)
    if (!j.checkOnly)
      out.push_back({j.press.Platform, j.press.PlatformReviewID, "queued", "", j.press.Text, "", ++place, j.press.Auto,
                     j.press.Candidate, j.press.PlatformShopID});
  return out;
}

PostProgress Poster::progress() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& j : queue_) n += j.checkOnly ? 0 : 1;
  if (current_ && !current_->checkOnly) ++n;
  return {running_, waiting_, n, waiting_ ? std::string(msg::waitRead) : note_};
}

// ---- the worker ------------------------------------------------------------------------

void Poster::work(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    const bool asked = cv_.wait_for(lock, stop, opts_.dueEvery, [&] { return !queue_.empty() || resumeAsked_; });
    if (stop.stop_requested() || life_.done()) return;
    if (!asked) {
      // Idle for a while: the rules may have replies due.
      lock.unlock();
      (void)pressDue();
      lock.lock();
      continue;
    }
    turn(lock);
    cv_.notify_all();
  }
}

std::size_t Poster::pressDue() {
  if (!opts_.due) return 0;
  std::size_t n = 0;
  for (auto& p : opts_.due(*this)) {
    p.Auto = true;
    n += press(p).has_value() ? 1 : 0;
  }
  return n;
}

std::size_t Poster::cancelQueued() {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  std::erase_if(queue_, [&](const Job& j) {
    if (j.checkOnly) return false;
    ++n;
    return true;
  });
  cv_.notify_all();
  return n;
}

std::size_t Poster::autoOnDay(Time now) const {
  const std::string today = timefmt::day(now);
  std::size_t n = 0;
  for (const auto& e : log_.all()) {
    auto at = timefmt::parse(e.At);
    if (e.Auto && at && timefmt::day(*at) == today && (e.State == state::posted || e.State == state::pressing)) ++n;
  }
  std::lock_guard lock(mu_);
  for (const auto& j : queue_) n += !j.checkOnly && j.press.Auto ? 1 : 0;
  if (current_ && !current_->checkOnly && current_->press.Auto) ++n;
  return n;
}

// One turn: holds the login Chrome's lock from the first reply to the last. Called with mu_
// held; releases it while working.
void Poster::turn(std::unique_lock<std::mutex>& lock) {
  running_ = true;
  bool resume = resumeAsked_;
  resumeAsked_ = false;
  lock.unlock();

  std::vector<PostEntry> entries = log_.all();
  if (resume) {
    // Unfinished entries go first, each looked at on its site.
    std::lock_guard l(mu_);
    for (const auto& e : entries)
      if (!e.finished() && !queuedLocked(e.Platform, e.PlatformShopID, e.PlatformReviewID))
        queue_.push_front({{e.Platform, e.PlatformReviewID, e.Text, e.Edited, e.Candidate, e.Auto, e.PlatformShopID}, true});
  }

  std::mutex& chrome = opts_.turn ? *opts_.turn : ownTurn_;
  std::unique_lock<std::mutex> chromeHeld(chrome, std::try_to_lock);
  if (!chromeHeld.owns_lock()) {
    {
      std::lock_guard l(mu_);
      waiting_ = true;
    }
    chromeHeld.lock();
    std::lock_guard l(mu_);
    waiting_ = false;
  }

  std::map<std::string, std::unique_ptr<ReplySite>> sites;  // opened this turn
  std::map<std::string, std::string> closed;                // platform -> why it could not be opened
  for (;;) {
    Job job;
    {
      std::lock_guard l(mu_);
      if (queue_.empty() || life_.done()) break;
      job = std::move(queue_.front());
      queue_.pop_front();
      current_ = job;
      note_ = platforms::label(job.press.Platform) + " 답변 등록 중";
    }
    const std::string& platform = job.press.Platform;
    std::string failedWords;
    ReplySite* site = nullptr;
    if (auto why = closed.find(platform); why != closed.end()) {
      failedWords = why->second;
    } else if (auto open = sites.find(platform); open != sites.end()) {
      site = open->second.get();
    } else {
      auto account = opts_.account ? opts_.account(platform) : std::nullopt;
      auto made = account && opts_.site ? opts_.site(platform) : nullptr;
      if (!account || !made) {
        failedWords = std::string(msg::noAccount);
      } else {
        auto ctx = life_.withTimeout(opts_.jobLimit);
        Answer a = made->open(ctx, *account);
        if (a.said == Said::posted) site = (sites[platform] = std::move(made)).get();
        else failedWords = a.said == Said::login ? loginWords(platform, a.detail) : std::string(msg::failed);
      }
      if (!site) closed[platform] = failedWords;
    }
    if (site) {
      post(job, *site);
    } else {
      std::lock_guard l(mu_);
      words_[key(platform, job.press.PlatformShopID, job.press.PlatformReviewID)] = failedWords;
    }
    std::lock_guard l(mu_);
    current_.reset();
  }
  for (auto& [_, s] : sites) s->close();

  // Outcomes the management server has not taken yet.
  for (auto e : log_.all())
    if (e.finished() && !e.Told) tellOutcome(e);

  lock.lock();
  running_ = false;
  note_.clear();
}

void Poster::finish(PostEntry e, std::string_view st, std::string words) {
  e.State = std::string(st);
  e.Reason = std::move(words);
  e.DoneAt = now();
  e.Told = false;
  (void)log_.put(e);
  tellOutcome(e);
}

void Poster::tellOutcome(PostEntry& e) {
  // Only a reply on the site or one the platform refused for its text concerns the server;
  // a failure on the way changed nothing there.
  bool posted = e.State == state::posted;
  bool refused = e.State == state::refused || e.State == state::deadline;
  if (!posted && !refused) return;
  if (!opts_.tell) return;
  relay::PostOutcome o{e.Platform, e.PlatformReviewID, std::string(posted ? relay::postedWord : relay::refusedWord),
                       posted ? "" : e.Reason, e.Text, e.Candidate, e.PlatformShopID};
  if (!opts_.tell(o)) return;
  e.Told = true;
  (void)log_.put(e);
}

void Poster::post(const Job& job, ReplySite& site) {
  const Press& p = job.press;
  auto ctx = life_.withTimeout(opts_.jobLimit);
  auto prior = log_.find(p.Platform, p.PlatformShopID, p.PlatformReviewID);
  auto failHere = [&](std::string_view words) {
    std::lock_guard l(mu_);
    words_[key(p.Platform, p.PlatformShopID, p.PlatformReviewID)] = std::string(words);
  };
  // An entry kept without a shop goes on under the review's shop.
  if (prior) prior->PlatformShopID = p.PlatformShopID;

  // Look first, on the review's shop: a reply there already is an earlier press's, or somebody else's.
  auto seen = site.look(ctx, p.PlatformShopID, p.PlatformReviewID);
  if (!seen) return failHere(prior && !prior->finished() ? msg::unchecked : msg::failed);
  if (seen->replied) {
    if (prior && (prior->State == state::pressing || prior->State == state::posted) && sameReply(seen->reply, prior->Text))
      return finish(*prior, state::posted, "");
    PostEntry e = prior.value_or(entryOf(p, "", now()));
    return finish(e, state::already, std::string(msg::already));
  }
  if (!seen->found) {
    if (prior && !prior->finished()) return finish(*prior, state::failed, std::string(msg::noCard));
    return failHere(msg::noCard);
  }
  if (job.checkOnly) {
    if (prior && !prior->finished()) finish(*prior, state::failed, std::string(msg::notThere));
    return;
  }

  // Written before the press: whatever happens next, this review is looked at first.
  PostEntry e = entryOf(p, state::pressing, now());
  if (auto r = log_.put(e); !r) return failHere(msg::logFailed);

  // Paced as an owner would: a few seconds since the previous press.
  if (lastPress_) {
    auto since = std::chrono::steady_clock::now() - *lastPress_;
    if (since < opts_.pace) (void)life_.sleepFor(std::chrono::duration_cast<Context::clock::duration>(opts_.pace - since));
  }
  lastPress_ = std::chrono::steady_clock::now();
  Answer a = site.press(ctx, p.PlatformShopID, p.PlatformReviewID, p.Text);
  switch (a.said) {
    case Said::already: return finish(e, state::already, std::string(msg::already));
    case Said::deadline: return finish(e, state::deadline, std::string(msg::deadline));
    case Said::banned: return finish(e, state::refused, bannedWords(a.word));
    case Said::tooLong: return finish(e, state::refused, tooLongWords(text::codePoints(p.Text), replyLimit(p.Platform)));
    case Said::noCard: return finish(e, state::failed, std::string(msg::noCard));
    case Said::login: return finish(e, state::failed, loginWords(p.Platform, a.detail));
    case Said::posted:
    case Said::failed: break;
  }
  // Check on the site that the reply is there with the text sent.
  auto check = site.look(life_.withTimeout(opts_.jobLimit), p.PlatformShopID, p.PlatformReviewID);
  if (check && check->replied) {
    if (sameReply(check->reply, p.Text)) return finish(e, state::posted, "");
    return finish(e, state::already, std::string(msg::already));
  }
  if (check && a.said == Said::failed) return finish(e, state::failed, std::string(msg::failed));
  // Said to be taken but not seen, or not to be seen at all: left unfinished, looked at first next time.
  failHere(msg::unchecked);
}

}  // namespace pelora::posting
