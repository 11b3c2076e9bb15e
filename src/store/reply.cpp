// Reply preferences: "reply.json".
#include "core/files.h"
#include "core/text.h"
#include "store/store.h"

namespace pelora::store {

// The values are positional and must follow the member order of wire::ReplyPrefs.
ReplyPrefs DefaultReply() { return ReplyPrefs{"yukwae", "", "", "", false}; }

// Trims before counting, so 200 characters with spaces around them pass and 201 do not.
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
  // A shop's own greeting is kept under "platform/shop number"; an empty one means the shop
  // closes with its platform's.
  for (const auto& [key, greeting] : next.ShopGoodbyes) {
    auto cut = key.find('/');
    if (cut == std::string::npos) return fail(ErrBadShop);
    auto platform = normalizePlatform(std::string_view(key).substr(0, cut));
    auto shop = validShopID(std::string_view(key).substr(cut + 1));
    if (!platform || !shop) return fail(ErrBadShop);
    auto g = trimGoodbye(greeting);
    if (!g) return fail(g.error());
    if (!g->empty()) out.ShopGoodbyes[*platform + "/" + *shop] = std::move(*g);
  }
  if (out.ShopGoodbyes.size() > maxShopGoodbyes) return fail(ErrTooLong);
  return out;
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
  for (auto it = prefs.ShopGoodbyes.begin(); it != prefs.ShopGoodbyes.end();) {
    it->second = text::trim(it->second);
    it = it->second.empty() ? prefs.ShopGoodbyes.erase(it) : std::next(it);
  }
  return prefs;
}

// Validates and encodes before locking, so the lock covers just the write.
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

// Looks at existence alone, so a damaged file still counts as saved. With the error code overload,
// a failed lookup gives false instead of throwing.
bool Store::ReplySaved() {
  std::lock_guard lock(mu_);
  std::error_code ec;
  return std::filesystem::exists(dir_ / replyFile, ec);
}

}  // namespace pelora::store
