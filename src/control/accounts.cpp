// "/api/platform-accounts" lists, saves and deletes the shop's delivery-platform accounts;
// every answer carries the current list, and each listing or save also pushes changed
// accounts to the management server. "/api/alerts" answers the review alerts the owner must
// see, from the management server's status view.
#include "control/server.h"

namespace pelora::control {
namespace {

constexpr std::string_view MsgSent = "이 PC에 암호화해 저장했고 관리자페이지로 보냈습니다.";
constexpr std::string_view MsgNotSentHead = "이 PC에는 저장했지만 관리자페이지로 보내지 못했습니다. ";
constexpr std::string_view MsgNotSentTail = " 연결되면 다시 보냅니다.";
constexpr std::string_view MsgAlerts = "알림을 읽지 못했습니다.";

struct saveRequest {
  std::string Platform;
  std::string ID;
  std::string Password;
};
constexpr auto jsonFields(const saveRequest*) {
  return std::make_tuple(json::field("platform", &saveRequest::Platform), json::field("id", &saveRequest::ID),
                         json::field("password", &saveRequest::Password));
}

struct deleteRequest {
  std::string Platform;
};
constexpr auto jsonFields(const deleteRequest*) {
  return std::make_tuple(json::field("platform", &deleteRequest::Platform));
}

// The alerts the owner must see: low ratings (1 to 3) and partner-only good ones (4 and 5).
bool shownAlert(const relay::Alert& a) {
  if (a.Kind == "low") return a.Rating >= 1 && a.Rating <= 3;
  if (a.Kind == "partner") return a.Rating == 4 || a.Rating == 5;
  return false;
}

}  // namespace

void Server::handlePlatformAccounts(const Request& r, Response& w) {
  if (r.method == "GET") {
    writeAccounts(w);
    return;
  }
  if (r.method == "DELETE") {
    deleteRequest in;
    if (!readJSON(r, in)) {
      writeErr(w, 400, MsgBadRequest);
      return;
    }
    if (auto gone = st->DeletePlatform(in.Platform); !gone) {
      writeStoreErr(w, gone.error());
      return;
    }
    writeAccounts(w);
    return;
  }
  if (r.method != "POST") {
    writeErr(w, 405, MsgMethod);
    return;
  }

  // An update restart waits while an account is being saved and sent.
  Work busy(*this);

  saveRequest in;
  if (!readJSON(r, in)) {
    writeErr(w, 400, MsgBadRequest);
    return;
  }
  if (auto saved = st->SavePlatform(in.Platform, in.ID, in.Password); !saved) {
    writeStoreErr(w, saved.error());
    return;
  }
  auto pushed = syncRelay();
  // A fresh view applies the server's link states before the list is read.
  if (pushed) (void)pullRelay(true);

  auto listed = st->Accounts();
  if (!listed) {
    writeErr(w, 500, MsgReadStore);
    return;
  }
  std::string message = pushed ? std::string(MsgSent)
                               : std::string(MsgNotSentHead) + relayErrText(pushed) + std::string(MsgNotSentTail);
  writeJSON(w, 200,
            Body{{"status", "ok"}, {"message", message}, {"sent", pushed.has_value()}, {"accounts", json::toJson(*listed)}});
}

void Server::writeAccounts(Response& w) {
  // A listing works without the management server; pushing and pulling only keep it current.
  if (syncRelay()) (void)pullRelay(false);
  auto listed = st->Accounts();
  if (!listed) {
    writeErr(w, 500, MsgReadStore);
    return;
  }
  writeJSON(w, 200, Body{{"status", "ok"}, {"accounts", json::toJson(*listed)}});
}

void Server::handleAlerts(const Request& r, Response& w) {
  if (r.method != "GET") {
    writeErr(w, 405, MsgMethod);
    return;
  }
  auto prof = st->Profile();
  if (!prof) {
    writeErr(w, 500, MsgReadStore);
    return;
  }
  std::vector<relay::Alert> shown;
  if (prof->Status != store::approvedStatus || prof->Phone.empty()) {
    writeJSON(w, 200, Body{{"status", "ok"}, {"alerts", json::toJson(shown)}});
    return;
  }
  auto view = pullRelay(false);
  if (!view) {
    writeErr(w, 502, MsgAlerts);
    return;
  }
  for (const auto& a : view->Alerts)
    if (shownAlert(a)) shown.push_back(a);
  writeJSON(w, 200, Body{{"status", "ok"}, {"alerts", json::toJson(shown)}});
}

}  // namespace pelora::control
