// The local owner sites on their own: pelora-owner-sites [--port N] [--account PLATFORM ID PASSWORD]...
// Prints the pelora.json members that point the agent at them (one JSON object over several
// lines, its closing brace alone on the last) and serves until interrupted.
//
// Standard input takes one command a line, each answered with one line on standard output:
//   set KEY VALUE   sets a switch of the pages (owner_sites.h, review_screens.cpp), e.g.
//                   "set baemin.unanswered 3"; VALUE is the rest of the line, none unsets it
//                   -> "ok"
//   get KEY         the switch's value, after "value " (a posted Yogiyo reply: "get yogiyo.reply:ID")
//   requests        the requests received so far (with the body of a reply post)
//                   -> [{"method":"GET","host":"self.baemin.test","path":"/info","status":200},…]
//   posted PLATFORM ID  how often the site took a reply to the review through its page, the
//                   reply it shows, and on a login with several shops the shop it went to
//                   -> {"count":1,"reply":"…"}, {"count":1,"reply":"…","shop":"14522306"}
//
// Logins with several shops (several_shops.h): an account ID beginning with "multi", e.g.
//   --account baemin multi-owner PW --account coupangeats multi-owner PW --account yogiyo multi@yogiyo.test PW
// holds, in the sites' order (unanswered / answered reviews):
//   baemin       14522306 페로라치킨 역삼점 12/3, 14522307 밤의떡볶이 역삼점 0/4,
//                14601288 새벽김밥 역삼점 5/1 (its review list call fails until "set baemin.failShop none")
//   coupangeats  708561 페로라치킨 선릉점 9/5, 708577 페로라치킨 삼성점 3/3 (a late modal on its screen)
//   yogiyo       550101 한식당 본점 9/2, 550102 한식당 본점 62/3, 550103 국밥집 선릉점 0/4
// with the switches (each also "KEY@ACCOUNT" for one login):
//   PLATFORM.shops             the shops held now, comma-separated numbers (default all)
//   PLATFORM.failShop          the shop whose review list fails ("none"; Baemin's default 14601288)
//   PLATFORM.unanswered:SHOP   that shop's unanswered reviews
// Anything else answers "error: …". The end of standard input ends the commands, not the serving.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "support/sites/owner_sites.h"

namespace {

volatile std::sig_atomic_t stop = 0;
void onSignal(int) { stop = 1; }

std::string answer(pelora::testing::OwnerSites& sites, std::string_view line) {
  if (line == "requests") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : sites.requests()) {
      nlohmann::json one = {{"method", r.method}, {"host", r.host}, {"path", r.path}, {"status", r.status}};
      if (r.path.find("/reply/") != std::string::npos) one["body"] = r.body;  // a posted reply, never a login
      list.push_back(std::move(one));
    }
    return list.dump();
  }
  if (line.starts_with("get ") && line.size() > 4) return "value " + sites.get(line.substr(4));
  if (line.starts_with("posted ")) {
    auto words = pelora::text::split(line.substr(7), ' ');
    if (words.size() != 2) return "error: posted PLATFORM ID";
    nlohmann::json said = {{"count", sites.postCount(words[0], words[1])}, {"reply", sites.reply(words[0], words[1])}};
    if (auto shop = sites.replyShop(words[0], words[1]); !shop.empty()) said["shop"] = shop;
    return said.dump();
  }
  if (line.starts_with("set ") && line.size() > 4) {
    std::string_view rest = line.substr(4);
    auto space = rest.find(' ');
    std::string key(rest.substr(0, space));
    std::string value(space == std::string_view::npos ? "" : rest.substr(space + 1));
    if (key.empty()) return "error: set KEY VALUE";
    sites.set(std::move(key), std::move(value));
    return "ok";
  }
  return "error: unknown command (set KEY VALUE, get KEY, requests, posted PLATFORM ID)";
}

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

  // What pelora.json needs to point the agent here ("hosts" and "chromeArgs"). The agent calls
  // the Yogiyo owner API itself, outside Chromium, where the ".test" names do not resolve.
  auto h = (*sites)->hosts();
  h.yogiyoApi = (*sites)->origin("127.0.0.1");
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
  // Left blocked on its read when a signal ends the program.
  std::thread([&sites = **sites] {
    for (std::string line; std::getline(std::cin, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string out = answer(sites, line);
      std::fprintf(stdout, "%s\n", out.c_str());
      std::fflush(stdout);
    }
  }).detach();
  while (!stop) ::pause();
  return 0;
}
