#include "agent/shop_reading.h"

#include "core/platforms.h"
#include "posting/page_replies.h"
#include "posting/yogiyo_fallback.h"
#include "posting/yogiyo_replies.h"
#include "reading/review.h"

namespace pelora::agent {

namespace fs = std::filesystem;

ShopReading::ShopReading(browser::LoginChrome& chrome, const settings::Settings& cfg, const settings::Getenv& getenv,
                         Context stop)
    : chrome_(chrome),
      pages_(chrome, stop),
      baeminOrigin_(settings::origin(cfg.hosts.baeminLogin)),
      coupangOrigin_(settings::origin(cfg.hosts.coupangStore)),
      yogiyo_(reading::YogiyoAPIOrigin(cfg.hosts, getenv)),
      yogiyoOrigin_(reading::YogiyoAPIOrigin(cfg.hosts, getenv)),
      // The site's pages call the host of the settings, whatever the agent's own client is
      // pointed at: another origin is foreign to them.
      yogiyoPageApi_(settings::origin(cfg.hosts.yogiyoApi)),
      yogiyoSiteOrigin_(settings::origin(cfg.hosts.yogiyoSite)) {
  reading::ShopRead::Browser browser{
      .entryKind = [this](const fs::path& dataDir, std::string_view phone, std::string_view platform,
                          std::string_view id, std::string_view password,
                          std::string_view savedAt) { return pages_.EntryKind(dataDir, phone, platform, id, password, savedAt); },
      .evalPage = [this](const Context& ctx, std::string_view script) { return pages_.EvalLoginPage(ctx, script); },
      .forgetCookies = [this](const std::vector<std::string>& platforms) { pages_.ForgetOpenCookies(platforms); },
      .begin = [&chrome] { chrome.BeginShopChrome(); },
      .finish = [&chrome] { chrome.FinishShopChrome(); },
      .closeForShutdown = [&chrome](const fs::path& dataDir) { chrome.CloseForShutdown(dataDir); },
  };
  // The page scripts call the owner API where the site's pages do.
  reading::review::PageOrigins origins{settings::origin(cfg.hosts.baeminLogin), settings::origin(cfg.hosts.coupangStore),
                                       yogiyoSiteOrigin_, yogiyoPageApi_};
  read_ = std::make_unique<reading::ShopRead>(
      std::move(browser),
      [this](const Context& ctx, std::string_view id, std::string_view password, const std::vector<std::string>& skip)
          -> pelora::Result<std::vector<reading::VendorRead>> {
        auto vendors = yogiyo_.ReadVendors(ctx, id, password, skip);
        if (!vendors) return fail(vendors.error());
        std::vector<reading::VendorRead> out;
        for (auto& v : *vendors) out.push_back({{v.Vendor.ID, v.Vendor.Name}, std::move(v.Body), std::move(v.Error)});
        return out;
      },
      reading::ShopRead::Scripts{
          .shops = [origins](std::string_view platform) { return reading::review::ShopsExpr(platform, origins); },
          .reviews = [origins](std::string_view platform,
                               std::string_view shop) { return reading::review::FetchExpr(platform, origins, shop); },
      },
      stop);
}

reading::ReadShop ShopReading::reader() {
  return [this](const fs::path& dataDir, std::string_view phone, const std::vector<reading::Account>& accounts,
                const reading::Note& note) { return read_->Read(dataDir, phone, accounts, note); };
}

std::function<std::unique_ptr<posting::ReplySite>(std::string_view)> ShopReading::replySites(
    fs::path readerDir, std::function<std::string()> shopPhone) {
  // The sites of one login Chrome share what its page shows.
  auto showing = std::make_shared<std::string>();
  return [this, readerDir, shopPhone, showing](std::string_view platform) -> std::unique_ptr<posting::ReplySite> {
    if (platform != platforms::baemin && platform != platforms::coupangeats && platform != platforms::yogiyo) return nullptr;
    posting::PageReplies::Browser b{
        .login =
            [this, readerDir, shopPhone, p = std::string(platform)](const wire::Account& a) {
              chrome_.BeginShopChrome();
              return pages_.EntryKind(readerDir, shopPhone ? shopPhone() : "", p, a.ID, a.Password, a.SavedAt);
            },
        .evalPage = [this](const Context& ctx, std::string_view script) { return pages_.EvalLoginPage(ctx, script); },
        // Every page platform: a turn may have logged into any of them on the one page.
        .end =
            [this](std::string_view) {
              pages_.ForgetOpenCookies({std::string(platforms::baemin), std::string(platforms::coupangeats),
                                        std::string(platforms::yogiyo)});
              chrome_.FinishShopChrome();
            },
        .showing = showing,
    };
    if (platform == platforms::yogiyo) {
      // The owner API first; the owner site's page where the API will not take the agent.
      auto page = std::make_unique<posting::PageReplies>(
          std::string(platform), std::move(b),
          posting::PageReplies::Origins{{"yogiyoSite", yogiyoSiteOrigin_}, {"yogiyoApi", yogiyoPageApi_}});
      return std::make_unique<posting::YogiyoFallback>(std::make_unique<posting::YogiyoReplies>(yogiyoOrigin_),
                                                       std::move(page));
    }
    std::string loginOrigin = platform == platforms::baemin ? baeminOrigin_ : coupangOrigin_;
    return std::make_unique<posting::PageReplies>(
        std::string(platform), std::move(b),
        posting::PageReplies::Origins{{platform == platforms::baemin ? "baeminLogin" : "coupangStore", loginOrigin}});
  };
}

reading::CloseShopRead ShopReading::closer() {
  return [this](const fs::path& dataDir) { read_->Close(dataDir); };
}

}  // namespace pelora::agent
