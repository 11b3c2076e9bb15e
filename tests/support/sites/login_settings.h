#pragma once
// The agent's settings for logging into the local owner sites with headless Chromium as the
// login Chrome: `base` with the sites' hosts, Chromium and its quiet flags, and the rule that
// sends the sites' ".test" names to this machine.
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

}  // namespace pelora::testing
