// "/api/settings" reads and changes the reply preferences. For an approved shop a change goes
// to the management server first and is stored on this PC only once the server has taken it.
#include <optional>

#include "control/server.h"
#include "core/text.h"

namespace pelora::control {
namespace {

constexpr std::string_view MsgCheckInput = "내용을 확인해 주세요.";

// A change request: every field may be absent (or null); the three greetings are required.
struct replyChange {
  std::optional<std::string> PersonaCode;
  std::optional<std::string> GoodbyeBaemin;
  std::optional<std::string> GoodbyeCoupangeats;
  std::optional<std::string> GoodbyeYogiyo;
  std::optional<bool> CeoOnlyAllowed;
};
constexpr auto jsonFields(const replyChange*) {
  return std::make_tuple(json::field("personaCode", &replyChange::PersonaCode),
                         json::field("goodbyeBaemin", &replyChange::GoodbyeBaemin),
                         json::field("goodbyeCoupangeats", &replyChange::GoodbyeCoupangeats),
                         json::field("goodbyeYogiyo", &replyChange::GoodbyeYogiyo),
                         json::field("ceoOnlyAllowed", &replyChange::CeoOnlyAllowed));
}

}  // namespace

void Server::handleSettings(const Request& r, Response& w) {
  if (r.method == "POST") {
    saveReplySettings(r, w);
    return;
  }
  if (r.method != "GET") {
    writeErr(w, 405, MsgMethod);
    return;
  }
  auto prefs = st->Reply();
  if (!prefs) {
    writeErr(w, 500, MsgReadStore);
    return;
  }
  json::Value config = json::Value::object();
  config["personaCode"] = prefs->PersonaCode;
  config["reply"] = json::toJson(*prefs);
  writeJSON(w, 200, Body{{"config", std::move(config)}});
}

void Server::saveReplySettings(const Request& r, Response& w) {
  replyChange in;
  if (!readJSON(r, in) || !in.GoodbyeBaemin || !in.GoodbyeCoupangeats || !in.GoodbyeYogiyo) {
    writeErr(w, 400, MsgCheckInput);
    return;
  }
  auto stored = st->Reply();
  if (!stored) {
    writeErr(w, 500, MsgReadStore);
    return;
  }
  store::ReplyPrefs merged = *stored;
  if (in.PersonaCode) merged.PersonaCode = *in.PersonaCode;
  merged.GoodbyeBaemin = *in.GoodbyeBaemin;
  merged.GoodbyeCoupangeats = *in.GoodbyeCoupangeats;
  merged.GoodbyeYogiyo = *in.GoodbyeYogiyo;
  if (in.CeoOnlyAllowed) merged.CeoOnlyAllowed = *in.CeoOnlyAllowed;

  auto valid = store::ValidReply(merged);
  if (!valid) {
    writeStoreErr(w, valid.error());
    return;
  }
  auto prof = st->Profile();
  if (!prof) {
    writeErr(w, 500, MsgReadStore);
    return;
  }
  // An approved shop keeps its preferences on the management server; they are stored here only
  // once the server has them.
  if (prof->Status == store::approvedStatus && !text::trim(prof->Phone).empty()) {
    if (auto pushed = syncRelay(*valid); !pushed) {
      writeErr(w, 502, relayErrText(pushed));
      return;
    }
  }
  if (auto saved = st->SaveReply(*valid); !saved) {
    writeStoreErr(w, saved.error());
    return;
  }
  auto now = st->Reply();
  if (!now) {
    writeErr(w, 500, MsgReadStore);
    return;
  }
  writeJSON(w, 200, Body{{"status", "ok"}, {"personaCode", now->PersonaCode}, {"reply", json::toJson(*now)}});
}

}  // namespace pelora::control
