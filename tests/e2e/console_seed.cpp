// Fills a management database for the web console's browser tests: an admin, four middle
// managers (three with passwords), and shops of every kind under two of them: waiting, read
// well, no longer read, never read, stopped, refused, and enough others to need a second page.
//
//   console_seed --db URL            seeds the database and ends
//   console_seed --postgres          starts a throw-away PostgreSQL cluster, seeds a new database
//                                    in it, prints "url=URL", and keeps the cluster until its
//                                    standard input closes
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/timefmt.h"
#include "manager/auth.h"
#include "manager/console_store.h"
#include "manager/db.h"
#include "manager/storage.h"
#include "pg_cluster.h"

using namespace pelora;
using namespace pelora::manager;

namespace {

constexpr std::int64_t minute = 60'000, hour = 60 * minute;

struct Seeder {
  Storage& st;
  std::int64_t now;
  std::string shopHash;

  Status shop(const std::string& phone, const std::string& name, const std::string& manager, std::int64_t signedUp,
              std::string_view status) {
    Shop s;
    s.phone = phone;
    s.bizNo = "12345" + phone.substr(phone.size() - 5);
    s.shopName = name;
    s.ownerName = "사장" + phone.substr(phone.size() - 2);
    s.managerPhone = manager;
    s.passwordHash = shopHash;
    if (auto r = st.signUp(s, tokenHash("token-" + phone), signedUp); !r) return fail(r.error());
    if (status != wire::statusWaiting)
      if (auto r = st.setStatus(phone, status, signedUp + minute); !r) return r;
    return {};
  }

  // Accounts for baemin and yogiyo, sent at `at`.
  Status accounts(const std::string& phone, std::int64_t at) {
    AccountEnvelope env;
    env.sealed = "sealed";
    env.sentAt = "2026-12-14T00:00:00Z";
    env.hasReply = true;
    env.accounts = {{"baemin", "2026-12-14T00:00:01Z", false}, {"yogiyo", "2026-12-14T00:00:02Z", false}};
    return st.putEnvelope(phone, env, at);
  }

  // A read; with a `failure`, one whose reviews were not read, tried again at `nextAt`.
  Status read(const std::string& phone, std::string platform, std::string savedAt, std::string link,
              std::string reason, std::vector<StoredReview> reviews, std::int64_t at, std::string failure = "",
              std::int64_t nextAt = 0) {
    ReadResult rr;
    rr.platform = std::move(platform);
    rr.savedAt = std::move(savedAt);
    rr.link = std::move(link);
    rr.reason = std::move(reason);
    rr.read = rr.link == "연동확인" && failure.empty();
    rr.reviews = std::move(reviews);
    rr.failure = std::move(failure);
    rr.nextAt = nextAt;
    return st.takeRead(phone, rr, at);
  }
};

StoredReview review(std::string id, int rating, std::string content, std::string author, bool partnerOnly = false) {
  StoredReview r;
  r.reviewId = std::move(id);
  r.rating = rating;
  r.content = std::move(content);
  r.author = std::move(author);
  r.createdAt = "2026-12-14";
  r.orderedMenu = "떡볶이, 순대";
  r.partnerOnly = partnerOnly;
  return r;
}

Status seed(const std::string& url) {
  auto db = openDb(url, 2);
  if (!db) return fail(db.error());
  Storage st(std::move(*db));
  ConsoleStore console(st.db());
  std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::system().now().time_since_epoch()).count();
  auto cheap = hashPassword("owner-password", {1u << 10, 8, 1});
  if (!cheap) return fail(cheap.error());
  Seeder s{st, now, *cheap};

  // Staff: passwords in the real cost, as the console checks them.
  auto staffHash = [](std::string_view pw) { return hashPassword(pw, PasswordCost{}); };
  auto admin = staffHash("admin-pass-1");
  if (!admin) return fail(admin.error());
  if (auto r = console.addAdmin("01090000001", "운영자", *admin, now - 48 * hour); !r) return r;
  struct M {
    const char* phone;
    const char* name;
    const char* password;
  };
  for (const M& m : {M{"01055556666", "김중간", "manager-a-pass"}, M{"01077778888", "이중간", "manager-b-pass"},
                     M{"01033334444", "박중간", "manager-c-pass"}, M{"01022223333", "최중간", ""}}) {
    if (auto r = st.addManager({m.phone, m.name, now - 24 * hour}); !r) return r;
    if (*m.password == 0) continue;
    auto h = staffHash(m.password);
    if (!h) return fail(h.error());
    if (auto r = console.setPassword(roleManager, m.phone, *h); !r) return r;
  }

  const std::string a = "01055556666", b = "01077778888";
  // Fifty-two older approved shops first, so that the list has a second page.
  for (int i = 0; i < 52; ++i) {
    std::string phone = fmt::format("010123410{:02d}", i);
    if (auto r = s.shop(phone, fmt::format("동네가게 {:02d}", i), a, now - 30 * hour + i * minute, wire::statusApproved); !r)
      return r;
  }
  // Under manager A.
  if (auto r = s.shop("01012340012", "문닫은집", a, now - 20 * hour, wire::statusStopped); !r) return r;
  if (auto r = s.shop("01012340013", "거절된집", a, now - 19 * hour, wire::statusRefused); !r) return r;
  if (auto r = s.shop("01012340011", "늦잠치킨", a, now - 18 * hour, wire::statusApproved); !r) return r;
  if (auto r = s.accounts("01012340011", now - 17 * hour); !r) return r;
  // One Baemin login with several shops: a shop read whole, one whose read failed, one the owner
  // left out, and one that an earlier listing held and the latest no longer does.
  {
    auto shopRead = [](std::string id, std::string name, bool read, std::string failure = "") {
      PlatformShopRead sh;
      sh.id = std::move(id);
      sh.name = std::move(name);
      sh.read = read;
      sh.rows = sh.listed = read ? 1 : 0;
      sh.failure = std::move(failure);
      return sh;
    };
    ReadResult rr;
    rr.platform = "baemin";
    rr.savedAt = "2026-12-14T00:00:01Z";
    rr.link = "연동확인";
    rr.read = true;
    rr.shops = {shopRead("14522306", "늦잠치킨 본점", true), shopRead("14522307", "늦잠족발", true)};
    if (auto r = st.takeRead("01012340011", rr, now - 11 * hour); !r) return r;
    StoredReview late = review("bm-late-1", 2, "치킨이 눅눅했어요", "야식왕");
    late.shopId = "14522306";
    rr.reviews = {late};
    rr.shops = {shopRead("14522306", "늦잠치킨 본점", true), shopRead("14522308", "새벽떡볶이", false, "network"),
                shopRead("14522309", "야식분식", false, "left-out")};
    if (auto r = st.takeRead("01012340011", rr, now - 10 * hour); !r) return r;
  }
  if (auto r = s.read("01012340011", "yogiyo", "2026-12-14T00:00:02Z", "연동확인", "", {}, now - 10 * hour,
                      "no-screen", now - 10 * hour + 20 * minute);
      !r)
    return r;
  if (auto r = s.shop("01012340014", "처음가게", a, now - 9 * hour, wire::statusApproved); !r) return r;
  if (auto r = s.accounts("01012340014", now - 8 * hour); !r) return r;

  if (auto r = s.shop("01012340010", "행복분식", a, now - 5 * hour, wire::statusApproved); !r) return r;
  if (auto r = s.accounts("01012340010", now - 4 * hour); !r) return r;
  if (auto r = s.read("01012340010", "baemin", "2026-12-14T00:00:01Z", "연동확인", "",
                      {review("bm-1", 2, "떡볶이가 다 식어서 왔어요. 실망입니다.", "배고픈곰"),
                       review("bm-2", 5, "양도 많고 맛있어요! 또 시킬게요", "단골손님"),
                       review("bm-3", 5, "사장님만 보세요: 포장이 조금 새었어요", "조용한손님", true),
                       review("bm-4", 4, "순대가 쫄깃해요", "순대러버")},
                      now - 70 * minute);
      !r)
    return r;
  if (auto r = s.read("01012340010", "yogiyo", "2026-12-14T00:00:02Z", "연동불가", "credentials", {}, now - 65 * minute); !r)
    return r;
  if (auto r = st.addComments("01012340010",
                              {{"baemin", "bm-1", "배고픈곰님, 음식이 식어서 도착해 정말 죄송합니다. 더 신경 쓰겠습니다.", {}},
                               {"baemin", "bm-2", "단골손님님, 맛있게 드셔 주셔서 감사합니다! 또 찾아 주세요.", {}},
                               {"baemin", "bm-3", "조용한손님님, 포장을 더 꼼꼼히 하겠습니다. 감사합니다.", {}}},
                              now - 60 * minute);
      !r)
    return fail(r.error());

  if (auto r = s.shop("01012340001", "새봄분식", a, now - 60 * minute, wire::statusWaiting); !r) return r;
  if (auto r = s.shop("01012340002", "한솥국밥", a, now - 30 * minute, wire::statusWaiting); !r) return r;
  if (auto r = s.shop("01012340003", "바다횟집", a, now - 10 * minute, wire::statusWaiting); !r) return r;

  // Under manager B.
  if (auto r = s.shop("01098760001", "비밀식당", b, now - 40 * minute, wire::statusWaiting); !r) return r;
  if (auto r = s.shop("01098760002", "남의가게", b, now - 3 * hour, wire::statusApproved); !r) return r;
  if (auto r = s.accounts("01098760002", now - 3 * hour); !r) return r;
  return s.read("01098760002", "baemin", "2026-12-14T00:00:01Z", "연동확인", "",
                {review("b-1", 1, "남의 가게 리뷰", "누군가")}, now - 2 * hour);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--db") {
    if (auto r = seed(args[1]); !r) {
      std::cerr << "console_seed: " << r.error().text() << '\n';
      return 1;
    }
    return 0;
  }
  if (args.size() == 1 && args[0] == "--postgres") {
    auto cluster = testing::PgCluster::start();
    if (!cluster) {
      std::cerr << "console_seed: " << cluster.error().text() << '\n';
      return 1;
    }
    auto url = (*cluster)->newDatabase();
    if (!url) {
      std::cerr << "console_seed: " << url.error().text() << '\n';
      return 1;
    }
    if (auto r = seed(*url); !r) {
      std::cerr << "console_seed: " << r.error().text() << '\n';
      return 1;
    }
    std::cout << "url=" << *url << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;  // the cluster goes with `cluster`
  }
  std::cerr << "usage: console_seed --db URL | console_seed --postgres\n";
  return 2;
}
