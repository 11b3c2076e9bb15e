// Loads a management database with many approved shops for the API benchmark: each shop has a
// relay token, an account envelope with two accounts, link results, a few unanswered reviews
// (one of them low-rated) and their comments. Writes "phone token" lines for the wrk script,
// after a first line "# base MILLIS": shop i signed up at MILLIS - i seconds.
// The shops belong to 20 middle managers (01000000000 to 01000000019, in turn); every 50th
// was last read 10 hours ago, so that the console finds it under "읽기 멈춤".
#include <atomic>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/timefmt.h"
#include "manager/auth.h"
#include "replies/writer.h"
#include "manager/db.h"
#include "manager/service.h"
#include "manager/storage.h"

using namespace pelora;
using namespace pelora::manager;

namespace {

// Fills the database through Storage with shops whose phones come from a running index, so a given
// shop count yields the same phones each time. Worker threads take indexes from one shared atomic
// counter, and loadShop carries each shop from sign-up to comments. Each worker puts its phone and
// token in that shop's slot of a shared vector. The output file is written after all workers have
// been joined, and only if no shop failed.
int usage() {
  std::cerr << "usage: manager_bench_load --db URL --shops N --out FILE [--threads N]\n";
  return 2;
}

constexpr int managerCount = 20;

std::string managerOf(int i) { return fmt::format("010000000{:02d}", i % managerCount); }

Status loadShop(Storage& st, int i, const std::string& phone, const std::string& passwordHash,
                const std::string& token, std::int64_t base) {
  std::int64_t now = base - std::int64_t{i} * 1000;
  std::int64_t readAt = i % 50 == 7 ? base - 10 * 3600 * 1000 : now;
  Shop s;
  s.phone = phone;
  s.bizNo = "1234567890";
  s.shopName = "벤치가게 " + phone.substr(3);
  s.ownerName = "사장";
  s.managerPhone = managerOf(i);
  s.passwordHash = passwordHash;
  if (auto r = st.signUp(s, tokenHash(token), now); !r) return fail(r.error());
  if (auto r = st.setStatus(phone, wire::statusApproved, now); !r) return r;
  AccountEnvelope env;
  env.sealed = "sealed-envelope-placeholder";
  env.sentAt = "2026-12-14T00:00:00Z";
  env.hasReply = true;
  env.accounts = {{"baemin", "2026-12-14T00:00:01Z", false}, {"yogiyo", "2026-12-14T00:00:02Z", false}};
  if (auto r = st.putEnvelope(phone, env, now); !r) return r;
  ReadResult rr;
  rr.platform = "baemin";
  rr.savedAt = "2026-12-14T00:00:01Z";
  rr.link = "연동확인";
  rr.read = true;
  for (int i = 0; i < 3; ++i) {
    StoredReview rv;
    rv.reviewId = fmt::format("{}-{}", phone, i);
    rv.rating = i == 0 ? 2 : 5;
    rv.content = "맛있게 잘 먹었습니다. 다음에도 주문할게요.";
    rv.author = "손님" + std::to_string(i);
    rv.createdAt = "2026-12-13";
    rv.orderedMenu = "김치찌개, 공기밥";
    rr.reviews.push_back(rv);
  }
  if (auto r = st.takeRead(phone, rr, readAt); !r) return r;
  std::vector<NewComment> comments;
  for (int i = 0; i < 3; ++i)
    comments.push_back({"baemin", fmt::format("{}-{}", phone, i), fmt::format("손님{}님, 감사합니다! ({})", i, phone), {}});
  if (auto r = st.addComments(phone, comments, now); !r) return fail(r.error());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::string db, out;
  int shops = 0, threads = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--db") db = v;
    else if (k == "--out") out = v;
    else if (k == "--shops") shops = std::atoi(v.c_str());
    else if (k == "--threads") threads = std::atoi(v.c_str());
    else return usage();
  }
  if (db.empty() || out.empty() || shops <= 0 || threads <= 0) return usage();

  auto opened = openDb(db, static_cast<std::size_t>(threads));
  if (!opened) {
    std::cerr << "manager_bench_load: " << opened.error().text() << '\n';
    return 1;
  }
  Storage st(std::move(*opened));
  for (int m = 0; m < managerCount; ++m)
    if (auto r = st.addManager({managerOf(m), "벤치 " + std::to_string(m), 0}); !r) {
      std::cerr << "manager_bench_load: " << r.error().text() << '\n';
      return 1;
    }
  // One real hash for every shop: the benchmark measures the API, not scrypt.
  auto pw = hashPassword("benchmark-password", {});
  if (!pw) return 1;
  std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::system().now().time_since_epoch()).count();

  std::vector<std::string> tokens(static_cast<std::size_t>(shops));
  std::atomic<int> next{0}, done{0}, failed{0};
  std::mutex errMu;
  std::vector<std::jthread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (int i; (i = next++) < shops;) {
        std::string phone = fmt::format("010{:08d}", i);
        auto token = newToken();
        if (!token) {
          ++failed;
          continue;
        }
        if (auto r = loadShop(st, i, phone, *pw, *token, now); !r) {
          std::lock_guard lock(errMu);
          if (failed++ < 5) std::cerr << "manager_bench_load: " << phone << ": " << r.error().text() << '\n';
          continue;
        }
        tokens[static_cast<std::size_t>(i)] = phone + " " + *token;
        if (int d = ++done; d % 10000 == 0) std::cerr << "  " << d << " shops\n";
      }
    });
  workers.clear();
  if (failed > 0) {
    std::cerr << "manager_bench_load: " << failed << " shops failed\n";
    return 1;
  }
  std::ofstream f(out);
  f << "# base " << now << '\n';
  for (const auto& line : tokens) f << line << '\n';
  return f ? 0 : 1;
}
