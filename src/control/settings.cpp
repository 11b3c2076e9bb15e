// "/api/settings" reads and changes the reply preferences. For an approved shop a change goes
// to the management server first and is stored on this PC only once the server has taken it.
// Both answers carry a preview: each reply style's candidates for one sample review, written by
// the same writer as the management server's, with the shop's Baemin greeting; and the shops
// under the logins that may close with a greeting of their own ("shopGoodbyes", by
// "platform/shop number", beside each platform's).
#include "control/server.h"
#include "core/platforms.h"
#include "core/text.h"
#include "replies/writer.h"

namespace pelora::control {
namespace {

json::Value stylePreview(const store::ReplyPrefs& prefs) {
  json::Value styles = json::Value::array();
  replies::TemplateWriter writer;
  replies::CommentInput sample;
  for (std::string_view persona : {wire::personaCheerful, wire::personaGushing}) {
    sample = replies::sampleReview(persona, prefs.GoodbyeBaemin);
    auto d = writer.draft(sample);
    json::Value candidates = json::Value::array();
    if (d)
      for (const auto& c : d->candidates) candidates.push_back(c);
    styles.push_back(json::Value{{"personaCode", std::string(persona)}, {"candidates", std::move(candidates)}});
  }
  json::Value review = {{"rating", sample.rating},
                        {"author", sample.author},
                        {"orderedMenu", sample.orderedMenu},
                        {"content", sample.content}};
  return json::Value{{"review", std::move(review)}, {"styles", std::move(styles)}};
}

}  // namespace

// The shops that may have a greeting of their own: every shop of a login that holds several,
// and any shop that has one already.
json::Value Server::greetingShops(const store::ReplyPrefs& prefs) {
  json::Value out = json::Value::array();
  auto prof = st_->Profile();
  if (!prof || prof->Status != wire::statusApproved || prof->Phone.empty()) return out;
  for (auto key : platforms::order) {
    const std::string platform(key);
    auto saved = reader_.savedReviews(prof->Phone, platform).value_or(std::vector<reading::review::Review>{});
    const auto shops = shopsOf(prof->Phone, platform, saved);
    for (const auto& shop : shops) {
      if (shop.id.empty()) continue;
      if (shops.size() < 2 && !prefs.ShopGoodbyes.contains(platform + "/" + shop.id)) continue;
      out.push_back(json::Value{{"platform", platform}, {"platformShopId", shop.id}, {"platformShopName", shop.name}});
    }
  }
  return out;
}

Reply Server::settings() {
  auto prefs = st_->Reply();
  if (!prefs) return errReply(500, msgReadStore);
  json::Value config = json::Value::object();
  config["personaCode"] = prefs->PersonaCode;
  config["reply"] = json::toJson(*prefs);
  config["preview"] = stylePreview(*prefs);
  config["shops"] = greetingShops(*prefs);
  return {200, Body{{"config", std::move(config)}}};
}

Reply Server::saveSettings(const ReplyChange& in) {
  if (!in.GoodbyeBaemin || !in.GoodbyeCoupangeats || !in.GoodbyeYogiyo) return errReply(400, msgCheckInput);
  auto stored = st_->Reply();
  if (!stored) return errReply(500, msgReadStore);
  store::ReplyPrefs merged = *stored;
  if (in.PersonaCode) merged.PersonaCode = *in.PersonaCode;
  merged.GoodbyeBaemin = *in.GoodbyeBaemin;
  merged.GoodbyeCoupangeats = *in.GoodbyeCoupangeats;
  merged.GoodbyeYogiyo = *in.GoodbyeYogiyo;
  if (in.CeoOnlyAllowed) merged.CeoOnlyAllowed = *in.CeoOnlyAllowed;
  if (in.ShopGoodbyes) merged.ShopGoodbyes = *in.ShopGoodbyes;

  auto valid = store::ValidReply(merged);
  if (!valid) return storeErrReply(valid.error());
  auto prof = st_->Profile();
  if (!prof) return errReply(500, msgReadStore);
  // An approved shop keeps its preferences on the management server; they are stored here only
  // once the server has them.
  if (prof->Status == wire::statusApproved && !text::trim(prof->Phone).empty()) {
    if (auto pushed = sync_.push(*valid); !pushed) return errReply(502, relayErrText(pushed));
  }
  if (auto saved = st_->SaveReply(*valid); !saved) return storeErrReply(saved.error());
  auto now = st_->Reply();
  if (!now) return errReply(500, msgReadStore);
  return {200, Body{{"status", "ok"},
                    {"personaCode", now->PersonaCode},
                    {"reply", json::toJson(*now)},
                    {"preview", stylePreview(*now)},
                    {"shops", greetingShops(*now)}}};
}

}  // namespace pelora::control
