#pragma once
// The agent's settings for logging into the local owner sites with headless Chromium as the
// login Chrome: `base` with the sites' hosts, Chromium and its quiet flags, and the rule that
// sends the sites' ".test" names to this machine.
#include <gtest/gtest.h>

#include "core/settings.h"
#include "support/chromium.h"
#include "support/sites/owner_sites.h"

namespace pelora::testing {

inline settings::Settings loginChromeSettings(const OwnerSites& sites, settings::Settings base) {
  base.hosts = sites.hosts();
  base.chromePath = Chromium::binary().string();
  base.chromeArgs = Chromium::quietFlags();
  base.chromeArgs.push_back(OwnerSites::resolverRule());
  return base;
}

// A parameterised suite whose tests share one set of local owner sites, started with the suite,
// and log into them in the login Chrome with the settings installed for it (`conf_`).
template <class Param>
class LoginSitesSuite : public ::testing::TestWithParam<Param> {
protected:
  static void SetUpTestSuite() {
    auto s = OwnerSites::start();
    ASSERT_TRUE(s) << s.error().text();
    sites_ = std::move(*s).release();
    conf_ = loginChromeSettings(*sites_, settings::current());
    settings::install(conf_);
  }
  static void TearDownTestSuite() {
    delete sites_;
    sites_ = nullptr;
  }

  static inline OwnerSites* sites_ = nullptr;
  static inline settings::Settings conf_;
};

}  // namespace pelora::testing
