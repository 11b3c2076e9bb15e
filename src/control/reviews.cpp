// "/api/reviews" answers the board of the last read: per platform, the unanswered reviews kept
// on this PC (of every shop under the login the owner has not left out, each with its shop),
// each with the reply the management server wrote for it and what became of the owner's press
// of "등록" for it, the platform's result of the last pass in words, and its shops, each with
// its name, counts, the owner's choice and its result; the time of the last pass, the reader's
// note while a pass runs, and the posting queue's progress. It reads local state only. The
// answer carries a tag of its content; a page that sends the tag it has ("?tag=…") is answered
// {"same": true} while nothing changed.
//
// "/api/replies" takes the owner's press of "등록" (POST) and takes back what still waits in the
// queue (DELETE); "/api/replies/all" takes the board's replies as filtered at once. With the
// owner's rules (rules.cpp) these are the only ways a reply is ever posted.
#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "control/server.h"
#include "core/crypto.h"
#include "core/platforms.h"
#include "core/text.h"
#include "reading/link.h"

namespace pelora::control {
namespace {

constexpr std::string_view msgRefused = "로그인 거부";
constexpr std::string_view msgKept = "이전 목록 유지";
constexpr std::string_view msgFailed = "읽기 실패";
// A read that stopped before the end of the site's list: rows read / rows listed follow.
constexpr std::string_view msgPartial = "일부만 읽음";
constexpr std::string_view msgLeftOut = "읽지 않는 가게";

// Why the platform refused the login, and what the owner does about it.
std::string refusedWhy(std::string_view reason) {
  if (reason == "credentials") return "아이디 또는 비밀번호가 맞지 않음 · 계정을 다시 입력하세요";
  if (reason == "captcha") return "보안문자 확인을 요구함 · 배달앱 사이트에서 직접 한 번 로그인한 뒤 계정을 다시 저장하세요";
  if (reason == "locked") return "계정이 잠김 · 배달앱에서 잠금을 푼 뒤 계정을 다시 저장하세요";
  if (reason == "form") return "로그인 화면을 찾지 못함 · 잠시 뒤 계정을 다시 저장하세요";
  return "";
}

// Why the reviews were not read, in the owner's words.
std::string failureWhy(std::string_view failure) {
  if (failure == wire::readLogin) return "로그인이 풀렸습니다";
  if (failure == wire::readNetwork) return "배달앱 사이트가 응답하지 않았습니다 (인터넷 연결을 확인하세요)";
  if (failure == wire::readNoScreen) return "리뷰 화면을 찾지 못했습니다";
  if (failure == wire::readSiteChanged) return "리뷰 화면이 달라져 읽지 못했습니다";
  if (failure == wire::readPopup) return "닫히지 않는 팝업이 화면을 가렸습니다";
  if (failure == wire::readLargeDrop) return "미답변이 크게 줄어 한 번 더 확인합니다";
  if (failure == wire::readNotSaved) return "이 PC에 저장하지 못했습니다";
  return "";
}

// The result of one platform in the last pass: a short key for the page and its words.
std::pair<std::string, std::string> resultWords(const reading::PassOutcome& o, bool listKept) {
  if (o.Read && o.Partial)
    return {"partial", std::string(msgPartial) + " (" + std::to_string(o.Rows) + " / " + std::to_string(o.Listed) + ")"};
  // What the pass read, not what is still unanswered: the count beside the platform says that.
  if (o.Read) return {"read", std::to_string(o.Count) + "건 읽음"};
  if (o.Link == wire::linkBlocked) {
    std::string why = refusedWhy(o.Reason);
    return {"refused", why.empty() ? std::string(msgRefused) : std::string(msgRefused) + ": " + why};
  }
  std::string words(msgFailed);
  if (std::string why = failureWhy(o.Failure); !why.empty()) words += ": " + why;
  if (listKept) words += ", " + std::string(msgKept);
  if (!timefmt::isZero(o.Next)) words += " · 다음 시도 " + timefmt::local(o.Next).substr(11, 5);
  return {listKept ? "kept" : "failed", words};
}

// The result of one shop under a login in the last read that reached the login: a short key and
// its words. `count` is what the board holds of the shop.
std::pair<std::string, std::string> shopResultWords(const BoardShop& shop, std::size_t count) {
  // Taken back since the last read left it out: it is read at the next pass.
  if (!shop.read || shop.read->Failure == wire::readLeftOut) return {"", ""};
  const relay::ReadShop& r = *shop.read;
  if (r.Read && r.Partial)
    return {"partial", std::string(msgPartial) + " (" + std::to_string(r.Rows) + " / " + std::to_string(r.Listed) + ")"};
  if (r.Read) return {"read", std::to_string(count) + "건 읽음"};
  std::string words(msgFailed);
  if (std::string why = failureWhy(r.Failure); !why.empty()) words += ": " + why;
  if (count > 0) words += ", " + std::string(msgKept);
  return {count > 0 ? "kept" : "failed", words};
}

constexpr std::string_view msgNotReady = "승인된 가게로 로그인한 뒤 등록할 수 있습니다.";
constexpr std::string_view msgQueued = "등록 대기열에 넣었습니다.";
constexpr std::string_view msgNoneToPost = "등록할 답변이 없습니다.";
constexpr std::string_view msgShopLeftOut = "읽지 않기로 한 가게의 리뷰입니다. 가게를 다시 읽게 한 뒤 등록해 주세요.";
constexpr std::string_view msgPartnerOff = "비공개 리뷰 답변이 꺼져 있습니다. 답변 설정에서 켠 뒤 등록해 주세요.";

std::string queryValue(std::string_view query, std::string_view name) {
  for (const auto& part : text::split(query, '&')) {
    auto eq = part.find('=');
    if (eq != std::string::npos && std::string_view(part).substr(0, eq) == name) return part.substr(eq + 1);
  }
  return "";
}

json::Value postingJson(const posting::PostProgress& p) {
  json::Value v = json::Value::object();
  v["running"] = p.running;
  v["waiting"] = p.waiting;
  v["queued"] = p.queued;
  v["note"] = p.note;
  return v;
}

json::Value postJson(const posting::PostView& v) {
  json::Value p = json::Value::object();
  p["state"] = v.State;
  p["words"] = v.Words;
  p["text"] = v.Text;
  p["at"] = v.At;
  p["place"] = v.Place;
  p["auto"] = v.Auto;
  p["candidate"] = v.Candidate;
  return p;
}

// The candidates the board offers: the server's, or its one sentence for servers that send none.
json::Value candidatesJson(const relay::Comment* c) {
  json::Value list = json::Value::array();
  if (!c) return list;
  if (c->Candidates.empty()) {
    if (!c->Sentence.empty()) list.push_back(c->Sentence);
    return list;
  }
  for (const auto& t : c->Candidates) list.push_back(t);
  return list;
}

// What the board says of the rule for one review: "waiting" with the time it is due, or "cap".
void ruleJson(json::Value& item, const Server::RuleState* st, int hours) {
  if (!st) return;
  if (st->says == RuleSays::wait || st->says == RuleSays::post) {
    item["autoPost"] = "waiting";
    if (st->seenAt) item["autoAt"] = timefmt::local(*st->seenAt + std::chrono::hours(hours));
  } else if (st->says == RuleSays::cap) {
    item["autoPost"] = "cap";
  }
}

}  // namespace

std::optional<Reply> Server::cannotPost() {
  auto prof = st_->Profile();
  if (!prof) return errReply(500, msgReadStore);
  if (!session_.loggedIn() || prof->Status != wire::statusApproved || prof->Phone.empty())
    return errReply(400, msgNotReady);
  return std::nullopt;
}

std::set<std::string> Server::partnerHeld() {
  std::set<std::string> out;
  auto prof = st_->Profile();
  if (!prof || st_->Reply().value_or(store::DefaultReply()).CeoOnlyAllowed) return out;
  for (auto key : platforms::order) {
    auto saved = reader_.savedReviews(prof->Phone, key).value_or(std::vector<reading::review::Review>{});
    for (const auto& r : onBoard(shopsOf(prof->Phone, key, saved), saved))
      if (r.PartnerOnly) out.insert(reviewKey(key, r.PlatformShopID, r.PlatformReviewID));
  }
  return out;
}

Status Server::pressOne(const ReplyPress& in, const std::map<std::string, relay::Comment>& comments,
                        const std::set<std::string>& held) {
  const std::string platform = platforms::canonical(in.Platform);
  const std::string shop = text::trim(in.PlatformShopID), id = text::trim(in.PlatformReviewID);
  if (held.contains(reviewKey(platform, shop, id))) return fail(std::string(msgPartnerOff));
  if (!shop.empty()) {
    const auto choice = st_->LeftOutShops(st_->Profile().value_or(store::PosProfile{}).Phone);
    auto mine = choice.find(platform);
    if (mine != choice.end() && std::find(mine->second.begin(), mine->second.end(), shop) != mine->second.end())
      return fail(std::string(msgShopLeftOut));
  }
  auto c = findReview(comments, platform, shop, id);
  // Which candidate went unchanged is read off the text itself, whatever the page said.
  std::string candidate = candidateOf(c == comments.end() ? nullptr : &c->second, in.Text);
  return poster_->press({in.Platform, id, in.Text, candidate.empty(), candidate, false, shop});
}

Reply Server::pressReply(const ReplyPress& in) {
  if (auto no = cannotPost()) return *no;
  auto queued = pressOne(in, byReview(reader_.comments().Comments), partnerHeld());
  if (!queued) return errReply(400, queued.error().text());
  return {200, Body{{"status", "ok"}, {"message", msgQueued}}};
}

Reply Server::pressAll(const ReplyBatch& in) {
  if (auto no = cannotPost()) return *no;
  const auto comments = byReview(reader_.comments().Comments);
  const auto held = partnerHeld();
  std::size_t queued = 0;
  json::Value refused = json::Value::array();
  for (const auto& r : in.Replies) {
    auto got = pressOne(r, comments, held);
    if (got) {
      ++queued;
      continue;
    }
    json::Value why = json::Value::object();
    why["platform"] = r.Platform;
    if (!r.PlatformShopID.empty()) why["platformShopId"] = r.PlatformShopID;
    why["platformReviewId"] = r.PlatformReviewID;
    why["message"] = got.error().text();
    refused.push_back(std::move(why));
  }
  if (queued == 0 && !refused.empty()) return errReply(400, refused.front().at("message").get<std::string>());
  if (queued == 0) return errReply(400, msgNoneToPost);
  std::string message = "답변 " + std::to_string(queued) + "건을 등록 대기열에 넣었습니다.";
  if (!refused.empty()) message += " " + std::to_string(refused.size()) + "건은 넣지 못했습니다.";
  return {200, Body{{"status", "ok"}, {"message", message}, {"queued", queued}, {"refused", std::move(refused)}}};
}

Reply Server::cancelReplies() {
  std::size_t n = poster_->cancelQueued();
  std::string message = n == 0 ? "취소할 등록 대기가 없습니다." : "등록 대기 " + std::to_string(n) + "건을 취소했습니다.";
  return {200, Body{{"status", "ok"}, {"message", message}, {"cancelled", n}}};
}

Reply Server::reviews(std::string_view query) {
  Reply out = reviews();
  std::string tag = text::hex(crypto::sha256(json::compact(json::toJson(out.body)))).substr(0, 16);
  if (!tag.empty() && queryValue(query, "tag") == tag) return {200, Body{{"status", "ok"}, {"same", true}, {"tag", tag}}};
  out.body["tag"] = tag;
  return out;
}

Reply Server::reviews() {
  auto prof = st_->Profile();
  if (!prof) return errReply(500, msgReadStore);
  const reading::PassView pass = reader_.lastPass();
  json::Value boards = json::Value::array();
  Time at = pass.At;
  std::vector<posting::PostView> posts;
  const store::PostRules rules = st_->Rules().value_or(store::PostRules{});
  const Time now = clock_->now();
  const std::size_t autoToday = poster_->autoOnDay(now);
  std::map<std::string, RuleState> ruled;

  if (prof->Status == wire::statusApproved && !prof->Phone.empty()) {
    if (timefmt::isZero(at)) at = st_->LastRead(prof->Phone, now);
    const auto replies = byReview(reader_.comments().Comments);
    posts = poster_->views();
    if (rules.AutoPost) ruled = ruleStates(rules, *poster_, now, st_->RepliesSeenAt());
    std::vector<std::string> registered;
    if (auto listed = st_->Accounts())
      for (const auto& a : *listed) registered.push_back(platforms::canonical(a.Platform));

    for (auto key : platforms::order) {
      const std::string platform(key);
      auto saved = reader_.savedReviews(prof->Phone, platform);
      auto outcome = std::find_if(pass.Outcomes.begin(), pass.Outcomes.end(),
                                  [&](const auto& o) { return o.Platform == platform; });
      const bool hasOutcome = outcome != pass.Outcomes.end();
      if (!saved && !hasOutcome && std::find(registered.begin(), registered.end(), platform) == registered.end())
        continue;

      const auto kept = saved.value_or(std::vector<reading::review::Review>{});
      const std::vector<BoardShop> shops = shopsOf(prof->Phone, platform, kept);
      std::map<std::string, const posting::PostView*> postsHere;
      for (const auto& v : posts)
        if (v.Platform == platform) postsHere[reviewKey(platform, v.PlatformShopID, v.PlatformReviewID)] = &v;

      json::Value list = json::Value::array();
      std::size_t open = 0;  // the reviews whose reply is not on the site
      std::map<std::string, std::pair<std::size_t, std::size_t>> perShop;  // shop → reviews, open
      for (const auto& r : onBoard(shops, kept)) {
        const std::string& shop = r.PlatformShopID;
        json::Value item = json::Value::object();
        item["platformReviewId"] = r.PlatformReviewID;
        item["platformShopId"] = shop;
        item["platformShopName"] = r.PlatformShopName;
        item["rating"] = r.Rating;
        item["author"] = r.Author;
        item["content"] = r.Content;
        item["createdAt"] = r.CreatedAt;
        item["orderedMenu"] = r.OrderedMenu;
        item["partnerOnly"] = r.PartnerOnly;
        auto reply = findReview(replies, platform, shop, r.PlatformReviewID);
        const relay::Comment* c = reply == replies.end() ? nullptr : &reply->second;
        item["reply"] = c ? c->Sentence : "";
        item["candidates"] = candidatesJson(c);
        if (c && c->Concerns) item["concerns"] = *c->Concerns;
        auto st = ruled.find(reviewKey(platform, shop, r.PlatformReviewID));
        ruleJson(item, st == ruled.end() ? nullptr : &st->second, rules.Hours);
        auto p = findReview(postsHere, platform, shop, r.PlatformReviewID);
        if (p != postsHere.end()) item["post"] = postJson(*p->second);
        const bool answered = p != postsHere.end() && (p->second->State == posting::state::posted ||
                                                       p->second->State == posting::state::already);
        open += answered ? 0 : 1;
        auto& [count, openHere] = perShop[shop];
        ++count;
        openHere += answered ? 0 : 1;
        list.push_back(std::move(item));
      }
      auto [result, words] = hasOutcome ? resultWords(*outcome, saved.has_value()) : std::pair<std::string, std::string>{};
      json::Value shopList = json::Value::array();
      for (const auto& shop : shops) {
        auto [count, openHere] = perShop[shop.id];
        // A shop's own result is the last read's, shown once this run has read the login.
        auto [shopResult, shopWords] = shop.leftOut ? std::pair<std::string, std::string>{"left-out", msgLeftOut}
                                       : hasOutcome && outcome->Read ? shopResultWords(shop, count)
                                                                     : std::pair<std::string, std::string>{};
        shopList.push_back(json::Value{{"platformShopId", shop.id},
                                       {"platformShopName", shop.name},
                                       {"result", shopResult},
                                       {"resultText", shopWords},
                                       {"unanswered", openHere},
                                       {"leftOut", shop.leftOut},
                                       {"reviews", count}});
      }
      json::Value board = json::Value::object();
      board["platform"] = platform;
      board["result"] = result;
      board["resultText"] = words;
      // A read that failed may be tried again at once ("다시 시도"); a refused login waits for
      // the account to be entered again.
      board["retry"] = result == "kept" || result == "failed";
      board["reviews"] = std::move(list);
      board["unanswered"] = open;
      board["shops"] = std::move(shopList);
      board["limit"] = posting::replyLimit(platform);
      board["canPost"] = poster_->canPost(platform);
      boards.push_back(std::move(board));
    }
  }

  json::Value rulesNow = json::toJson(rules);
  rulesNow["today"] = autoToday;
  const bool partnerAllowed = st_->Reply().value_or(store::DefaultReply()).CeoOnlyAllowed;
  return {200, Body{{"status", "ok"},
                    {"readAt", timefmt::isZero(at) ? "" : timefmt::local(at)},
                    {"ceoOnlyAllowed", partnerAllowed},
                    {"rules", std::move(rulesNow)},
                    {"running", pass.Running},
                    {"note", pass.Running ? pass.Note : ""},
                    {"platforms", std::move(boards)},
                    {"posting", postingJson(poster_->progress())}}};
}

}  // namespace pelora::control
