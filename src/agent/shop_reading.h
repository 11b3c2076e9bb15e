#pragma once
// The real shop read of the agent: logins and page scripts in the login Chrome, Yogiyo through
// its owner API first, the embedded page scripts with the origins of the host settings.
#include <filesystem>
#include <memory>

#include "browser/login_chrome.h"
#include "browser/login_page.h"
#include "core/context.h"
#include "core/settings.h"
#include "posting/site.h"
#include "reading/shop_read.h"
#include "reading/yogiyo_api.h"

namespace pelora::agent {

class ShopReading {
public:
  // `stop` ends logins, page scripts and owner-API reads when the agent ends.
  ShopReading(browser::LoginChrome& chrome, const settings::Settings& cfg, const settings::Getenv& getenv,
              Context stop);
  ShopReading(const ShopReading&) = delete;
  ShopReading& operator=(const ShopReading&) = delete;

  // What the reader loop holds.
  reading::ReadShop reader();
  reading::CloseShopRead closer();
  // Posting replies the owner approved: the platforms' reply sites (Yogiyo through its owner
  // API, Baemin and Coupang Eats through their pages in the login Chrome, logged in on the
  // shop's profile under `readerDir`), and the lock a read pass holds, which a posting turn
  // takes too. `shopPhone` names the shop whose accounts are posted with.
  std::function<std::unique_ptr<posting::ReplySite>(std::string_view platform)> replySites(
      std::filesystem::path readerDir, std::function<std::string()> shopPhone);
  std::mutex& chromeTurn() { return read_->turn(); }

private:
  browser::LoginChrome& chrome_;
  browser::LoginPages pages_;
  std::string baeminOrigin_;
  std::string coupangOrigin_;
  reading::YogiyoReader yogiyo_;
  std::string yogiyoOrigin_;      // the owner API, as the agent's own calls reach it
  std::string yogiyoPageApi_;     // the owner API, as the owner site's pages call it
  std::string yogiyoSiteOrigin_;  // the owner site
  std::unique_ptr<reading::ShopRead> read_;
};

}  // namespace pelora::agent
