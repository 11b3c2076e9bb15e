// Reply preferences: "reply.json".
#include "core/files.h"
#include "core/text.h"
#include "store/store.h"

namespace pelora::store {

ReplyPrefs DefaultReply() { return ReplyPrefs{"yukwae", "", "", "", false}; }

Result<std::string> trimGoodbye(std::string_view text) {
  std::string t = text::trim(text);
  if (text::codePoints(t) > maxGoodbyeLength) return fail(ErrTooLong);
  return t;
}

Result<ReplyPrefs> ValidReply(const ReplyPrefs& next) {
  auto persona = wire::personaCode(next.PersonaCode);
  if (!persona) return fail(ErrBadPersona);
  ReplyPrefs out;
  out.PersonaCode = *persona;
  for (auto [from, to] : {std::pair{&next.GoodbyeBaemin, &out.GoodbyeBaemin},
                          std::pair{&next.GoodbyeCoupangeats, &out.GoodbyeCoupangeats},
                          std::pair{&next.GoodbyeYogiyo, &out.GoodbyeYogiyo}}) {
    auto g = trimGoodbye(*from);
    if (!g) return fail(g.error());
    *to = std::move(*g);
  }
  out.CeoOnlyAllowed = next.CeoOnlyAllowed;
  return out;
}

Status fromJson(const json::Value& v, ReplyPrefs& out, std::string_view key) {
  if (!v.is_object() && !v.is_null()) return fail(json::typeError(key, v, "object"));
  ReplyPrefs next;
  if (auto r = json::fromJson<ReplyPrefs>(v, next, key); !r) return r;
  // The older form kept one greeting for all platforms; the per-platform keys are looked up
  // in their exact spelling, the way the older writer wrote them.
  if (v.is_object() && !v.contains("goodbyeBaemin") && !v.contains("goodbyeCoupangeats") &&
      !v.contains("goodbyeYogiyo")) {
    if (auto it = v.find("goodbyeText"); it != v.end()) {
      std::string all;
      if (auto r = json::fromJson(*it, all, "goodbyeText"); !r) return r;
      all = text::trim(all);
      next.GoodbyeBaemin = next.GoodbyeCoupangeats = next.GoodbyeYogiyo = all;
    }
  }
  out = std::move(next);
  return {};
}

Status UnmarshalJSON(std::string_view data, ReplyPrefs& out) {
  auto v = json::parse(data);
  if (!v) return fail(v.error());
  return fromJson(*v, out);
}

Result<ReplyPrefs> Store::readReply() {
  auto body = files::readFile(dir_ / replyFile);
  if (!body) {
    if (isError(body.error(), files::ErrNotExist)) return DefaultReply();
    return fail(body.error());
  }
  ReplyPrefs prefs;
  if (auto r = UnmarshalJSON(*body, prefs); !r) return fail(r.error());
  // The stored file is read leniently: an unknown persona is the default, and the greeting
  // length is not checked.
  prefs.PersonaCode = wire::personaCode(prefs.PersonaCode).value_or(std::string(wire::personaCheerful));
  prefs.GoodbyeBaemin = text::trim(prefs.GoodbyeBaemin);
  prefs.GoodbyeCoupangeats = text::trim(prefs.GoodbyeCoupangeats);
  prefs.GoodbyeYogiyo = text::trim(prefs.GoodbyeYogiyo);
  return prefs;
}

Status Store::SaveReply(const ReplyPrefs& next) {
  auto clean = ValidReply(next);
  if (!clean) return fail(clean.error());
  std::string body = json::encodeIndented(*clean);
  std::lock_guard lock(mu_);
  return writeAtomic(replyFile, body);
}

Result<ReplyPrefs> Store::Reply() {
  std::lock_guard lock(mu_);
  return readReply();
}

bool Store::ReplySaved() {
  std::lock_guard lock(mu_);
  std::error_code ec;
  return std::filesystem::exists(dir_ / replyFile, ec);
}

}  // namespace pelora::store
