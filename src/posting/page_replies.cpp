#include "posting/page_replies.h"

#include <chrono>

#include "core/json.h"
#include "core/platforms.h"
#include "core/text.h"
#include "embedded/scripts.h"

namespace pelora::posting {
namespace {

std::string scriptFile(std::string_view platform) {
  if (platform == platforms::baemin) return "baemin_reply.js";
  if (platform == platforms::coupangeats) return "coupangeats_reply.js";
  if (platform == platforms::yogiyo) return "yogiyo_reply.js";
  return "";
}

// Puts the JSON string of `value` wherever the literal "@name@" stands.
void putValue(std::string& s, std::string_view name, std::string_view value) {
  std::string mark = "\"@" + std::string(name) + "@\"";
  std::string quoted = json::compact(json::Value(std::string(value)));
  for (auto at = s.find(mark); at != std::string::npos; at = s.find(mark, at + quoted.size()))
    s.replace(at, mark.size(), quoted);
}

std::string member(const json::Value& v, std::string_view key) { return json::text(json::find(v, key)).value_or(""); }

bool flag(const json::Value& v, std::string_view key) {
  const json::Value* f = json::find(v, key);
  return f && f->is_boolean() && f->get<bool>();
}

}  // namespace

PageReplies::PageReplies(std::string platform, Browser browser, Origins origins)
    : platform_(std::move(platform)), browser_(std::move(browser)), origins_(std::move(origins)) {}

Result<std::string> PageReplies::script(std::string_view platform, const Ask& ask, const Origins& origins) {
  std::string file = scriptFile(platform);
  if (file.empty()) return fail("no reply script for platform \"" + std::string(platform) + "\"");
  std::string s(embedded::scripts_find(file));
  if (s.empty()) return fail("reply script " + file + " is not built into this program");
  putValue(s, "action", ask.action);
  putValue(s, "shop", ask.shop);
  putValue(s, "review", ask.review);
  putValue(s, "text", ask.text);
  for (const auto& [name, origin] : origins) putValue(s, name, origin);
  return s;
}

Result<Seen> PageReplies::seenOf(std::string_view body) {
  auto v = json::parse(body);
  if (!v || !v->is_object()) return fail("reply look unreadable");
  if (std::string e = member(*v, "error"); !e.empty()) return fail("reply look: " + e);
  Seen s;
  s.found = flag(*v, "found");
  s.replied = s.found && flag(*v, "replied");
  s.reply = s.replied ? member(*v, "reply") : "";
  return s;
}

Answer PageReplies::answerOf(std::string_view body) {
  auto v = json::parse(body);
  if (!v || !v->is_object()) return {Said::failed, "", "unreadable"};
  if (std::string e = member(*v, "error"); !e.empty()) return {e == "login" ? Said::login : Said::failed, "", e};
  std::string said = member(*v, "said"), word = text::trim(member(*v, "word")), detail = member(*v, "detail");
  if (said == "posted") return {Said::posted, "", ""};
  if (said == "already") return {Said::already, "", ""};
  if (said == "deadline") return {Said::deadline, "", ""};
  if (said == "banned") return {Said::banned, word, ""};
  if (said == "tooLong") return {Said::tooLong, "", ""};
  if (said == "noCard") return {Said::noCard, "", ""};
  return {Said::failed, "", detail.empty() ? "unknown" : detail};
}

Answer PageReplies::login(const Context& ctx) {
  if (!account_ || !browser_.login) return {Said::failed, "", "no account"};
  if (ctx.done()) return {Said::failed, "", "stopped"};
  std::string kind = browser_.login(*account_);
  // A login that ended for no reason the page gave (the login Chrome still closing after the
  // previous turn, a page that did not load) is tried once more.
  if (kind == "other" && ctx.sleepFor(std::chrono::seconds(2))) kind = browser_.login(*account_);
  if (browser_.showing) *browser_.showing = kind == "ok" ? platform_ : "";
  if (kind == "ok") return {Said::posted, "", ""};
  if (kind == "credentials" || kind == "captcha" || kind == "locked" || kind == "form") return {Said::login, "", kind};
  return {Said::failed, "", "login " + kind};
}

Answer PageReplies::open(const Context& ctx, const wire::Account& account) {
  account_ = account;
  Answer a = login(ctx);
  // A site that did not open is never closed by the queue: the login ends here.
  if (a.said != Said::posted) close();
  return a;
}

Result<std::string> PageReplies::run(const Context& ctx, const Ask& ask) {
  if (!account_) return fail("not open");
  if (!browser_.evalPage) return fail("no login Chrome");
  // Another platform's site of this turn took the page meanwhile: back to this one first.
  if (browser_.showing && *browser_.showing != platform_) {
    if (Answer a = login(ctx); a.said != Said::posted) return fail("login " + a.detail);
  }
  auto expr = script(platform_, ask, origins_);
  if (!expr) return fail(expr.error());
  return browser_.evalPage(ctx, *expr);
}

Result<Seen> PageReplies::look(const Context& ctx, std::string_view shopId, std::string_view reviewId) {
  auto body = run(ctx, {"look", shopId, reviewId, ""});
  if (!body) return fail(body.error());
  return seenOf(*body);
}

Answer PageReplies::press(const Context& ctx, std::string_view shopId, std::string_view reviewId, std::string_view text) {
  auto body = run(ctx, {"press", shopId, reviewId, text});
  if (!body) return {Said::failed, "", body.error().text()};
  return answerOf(*body);
}

void PageReplies::close() {
  if (browser_.showing) browser_.showing->clear();
  if (browser_.end) browser_.end(platform_);
}

}  // namespace pelora::posting
