// The management server on SQLite killed with SIGKILL at random moments during a burst of
// sign-ups, relay puts and review intakes. After each kill the database opens, passes
// PRAGMA integrity_check, and holds every request that was answered "ok": each signed-up shop,
// an account envelope at least as new as the last one answered, every review of an answered
// intake. PELORA_KILLS sets the number of kills (a handful by default; 1000 for the long run).
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <iostream>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "manager/db.h"
#include "manager/storage.h"
#include "manager_process.h"
#include "relay/client.h"
#include "relay/envelope.h"

namespace pelora::e2e {
namespace {

using namespace std::chrono_literals;

const std::string managerExe = PELORA_MANAGER_EXE;
const std::string shopPhone = "01012345678";
const std::string managerPhone = "01099998888";

std::string manage(std::vector<std::string> args) {
  auto out = platform::runOutput(managerExe, args);
  EXPECT_TRUE(out) << args.at(0) << ": " << (out ? "" : out.error().text());
  return out ? text::trim(*out) : "";
}

int kills() {
  const char* v = std::getenv("PELORA_KILLS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 8;
}

// What the server answered "ok" to, and what it was sent without an answer yet.
struct Answered {
  std::mutex mu;
  std::set<std::string> shops;        // phones of sign-ups
  std::string lastPut;                // the "at" of the newest put answered
  int putCount = 0;
  std::string refusal;                // the first sign-up refused, for the failure message
  std::set<std::string> reviews;      // review IDs of intakes
};

std::string integrity(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::string e = db ? sqlite3_errmsg(db) : "no memory";
    sqlite3_close(db);
    return "open: " + e;
  }
  std::string out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  } else {
    out = std::string("prepare: ") + sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

TEST(ManagerKill, EveryAnsweredRequestSurvivesASuddenDeath) {
  files::TempDir tmp{"pelora-kill"};
  const auto key = tmp.path() / "admin.key";
  const std::string dbFile = (tmp.path() / "manager.db").string();
  const std::string db = "sqlite:" + dbFile;
  const std::string adminPublic = manage({"keygen", "--key", key.string()});
  ASSERT_EQ(adminPublic.size(), 44u);
  manage({"managers", "add", managerPhone, "중간관리자", "--db", db});

  // One approved shop that the puts and intakes go to.
  std::string token;
  {
    ManagerProcess m(managerExe, key, db);
    ASSERT_FALSE(m.url().empty());
    relay::Client c{m.url()};
    auto r = c.SignUp({"123-45-67890", "행복치킨", "김사장", shopPhone, "secret-pass-1", managerPhone});
    ASSERT_TRUE(r) << r.error().text();
    token = json::textAt(*r, "relayToken").value_or("");
    ASSERT_FALSE(token.empty()) << json::compact(*r);
  }
  manage({"approve", shopPhone, "--db", db});

  Answered ok;
  std::mt19937 rng(std::random_device{}());
  std::atomic<int> serial{0};
  for (int round = 0; round < kills(); ++round) {
    SCOPED_TRACE(fmt::format("kill {}", round + 1));
    auto m = std::make_unique<ManagerProcess>(managerExe, key, db);
    ASSERT_FALSE(m->url().empty());
    const relay::Client c{m->url()};
    std::atomic<bool> stop{false};
    std::vector<std::thread> burst;
    burst.emplace_back([&] {  // sign-ups of new shops
      while (!stop) {
        std::string phone = fmt::format("0107{:07d}", serial++);
        auto r = c.SignUp({"123-45-67890", "새가게", "박사장", phone, "pw-" + phone, managerPhone});
        if (r && json::textAt(*r, "status") == "ok") {
          std::lock_guard l(ok.mu);
          ok.shops.insert(phone);
        } else {
          std::lock_guard l(ok.mu);
          if (ok.refusal.empty()) ok.refusal = r ? json::compact(*r) : r.error().text();
        }
      }
    });
    burst.emplace_back([&] {  // account envelopes, each newer than the last
      while (!stop) {
        relay::Envelope e;
        e.Phone = shopPhone;
        e.ShopName = "행복치킨";
        e.At = fmt::format("2026-03-04T05:{:02d}:{:02d}.{:06d}Z", 0, 0, serial++);
        e.Accounts = {{"baemin", "bm-owner", "bm-pass", e.At}};
        auto sealed = relay::Seal(adminPublic, shopPhone, json::encodeCompact(e));
        if (!sealed) continue;
        if (c.Put(shopPhone, token, *sealed)) {
          std::lock_guard l(ok.mu);
          ok.lastPut = std::max(ok.lastPut, e.At);
          ++ok.putCount;
        }
      }
    });
    burst.emplace_back([&] {  // review intakes, each with a review of its own
      while (!stop) {
        relay::ReadEnvelope e;
        e.Phone = shopPhone;
        e.Platform = "coupangeats";
        e.At = "2026-03-04T05:06:07Z";
        e.SavedAt = "s1";
        e.Link = "연동확인";
        e.Read = true;
        // One new review each time; those of earlier intakes stay stored, as answered.
        std::string id = fmt::format("K{:08d}", serial++);
        relay::ReadReview r;
        r.PlatformReviewID = id;
        r.Rating = 2;
        r.Content = "식었어요";
        r.Author = "손님";
        e.Reviews.push_back(r);
        auto sealed = relay::Seal(adminPublic, shopPhone, json::encodeCompact(e));
        if (!sealed) continue;
        if (c.Reviews(shopPhone, token, e.Platform, *sealed)) {
          std::lock_guard l(ok.mu);
          ok.reviews.insert(id);
        }
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 1500)(rng)));
    // A sign-up takes a while (its password hash); the first round waits for one answer.
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard l(ok.mu);
        if (!ok.shops.empty()) break;
      }
      std::this_thread::sleep_for(50ms);
    }
    m->kill();
    stop = true;
    for (auto& t : burst) t.join();

    ASSERT_EQ(integrity(dbFile), "ok");
    auto opened = manager::openDb(db, 1);
    ASSERT_TRUE(opened) << opened.error().text();
    manager::Storage storage(std::move(*opened));
    std::lock_guard l(ok.mu);
    for (const auto& phone : ok.shops) {
      auto s = storage.shop(phone);
      ASSERT_TRUE(s) << s.error().text();
      EXPECT_TRUE(s->has_value()) << "the answered sign-up of " << phone << " is gone";
    }
    if (!ok.lastPut.empty()) {
      auto env = storage.envelope(shopPhone);
      ASSERT_TRUE(env) << env.error().text();
      ASSERT_TRUE(env->has_value()) << "the answered envelopes are gone";
      EXPECT_GE((*env)->sentAt, ok.lastPut) << "an older envelope than the last one answered";
    }
    auto kept = storage.reviews(shopPhone);
    ASSERT_TRUE(kept) << kept.error().text();
    std::set<std::string> have;
    for (const auto& r : *kept) have.insert(r.reviewId);
    for (const auto& id : ok.reviews) EXPECT_TRUE(have.contains(id)) << "the answered review " << id << " is gone";
    if (HasFailure()) break;
  }
  EXPECT_GT(ok.shops.size(), 0u) << "no sign-up was answered: " << ok.refusal;
  EXPECT_GT(ok.putCount, 0);
  EXPECT_GT(ok.reviews.size(), 0u);
  std::cout << fmt::format("{} kills; answered and found after them: {} sign-ups, {} puts, {} review intakes\n",
                           kills(), ok.shops.size(), ok.putCount, ok.reviews.size());
}

}  // namespace
}  // namespace pelora::e2e
