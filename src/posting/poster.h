#pragma once
// The queue of replies the owner approved on the board, one press per reply, and the worker
// that posts them. Nothing is posted but what `press` was given.
//
// For each reply, on the platform's site: look at the review (a reply already there, from an
// earlier press whose outcome was never learned, is that press's outcome; one of somebody
// else ends it as "already replied"), write the post log's "pressing" entry, press the reply,
// and look again to see it there with the text sent. An entry left "pressing" (the agent
// ended or the network broke between press and check) is looked at on the site before
// anything else happens to its review and is never pressed again by itself: when the reply is
// not there, the owner is told so and may press again. Outcomes the platform gives (already
// replied, reply period over, a banned word) are outcomes, not errors to retry.
//
// A reply goes to its review's own shop under the login: the site is asked for the review on
// that shop, and the log, the queue and the words kept per review all know the shop.
//
// One Chrome at a time: a turn of the worker holds the login Chrome's lock, the one the shop
// read holds for a pass, from its first reply to its last, so a post waits for a pass in
// progress and the next pass waits for the queue. Replies are paced a few seconds apart.
// What became of each reply goes to the management server (`tell`); an outcome it did not
// take is sent again at the next turn.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/timefmt.h"
#include "posting/post_log.h"
#include "posting/site.h"
#include "relay/client.h"
#include "wire/records.h"

namespace pelora::posting {

using namespace std::chrono_literals;

// The owner's words for what became of a reply.
namespace msg {
inline constexpr std::string_view empty = "답변을 입력해 주세요.";
inline constexpr std::string_view queueFull = "등록 대기열이 가득 찼습니다. 앞의 답변이 등록된 뒤 다시 눌러 주세요.";
inline constexpr std::string_view queued = "이미 등록 대기 중인 답변입니다.";
inline constexpr std::string_view done = "이미 등록한 답변입니다.";
inline constexpr std::string_view noAccount = "이 배달앱 계정이 등록되어 있지 않습니다.";
inline constexpr std::string_view notYet = "이 배달앱은 아직 여기서 등록할 수 없습니다. 답변을 복사해 배달앱에 붙여 넣어 주세요.";
inline constexpr std::string_view noCard = "배달앱에서 이 리뷰를 찾지 못했습니다. 삭제되었거나 답변 기간이 지났을 수 있습니다.";
inline constexpr std::string_view already = "이미 사장님 댓글이 달린 리뷰입니다.";
inline constexpr std::string_view deadline = "댓글을 달 수 있는 기간이 지난 리뷰입니다.";
inline constexpr std::string_view failed = "등록하지 못했습니다. 다시 시도해 주세요.";
inline constexpr std::string_view unchecked = "등록했는지 확인하지 못했습니다. 다음에 배달앱에서 먼저 확인합니다.";
inline constexpr std::string_view notThere = "지난번 등록이 배달앱에 없습니다. 다시 시도해 주세요.";
inline constexpr std::string_view logFailed = "등록 기록을 저장하지 못해 등록하지 않았습니다.";
inline constexpr std::string_view waitRead = "리뷰 읽기가 끝나면 등록합니다.";
}  // namespace msg
// "금지어가 있어 등록되지 않았습니다: '…'. 고친 뒤 다시 눌러 주세요."
std::string bannedWords(std::string_view word);
// "답변이 너무 깁니다 (312/300자)."
std::string tooLongWords(std::size_t n, std::size_t limit);
// "배민 로그인이 거부되었습니다: 아이디 또는 비밀번호가 맞지 않음."
std::string loginWords(std::string_view platform, std::string_view reason);

// One press of "등록".
struct Press {
  std::string Platform;
  std::string PlatformReviewID;
  std::string Text;
  bool Edited = false;    // the owner changed the generated reply
  std::string Candidate{};  // "1" to "3": the server's candidate sent unchanged; empty otherwise
  bool Auto = false;        // queued by the owner's rule
  std::string PlatformShopID{};  // the review's shop under the login; "" for the account's one shop
};

// A review's reply as the board shows it.
struct PostView {
  std::string Platform;
  std::string PlatformReviewID;
  std::string State;  // "queued", "posting", or a post-log state
  std::string Words;  // the owner's words for a refusal or failure
  std::string Text;   // the text sent
  std::string At;     // when the outcome was known (local time), for "등록됨 (…)"
  std::size_t Place = 0;  // 1-based place in the queue while queued
  bool Auto = false;      // posted (or queued) by the owner's rule
  std::string Candidate{};// which candidate went unchanged, "" for the owner's own text
  std::string PlatformShopID{};  // the review's shop
};

struct PostProgress {
  bool running = false;    // a turn is under way
  bool waiting = false;    // it waits for a read pass to end
  std::size_t queued = 0;  // replies still to post, the current one included
  std::string note;
};

class Poster {
public:
  struct Options {
    const Clock* clock = &Clock::system();
    Duration pace = 4s;              // between two presses on a site
    std::size_t maxQueue = 300;      // replies waiting at once (a whole board pressed at once)
    Duration jobLimit = 120s;        // one reply from first look to last
    // The platform's site; nothing for a platform that cannot be posted to.
    std::function<std::unique_ptr<ReplySite>(std::string_view platform)> site;
    // The plain account of a platform; nothing when none is registered.
    std::function<std::optional<wire::Account>(std::string_view platform)> account;
    // Hands an outcome to the management server; false when it did not take it.
    std::function<bool(const relay::PostOutcome&)> tell;
    // The login Chrome's lock, shared with the shop read; a lock of its own when absent.
    std::mutex* turn = nullptr;
    // Replies the owner's rules hand in by themselves, asked every `dueEvery` while the queue
    // is idle; each goes through `press` like the owner's own.
    std::function<std::vector<Press>(const Poster&)> due;
    Duration dueEvery = 60s;
  };

  Poster(std::filesystem::path logFile, Options opts);
  ~Poster();
  Poster(const Poster&) = delete;
  Poster& operator=(const Poster&) = delete;

  // Queues one reply; the owner's words when it cannot be (empty, too long, queue full, …).
  Status press(const Press& p);
  // Takes back every reply still waiting in the queue (not the one being posted); how many.
  std::size_t cancelQueued();
  // Asks the rules for their due replies now and queues them; how many were queued.
  std::size_t pressDue();
  // Replies the rules posted or are posting on the local day of `now`, the queued ones included.
  std::size_t autoOnDay(Time now) const;
  // Whether a press for the platform can be posted: it has a reply site and a registered account.
  bool canPost(std::string_view platform) const;
  // Every review with a reply queued, under way or in the post log.
  std::vector<PostView> views() const;
  PostProgress progress() const;
  // Looks at unfinished entries and sends outcomes the server did not take yet.
  void resume();
  // Waits until the queue is empty and no turn runs (tests, shutdown).
  void settle();
  void stop();

private:
  struct Job {
    Press press;
    bool checkOnly = false;  // an unfinished entry to look at, no press
  };
  void work(std::stop_token stop);
  void turn(std::unique_lock<std::mutex>& lock);
  void post(const Job& job, ReplySite& site);
  void finish(PostEntry e, std::string_view st, std::string words);
  void tellOutcome(PostEntry& e);
  std::string now() const;
  bool queuedLocked(std::string_view platform, std::string_view shop, std::string_view id) const;

  PostLog log_;
  Options opts_;
  std::mutex ownTurn_;
  Context life_;

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Job> queue_;
  std::optional<Job> current_;
  bool running_ = false;
  bool waiting_ = false;
  bool resumeAsked_ = false;
  std::string note_;
  std::optional<std::chrono::steady_clock::time_point> lastPress_;  // the worker's own
  // platform\nshop\nid -> the words of the last failure not in the log
  std::map<std::string, std::string> words_;
  std::jthread worker_;  // last: started after everything it uses
};

}  // namespace pelora::posting
