// "/api/shop-choice": the owner leaves one shop under a platform login out of the reading, or
// takes it back. The choice is kept on this PC ("shop-choice.json"), handed to the reader with
// the accounts, and sent to the management server with them.
#include "control/server.h"
#include "browser/profiles.h"
#include "core/platforms.h"

namespace pelora::control {
namespace {

constexpr std::string_view msgLeftOut = "이 가게는 이제 읽지 않습니다.";
constexpr std::string_view msgTakenBack = "이 가게를 다시 읽습니다.";
constexpr std::string_view msgTakenBackLater = " 다음 읽기 때 읽습니다.";
constexpr std::string_view msgNoChange = "이미 그렇게 되어 있습니다.";

}  // namespace

std::vector<BoardShop> Server::shopsOf(std::string_view phone, std::string_view platform,
                                       const std::vector<reading::review::Review>& saved) {
  const auto dir = browser::ProfileDir(reader_.dir(), phone) / reading::review::reviewsDirName;
  const store::ShopChoice choice = st_->LeftOutShops(phone);
  auto mine = choice.find(std::string(platform));
  return boardShops(readShopsFile(dir, platform), saved, mine == choice.end() ? std::vector<std::string>{} : mine->second);
}

Reply Server::chooseShop(const ShopChoiceChange& in) {
  auto prof = st_->Profile();
  if (!prof) return errReply(500, msgReadStore);
  if (prof->Status != wire::statusApproved || prof->Phone.empty()) return errReply(400, store::ErrNeedAuth.text());
  const std::string platform = platforms::canonical(in.Platform);
  auto changed = st_->ChooseShop(prof->Phone, platform, in.PlatformShopID, in.LeftOut);
  if (!changed) return storeErrReply(changed.error());
  if (!*changed) return {200, Body{{"status", "ok"}, {"message", msgNoChange}}};
  // The management server keeps the choice with the accounts; a push that fails is made again
  // with the next one.
  (void)sync_.push();
  std::string message(in.LeftOut ? msgLeftOut : msgTakenBack);
  if (in.LeftOut) {
    reader_.wake();
  } else if (!reader_.readNow(platform).Taken) {
    reader_.wake();
    message += msgTakenBackLater;
  }
  return {200, Body{{"status", "ok"}, {"message", message}}};
}

}  // namespace pelora::control
