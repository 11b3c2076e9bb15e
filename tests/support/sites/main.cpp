// The local owner sites on their own: pelora-owner-sites [--port N] [--account PLATFORM ID PASSWORD]...
// Prints the pelora.json members that point the agent at them and serves until interrupted.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/sites/owner_sites.h"

namespace {

volatile std::sig_atomic_t stop = 0;
void onSignal(int) { stop = 1; }

int usage() {
  std::fprintf(stderr, "usage: pelora-owner-sites [--port N] [--account PLATFORM ID PASSWORD]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using pelora::testing::OwnerSites;
  int port = 0;
  struct Account {
    std::string platform, id, password;
  };
  std::vector<Account> accounts;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "--account" && i + 3 < argc) {
      accounts.push_back({argv[i + 1], argv[i + 2], argv[i + 3]});
      i += 3;
    } else {
      return usage();
    }
  }
  auto sites = OwnerSites::start(port);
  if (!sites) {
    std::fprintf(stderr, "%s\n", sites.error().text().c_str());
    return 1;
  }
  for (auto& a : accounts) (*sites)->addAccount(a.platform, a.id, a.password);

  // What pelora.json needs to point the agent here ("hosts" and "chromeArgs").
  auto h = (*sites)->hosts();
  nlohmann::json conf = {
      {"hosts",
       {{"baeminLogin", h.baeminLogin}, {"baeminSelf", h.baeminSelf}, {"baeminSelfApi", h.baeminSelfApi},
        {"baeminOwner", h.baeminOwner}, {"coupangStore", h.coupangStore}, {"yogiyoSite", h.yogiyoSite},
        {"yogiyoApi", h.yogiyoApi}, {"yogiyoOwner", h.yogiyoOwner}, {"baeminDomain", h.baeminDomain},
        {"coupangDomain", h.coupangDomain}, {"yogiyoDomain", h.yogiyoDomain}}},
      {"chromeArgs", {OwnerSites::resolverRule()}}};
  std::printf("%s\n", conf.dump(2).c_str());
  std::fflush(stdout);

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  while (!stop) ::pause();
  return 0;
}
