// "/api/platform-accounts" lists, saves and deletes the shop's delivery-platform accounts;
// every answer carries the current list, and each listing or save also pushes changed
// accounts to the management server. "/api/alerts" answers the review alerts the owner must
// see, from the management server's status view.
#include "control/server.h"
#include "core/platforms.h"
#include "core/text.h"

namespace pelora::control {
namespace {

constexpr std::string_view msgSent = "이 PC에 암호화해 저장했고 관리자페이지로 보냈습니다.";
constexpr std::string_view msgNotSentHead = "이 PC에는 저장했지만 관리자페이지로 보내지 못했습니다. ";
constexpr std::string_view msgNotSentTail = " 연결되면 다시 보냅니다.";
constexpr std::string_view msgAlerts = "알림을 읽지 못했습니다.";

// The alerts the owner must see: low ratings (1 to 3) and partner-only good ones (4 and 5).
bool shownAlert(const relay::Alert& a) {
  if (a.Kind == "low") return a.Rating >= 1 && a.Rating <= 3;
  if (a.Kind == "partner") return a.Rating == 4 || a.Rating == 5;
  return false;
}

}  // namespace

Reply Server::listAccounts() {
  // A listing works without the management server; pushing and pulling only keep it current.
  if (sync_.push()) (void)sync_.pull(false);
  auto listed = st_->Accounts();
  if (!listed) return errReply(500, msgReadStore);
  return {200, Body{{"status", "ok"}, {"accounts", json::toJson(*listed)}}};
}

Reply Server::deleteAccount(const AccountDelete& in) {
  if (auto gone = st_->DeletePlatform(in.Platform); !gone) return storeErrReply(gone.error());
  return listAccounts();
}

Reply Server::saveAccount(const AccountSave& in) {
  // An update restart waits while an account is being saved and sent.
  Work busy(work_);

  if (auto saved = st_->SavePlatform(in.Platform, in.ID, in.Password); !saved) return storeErrReply(saved.error());
  auto pushed = sync_.push();
  // A fresh view applies the server's link states before the list is read.
  if (pushed) (void)sync_.pull(true);

  // A new or corrected account is read at once.
  reader_.wake();

  auto listed = st_->Accounts();
  if (!listed) return errReply(500, msgReadStore);
  std::string message = pushed ? std::string(msgSent)
                               : std::string(msgNotSentHead) + relayErrText(pushed) + std::string(msgNotSentTail);
  return {200, Body{{"status", "ok"}, {"message", message}, {"sent", pushed.has_value()}, {"accounts", json::toJson(*listed)}}};
}

Reply Server::readingState() {
  const reading::ReadingView v = reader_.reading();
  auto at = [](Time t) { return timefmt::isZero(t) ? std::string() : timefmt::local(t); };
  return {200, Body{{"status", "ok"},
                    {"reader", v.Reader},
                    {"credentialsSent", v.Reader == "server" && sync_.credentialsSent()},
                    {"running", v.Running},
                    {"accounts", v.Accounts},
                    {"nextAt", at(v.Next)},
                    {"readNowFrom", at(v.NowFrom)}}};
}

Reply Server::readNow(const ReadNowRequest& in) {
  const std::string platform = text::trim(in.Platform);
  if (!platform.empty() && !platforms::isKey(platform)) return errReply(400, store::ErrBadPlatform.text());
  auto answer = reader_.readNow(platform);
  if (!answer.Taken) return errReply(409, answer.Message);
  return {200, Body{{"status", "ok"}, {"message", answer.Message}}};
}

Reply Server::alerts() {
  auto prof = st_->Profile();
  if (!prof) return errReply(500, msgReadStore);
  std::vector<relay::Alert> shown;
  if (prof->Status != wire::statusApproved || prof->Phone.empty())
    return {200, Body{{"status", "ok"}, {"alerts", json::toJson(shown)}}};
  auto view = sync_.pull(false);
  if (!view) return errReply(502, msgAlerts);
  for (const auto& a : view->Alerts)
    if (shownAlert(a)) shown.push_back(a);
  return {200, Body{{"status", "ok"}, {"alerts", json::toJson(shown)}}};
}

}  // namespace pelora::control
