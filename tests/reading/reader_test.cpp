// The reader loop against the fake management server with a scripted shop read and a clock
// the tests move: when a turn reads, the pace file, the accounts handed over, what each
// result becomes (link state, alerts, sealed review envelope), the comments, the reading flag.
#include <atomic>

#include "control/fixture.h"

namespace pelora::control::testing {

namespace {

// A shop read that records its calls and answers what the test scripted.
struct FakeShopRead {
  // The arguments are kept as copies, because the directory, phone and account list come in as
  // references or views that are only good for the length of the call, while tests look at them
  // after the turn has ended.
  struct Call {
    std::filesystem::path dataDir;
    std::string phone;
    std::vector<reading::Account> accounts;
  };
  // Guards the call list and the scripted results, since the loop tests run the reader on a second
  // thread and poll count() from the test's own. Tests that call turn() directly read `calls`
  // without it once the turn has returned.
  std::mutex mu;
  std::vector<Call> calls;
  // What the read answers; without a script, every account handed over is visited and read.
  std::vector<reading::Result> results;
  std::function<void(const reading::Note&)> during;  // runs inside the read

  reading::ReadShop fn() {
    return [this](const std::filesystem::path& dir, std::string_view phone, const std::vector<reading::Account>& accounts,
                  const reading::Note& note) {
      if (during) during(note);
      std::lock_guard lock(mu);
      calls.push_back({dir, std::string(phone), accounts});
      if (!results.empty()) return results;
      std::vector<reading::Result> visited;
      for (const auto& a : accounts) {
        reading::Result r;
        r.Platform = a.Platform;
        r.SavedAt = a.SavedAt;
        r.Link = "연동확인";
        r.Read = true;
        visited.push_back(std::move(r));
      }
      return visited;
    };
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return calls.size();
  }
};

// CreatedAt and PartnerOnly are left at their defaults; a test that wants those fields in the
// envelope sets them afterwards.
reading::Review review(std::string id, int rating, std::string content) {
  reading::Review r;
  r.PlatformReviewID = std::move(id);
  r.Rating = rating;
  r.Content = std::move(content);
  r.Author = "손님";
  return r;
}

class ReaderTest : public ControlTest {
protected:
  void SetUp() override {
    ControlTest::SetUp();
    saveProfile("승인");
    ASSERT_TRUE(st->SaveRelayToken(shopPhone, "tok"));
    ASSERT_TRUE(st->SavePlatform("yogiyo", "yg-id", "yg-pw"));
    ASSERT_TRUE(st->SavePlatform("baemin", "bm-id", "bm-pw"));
    ASSERT_TRUE(st->SavePlatform("coupangeats", "ce-id", "ce-pw"));
    withShopRead(shop.fn());
  }
  // Restarts the server with this shop read (none for an empty one), logged in and reading;
  // `change` alters the other options.
  void withShopRead(reading::ReadShop read, const std::function<void(Server::Options&)>& change = {}) {
    restartWith([&](Server::Options& o) {
      o.readShop = std::move(read);
      if (change) change(o);
    });
    session().setLoggedIn(true);
    setFlag(true);
  }
  void setFlag(bool on, const std::string& phone = shopPhone) { reader().setReading(phone, on); }
  std::filesystem::path paceFile() const { return st->Dir() / "read-pace.json"; }
  std::string paceText() const {
    auto t = files::readFile(paceFile());
    return t ? *t : "<missing>";
  }
  std::string paceFor(Time t, const std::string& phone = shopPhone) const {
    return R"({")" + phone + R"(":")" + timefmt::local(t) + R"("})";
  }
  // The pace with every listed platform visited at `t`.
  std::string visitsFor(Time t, std::vector<std::string> platforms) {
    store::ReadPace p{t, {}, false};
    for (const auto& k : platforms) p.Visits.push_back({k, savedAt(k), t, false});
    EXPECT_TRUE(st->SavePace(shopPhone, p));
    return paceText();
  }
  std::string savedAt(std::string_view platform) {
    const auto listed = st->Accounts().value();
    for (const auto& a : listed)
      if (a.Platform == platform) return a.SavedAt;
    return "";
  }
  std::string shownLink(std::string_view platform) {
    const auto listed = st->Accounts().value();
    for (const auto& a : listed)
      if (a.Platform == platform) return a.Link;
    return "<none>";
  }
  void block(std::string_view platform, std::string_view reason) {
    store::LinkResult r;
    r.Phone = shopPhone;
    r.Platform = std::string(platform);
    r.SavedAt = savedAt(platform);
    r.Link = "연동불가";
    r.Reason = std::string(reason);
    ASSERT_TRUE(st->ApplyKeptLink(r).value_or(false));
  }
  std::string note() { return reader().note(); }
  void turn() { reader().turn(clock.now()); }

  FakeShopRead shop;
};

// ---- when a turn reads --------------------------------------------------------------------

TEST_F(ReaderTest, TurnsDoNothingUnlessEverythingIsReady) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  // Each entry spoils one condition and leaves the others good, so a turn that still reads points
  // to the check that did not hold.
  const std::vector<Case> cases = {
      {"not logged in", [this] { session().setLoggedIn(false); }},
      {"flag off", [this] { setFlag(false); }},
      {"flag without phone", [this] { setFlag(true, ""); }},
      {"flag for another phone", [this] { setFlag(true, "01055556666"); }},
      {"not approved", [this] { saveProfile("대기"); }},
      {"no token", [this] { ASSERT_TRUE(st->ClearRelayToken()); }},
      {"profile unreadable", [this] { ASSERT_TRUE(files::writeAtomic(st->Dir() / store::profileFile, "{")); }},
  };
  // A view that announces comments would make a ready turn ask for them.
  mgr.reply("relay-get", R"({"status":"ok","accounts":[],"alerts":[],"commentsTag":"new"})");
  ASSERT_TRUE(sync().pull(true));
  // Drops the pull's own request, so that the zero expected below covers the turn alone, comment
  // fetches included.
  mgr.clearRequests();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    EXPECT_FALSE(reader().ready());
    turn();
    EXPECT_EQ(shop.count(), 0u);
    EXPECT_EQ(paceText(), "<missing>");
    EXPECT_EQ(mgr.requests().size(), 0u);
    // Back to ready.
    session().setLoggedIn(true);
    // These lines run after every case and between them undo each of the spoils: the flag call
    // also restores the phone, and saving the profile overwrites the unreadable one.
    setFlag(true);
    saveProfile("승인");
    ASSERT_TRUE(st->SaveRelayToken(shopPhone, "tok"));
  }
  EXPECT_EQ(reader().ready(), shopPhone);
}

TEST_F(ReaderTest, PaceFileDecidesWhetherATurnReads) {
  // The accounts were saved three hours ago.
  clock.advance(3h);
  const Time now = clock.now();
  struct Case {
    const char* name;
    std::string pace;  // "" for no file
    bool reads;
  };
  const std::vector<Case> cases = {
      {"no file", "", true},
      // The older form: the start of the last pass alone.
      {"started 1h59m ago", paceFor(now - 2h + 1min), false},
      {"started just under 2h ago", paceFor(now - 2h + 1ns), false},
      {"started 2h ago", paceFor(now - 2h), true},
      {"started 3h ago, written in UTC", R"({"01012345678":")" + timefmt::utc(now - 3h) + R"("})", true},
      {"started in the future", paceFor(now + 1h), true},
      {"started centuries ago", R"({"01012345678":"1700-01-01T00:00:00Z"})", true},
      {"dated past what a time holds", R"({"01012345678":"2263-01-01T00:00:00Z"})", true},
      {"another phone only", paceFor(now - 1min, "01055556666"), true},
      {"damaged", "{\"01012345678\":", true},
      {"not a time", R"({"01012345678":"yesterday"})", true},
      {"a list", "[]", true},
      // The form with each account's visit.
      {"every account visited an hour ago", visitsFor(now - 1h, {"baemin", "coupangeats", "yogiyo"}), false},
      {"one account not visited yet", visitsFor(now - 1h, {"baemin", "yogiyo"}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pace.empty()) ASSERT_TRUE(files::removeFile(paceFile()));
    else ASSERT_TRUE(files::writeAtomic(paceFile(), c.pace));
    const std::size_t before = shop.count();
    turn();
    EXPECT_EQ(shop.count(), before + (c.reads ? 1 : 0));
    if (!c.reads) {
      EXPECT_EQ(paceText(), c.pace);
      continue;
    }
    // A pass rewrites the file with this phone's pace alone: the accounts it visited now,
    // the others as they were.
    const store::ReadPace pace = st->Pace(shopPhone);
    EXPECT_EQ(pace.At, now);
    EXPECT_FALSE(pace.Legacy);
    ASSERT_EQ(pace.Visits.size(), 3u);
    const auto& handed = shop.calls.back().accounts;
    EXPECT_EQ(handed.size(), std::string(c.name) == "one account not visited yet" ? 1u : 3u);
    for (const auto& v : pace.Visits) {
      const bool visited = std::ranges::any_of(handed, [&](const auto& a) { return a.Platform == v.Platform; });
      EXPECT_EQ(v.At, visited ? now : now - 1h) << v.Platform;
      EXPECT_EQ(v.SavedAt, savedAt(v.Platform));
      EXPECT_FALSE(v.Failed);
    }
  }
}

TEST_F(ReaderTest, AccountsSavedAfterAnEmptyPassAreReadAtOnce) {
  // An older agent counted a pass that found no account; the accounts came a minute later.
  ASSERT_TRUE(files::writeAtomic(paceFile(), paceFor(clock.now() - 1min)));
  turn();
  ASSERT_EQ(shop.count(), 1u);
  EXPECT_EQ(shop.calls[0].accounts.size(), 3u);

  // A pass that visits nothing is not counted: the account saved now is read at the next turn.
  shop.results = {};
  for (auto p : {"baemin", "coupangeats", "yogiyo"}) block(p, "credentials");
  clock.advance(3h);
  const std::string kept = paceText();
  turn();
  EXPECT_EQ(shop.count(), 1u);
  EXPECT_EQ(paceText(), kept);
  ASSERT_TRUE(st->SavePlatform("yogiyo", "yg-id", "yg-pw-2"));
  clock.advance(1min);
  turn();
  ASSERT_EQ(shop.count(), 2u);
  ASSERT_EQ(shop.calls[1].accounts.size(), 1u);
  EXPECT_EQ(shop.calls[1].accounts[0].Platform, "yogiyo");
}

TEST_F(ReaderTest, EachAccountKeepsItsOwnPace) {
  turn();  // "10:00": all three
  ASSERT_EQ(shop.count(), 1u);

  // "10:30": Coupang Eats corrected; only it is read, and it alone moves on.
  clock.advance(30min);
  ASSERT_TRUE(st->SavePlatform("coupangeats", "ce-id", "ce-pw-2"));
  turn();
  ASSERT_EQ(shop.count(), 2u);
  ASSERT_EQ(shop.calls[1].accounts.size(), 1u);
  EXPECT_EQ(shop.calls[1].accounts[0].Password, "ce-pw-2");

  // "12:00": Baemin and Yogiyo are due, Coupang Eats not before 12:30.
  clock.advance(90min);
  turn();
  ASSERT_EQ(shop.count(), 3u);
  std::vector<std::string> read;
  for (const auto& a : shop.calls[2].accounts) read.push_back(a.Platform);
  EXPECT_EQ(read, (std::vector<std::string>{"baemin", "yogiyo"}));
  EXPECT_EQ(reader().reading().Next, clock.now() + 30min);
}

TEST_F(ReaderTest, AnUnreadPlatformIsTriedAgainSooner) {
  reading::Result bm;
  bm.Platform = "baemin";
  bm.SavedAt = savedAt("baemin");
  bm.Link = "연동확인";
  bm.Failure = "no-screen";
  reading::Result ce = bm;
  ce.Platform = "coupangeats";
  ce.SavedAt = savedAt("coupangeats");
  ce.Read = true;
  ce.Failure = "";
  shop.results = {bm, ce};  // Yogiyo not reached: its earlier visit (none) stands
  const Time start = clock.now();
  turn();
  ASSERT_EQ(shop.count(), 1u);
  const store::ReadPace pace = st->Pace(shopPhone);
  ASSERT_EQ(pace.Visits.size(), 2u);
  EXPECT_EQ(pace.Visits[0], (store::PaceVisit{"baemin", savedAt("baemin"), start, true}));
  EXPECT_EQ(pace.Visits[1], (store::PaceVisit{"coupangeats", savedAt("coupangeats"), start, false}));

  // The envelope says why and when the next try comes.
  auto env = json::parse(mgr.requests("relay-reviews")[0].opened).value();
  EXPECT_EQ(env["failure"], "no-screen");
  EXPECT_EQ(env["nextAt"], timefmt::utc(start + 20min));
  EXPECT_FALSE(json::parse(mgr.requests("relay-reviews")[1].opened).value().contains("failure"));

  // Yogiyo was never visited: it stays due. Baemin comes back after twenty minutes.
  shop.results = {};
  clock.advance(1min);
  turn();
  ASSERT_EQ(shop.count(), 2u);
  ASSERT_EQ(shop.calls[1].accounts.size(), 1u);
  EXPECT_EQ(shop.calls[1].accounts[0].Platform, "yogiyo");
  clock.advance(19min);
  turn();
  ASSERT_EQ(shop.count(), 3u);
  ASSERT_EQ(shop.calls[2].accounts.size(), 1u);
  EXPECT_EQ(shop.calls[2].accounts[0].Platform, "baemin");
}

TEST_F(ReaderTest, AnAccountsShopsTravelInItsEnvelope) {
  reading::Result bm;
  bm.Platform = "baemin";
  bm.SavedAt = savedAt("baemin");
  bm.Link = "연동확인";
  bm.Read = true;
  bm.Partial = true;  // one shop failed: nothing beyond its list is to be taken as answered
  bm.Reviews = {review("r1", 2, "짜요")};
  bm.Reviews[0].PlatformShopID = "111";
  bm.Reviews[0].PlatformShopName = "치킨집";
  bm.Alerts = {{"baemin", 2, "손님", "low", "", "111", "치킨집"}};
  bm.Shops = {{"111", "치킨집", true, false, 1, 1, "", ""}, {"222", "분식집", false, false, 0, 0, "", "no-screen"}};
  // Every shop left out: visited as the owner wants, not a failure to try again soon.
  reading::Result ce;
  ce.Platform = "coupangeats";
  ce.SavedAt = savedAt("coupangeats");
  ce.Link = "연동확인";
  ce.Failure = "left-out";
  ce.Shops = {{"7001", "본점", false, false, 0, 0, "", "left-out"}};
  shop.results = {bm, ce};
  const Time start = clock.now();
  turn();

  auto sent = mgr.requests("relay-reviews");
  ASSERT_EQ(sent.size(), 2u);
  auto env = json::parse(sent[0].opened).value();
  EXPECT_EQ(env["read"], true);
  EXPECT_EQ(env["partial"], true);
  EXPECT_FALSE(env.contains("readTo"));
  EXPECT_EQ(env["reviews"][0]["platformShopId"], "111");
  EXPECT_EQ(env["reviews"][0]["platformShopName"], "치킨집");
  EXPECT_EQ(json::compact(env["shops"]),
            R"([{"platformShopId":"111","platformShopName":"치킨집","read":true,"rows":1,"listed":1},)"
            R"({"platformShopId":"222","platformShopName":"분식집","read":false,"failure":"no-screen"}])");
  env = json::parse(sent[1].opened).value();
  EXPECT_EQ(env["failure"], "left-out");
  EXPECT_EQ(env["nextAt"], timefmt::utc(start + 2h));
  const store::ReadPace pace = st->Pace(shopPhone);
  ASSERT_EQ(pace.Visits.size(), 2u);
  EXPECT_FALSE(pace.Visits[1].Failed);
}

TEST_F(ReaderTest, ReadNowTakesWhatItsPlatformsPaceAllows) {
  auto ask = [&](std::string_view platform = {}) {
    auto a = reader().readNow(platform);
    turn();
    return a;
  };
  auto first = ask();
  EXPECT_TRUE(first.Taken);
  EXPECT_EQ(first.Message, "지금 읽기 시작합니다.");
  ASSERT_EQ(shop.count(), 1u);

  // Pressed again at once: refused in words, with the time it is taken again.
  clock.advance(4min);
  auto again = ask();
  EXPECT_FALSE(again.Taken);
  EXPECT_EQ(again.Message, "방금 읽었습니다. 배달앱에 너무 자주 로그인하면 막힐 수 있어 " +
                               timefmt::local(clock.now() + 1min).substr(11, 5) + "부터 다시 읽을 수 있습니다.");
  EXPECT_EQ(shop.count(), 1u);

  // Yogiyo's own pace is five minutes, the owner sites' ten.
  clock.advance(1min);
  EXPECT_TRUE(ask().Taken);
  ASSERT_EQ(shop.count(), 2u);
  ASSERT_EQ(shop.calls[1].accounts.size(), 1u);
  EXPECT_EQ(shop.calls[1].accounts[0].Platform, "yogiyo");
  clock.advance(5min);
  EXPECT_TRUE(ask("baemin").Taken);
  ASSERT_EQ(shop.count(), 3u);
  ASSERT_EQ(shop.calls[2].accounts.size(), 1u);
  EXPECT_EQ(shop.calls[2].accounts[0].Platform, "baemin");

  // While a pass runs the ask waits for it; and with the management server reading, or no
  // account, it is refused.
  std::optional<reading::ReadNowAnswer> during;
  shop.during = [&](const reading::Note&) { during = reader().readNow(); };
  clock.advance(2h);
  turn();
  ASSERT_TRUE(during);
  EXPECT_TRUE(during->Taken);
  EXPECT_EQ(during->Message, "지금 읽는 중입니다. 끝나면 이어서 확인합니다.");
  shop.during = nullptr;
  setFlag(false);
  EXPECT_EQ(reader().readNow().Message, "관리자페이지에서 이 PC의 리뷰 읽기를 껐습니다. 이 PC에서는 읽지 않습니다.");
  setFlag(true);
  for (auto p : {"baemin", "coupangeats", "yogiyo"}) block(p, "locked");
  EXPECT_EQ(reader().readNow().Message, "읽을 배달앱 계정이 없습니다. 계정을 등록하거나 다시 입력하세요.");
}

TEST_F(ReaderTest, PassesAreTwoHoursApartAcrossARestart) {
  turn();  // "10:00"
  ASSERT_EQ(shop.count(), 1u);

  // Only the pace file carries the 10:00 start over to the new server, so a start kept in memory
  // alone would make this turn read again.
  clock.advance(1h);  // "11:00": a new process over the same data
  withShopRead(shop.fn());
  turn();
  EXPECT_EQ(shop.count(), 1u);

  // Now 11:59, one minute short of two hours since the pass; the next step lands on the limit
  // itself.
  clock.advance(59min);
  turn();
  EXPECT_EQ(shop.count(), 1u);
  clock.advance(1min);  // "12:00"
  turn();
  EXPECT_EQ(shop.count(), 2u);
}

// ---- what a pass hands over ---------------------------------------------------------------

TEST_F(ReaderTest, PassHandsThePlainAccountsInPlatformOrder) {
  turn();
  ASSERT_EQ(shop.count(), 1u);
  const auto& c = shop.calls[0];
  EXPECT_EQ(c.dataDir, st->Dir() / "reader");
  EXPECT_EQ(reader().dir(), st->Dir() / "reader");
  EXPECT_EQ(c.phone, shopPhone);
  // SetUp saves yogiyo first, so this order comes from the platforms and not from the order of
  // saving. The passwords are expected in plain text, as the shop read has to log in with them.
  const std::vector<reading::Account> want = {{"baemin", "bm-id", "bm-pw", savedAt("baemin")},
                                              {"coupangeats", "ce-id", "ce-pw", savedAt("coupangeats")},
                                              {"yogiyo", "yg-id", "yg-pw", savedAt("yogiyo")}};
  EXPECT_EQ(c.accounts, want);
}

TEST_F(ReaderTest, AccountsAwaitingReentryAreSkipped) {
  block("baemin", "credentials");
  turn();
  ASSERT_EQ(shop.count(), 1u);
  ASSERT_EQ(shop.calls[0].accounts.size(), 2u);
  EXPECT_EQ(shop.calls[0].accounts[0].Platform, "coupangeats");
  EXPECT_EQ(shop.calls[0].accounts[1].Platform, "yogiyo");

  // Saving the account again brings it back.
  ASSERT_TRUE(st->SavePlatform("baemin", "bm-id", "new-pw"));
  // The pass with two accounts used up the pace as usual, so the account saved again has to wait
  // for the next one.
  clock.advance(2h);
  turn();
  ASSERT_EQ(shop.count(), 2u);
  EXPECT_EQ(shop.calls[1].accounts[0].Password, "new-pw");
}

TEST_F(ReaderTest, EverythingAwaitingReentryReadsNothingAndCountsNothing) {
  for (auto p : {"baemin", "coupangeats", "yogiyo"}) block(p, "locked");
  turn();
  EXPECT_EQ(shop.count(), 0u);
  EXPECT_EQ(paceText(), "<missing>");
  EXPECT_EQ(mgr.count("relay-reviews"), 0u);
}

TEST_F(ReaderTest, FailedHandoffLeavesThePaceForTheNextTurn) {
  // With accounts that cannot be parsed the pass ends before the pace is written, so the next turn
  // may try again at once.
  ASSERT_TRUE(files::writeAtomic(st->Dir() / store::accountsFile, "{oops"));
  turn();
  EXPECT_EQ(shop.count(), 0u);
  EXPECT_EQ(paceText(), "<missing>");
  // The mark that work is under way has to be dropped on the failure path too.
  EXPECT_FALSE(server->Busy());

  // Accounts of another owner: nothing to hand over for this phone.
  ASSERT_TRUE(files::writeAtomic(st->Dir() / store::accountsFile, R"({"phone":"01055556666","accounts":{}})"));
  turn();
  EXPECT_EQ(shop.count(), 0u);
  EXPECT_EQ(paceText(), "<missing>");
}

TEST_F(ReaderTest, APassCountsAsWorkAndRunning) {
  // Both start at the opposite of what is expected, so the test fails if the hook never runs.
  std::atomic<bool> busy{false}, readyDuring{true};
  shop.during = [&](const reading::Note& note) {
    busy = server->Busy();
    readyDuring = reader().ready().has_value();  // no second pass while one runs
    // The spaces and line break around the text are there to show that the note is trimmed before
    // it is kept.
    note("  배민 리뷰 읽는 중 \n");
  };
  turn();
  ASSERT_EQ(shop.count(), 1u);
  EXPECT_TRUE(busy.load());
  EXPECT_FALSE(readyDuring.load());
  EXPECT_FALSE(server->Busy());
  EXPECT_EQ(note(), "배민 리뷰 읽는 중");
  // ready() is true again although the next pass is two hours off: it looks at login, flag,
  // profile, token and a running pass, but not at the pace.
  EXPECT_EQ(reader().ready(), shopPhone);
}

TEST_F(ReaderTest, WithoutAShopReadNothingIsReadOrCounted) {
  withShopRead(nullptr);
  turn();
  // The pace is left unwritten, which is why the turn further down can read without moving the
  // clock.
  EXPECT_EQ(paceText(), "<missing>");
  EXPECT_EQ(mgr.count("relay-reviews"), 0u);
  EXPECT_FALSE(server->Busy());

  // Once a shop read is there, the next turn reads.
  withShopRead(shop.fn());
  turn();
  EXPECT_EQ(shop.count(), 1u);
}

// ---- what each result becomes -------------------------------------------------------------

TEST_F(ReaderTest, ResultsApplyTheLinkShowAlertsAndSendSealedReviews) {
  // The board holds the server's alerts of two platforms.
  mgr.reply("relay-get", R"({"status":"ok","accounts":[],"alerts":[)"
                         R"({"platform":"baemin","rating":1,"author":"old","kind":"low"},)"
                         R"({"platform":"yogiyo","rating":2,"author":"yo","kind":"low"},)"
                         R"({"platform":"coupangeats","rating":3,"author":"ce","kind":"low"}]})");
  // Loads the board before the pass, so the findings have server alerts to be merged with.
  ASSERT_TRUE(sync().pull(true));

  reading::Result bm;
  bm.Platform = "baemin";
  bm.SavedAt = savedAt("baemin");
  bm.Link = "연동확인";
  bm.Read = true;
  bm.Reviews = {review("r1", 2, "별로 <짜요> & 식음"), review("r2", 5, "맛있어요")};
  // Only the second review gets these two fields, and only its entry in the envelope below has
  // them: unset ones are left out, not sent as null or false.
  bm.Reviews[1].PartnerOnly = true;
  bm.Reviews[1].CreatedAt = "2026-03-03";
  bm.Alerts = {{"baemin", 2, "손님", "low", ""}, {"baemin", 5, "손님", "partner", "2026-03-03"}};
  reading::Result ce;
  ce.Platform = "coupangeats";
  ce.SavedAt = savedAt("coupangeats");
  ce.Link = "연동불가";
  ce.Reason = "captcha";
  ce.Read = false;
  // Since Read is false, the server's own coupangeats alert ("ce") must stay on the board, while
  // the baemin one ("old") gives way to the new findings.
  ce.Alerts = {{"coupangeats", 1, "x", "low", ""}};  // not read: never shown
  shop.results = {bm, ce};

  turn();
  ASSERT_EQ(shop.count(), 1u);

  // Link states reached the stored accounts.
  EXPECT_EQ(shownLink("baemin"), "확인");
  EXPECT_EQ(shownLink("coupangeats"), "계정재입력");
  EXPECT_EQ(shownLink("yogiyo"), "연동대기");

  // One sealed envelope per result, in order.
  auto sent = mgr.requests("relay-reviews");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].field("platform"), "baemin");
  EXPECT_EQ(sent[0].field("phone"), shopPhone);
  EXPECT_EQ(sent[0].field("token"), "tok");
  ASSERT_EQ(sent[0].openError, "");
  EXPECT_EQ(sent[0].opened,
            R"({"v":1,"phone":"01012345678","platform":"baemin","at":")" + timefmt::utc(clock.now()) +
                R"(","savedAt":")" + bm.SavedAt +
                R"(","link":"연동확인","reason":"","read":true,"reviews":[)"
                R"({"platformReviewId":"r1","rating":2,"content":"별로 \u003c짜요\u003e \u0026 식음","author":"손님"},)"
                R"({"platformReviewId":"r2","rating":5,"content":"맛있어요","author":"손님","createdAt":"2026-03-03","partnerOnly":true}]})");
  EXPECT_EQ(sent[1].field("platform"), "coupangeats");
  auto env = json::parse(sent[1].opened).value();
  EXPECT_EQ(env["link"], "연동불가");
  EXPECT_EQ(env["reason"], "captcha");
  EXPECT_EQ(env["read"], false);
  // A result without reviews sends an empty list, not null.
  EXPECT_EQ(env["reviews"], json::Value::array());
  EXPECT_EQ(env["savedAt"], ce.SavedAt);

  // The board now shows this PC's Baemin findings after the other platforms' alerts.
  auto r = get("/api/alerts");
  ASSERT_EQ(r.status, 200);
  // Of the server's three alerts the baemin one is dropped and the other two keep their order; the
  // two new baemin findings follow.
  EXPECT_EQ(r.body, R"({"alerts":[)"
                    R"({"platform":"yogiyo","rating":2,"author":"yo","kind":"low"},)"
                    R"({"platform":"coupangeats","rating":3,"author":"ce","kind":"low"},)"
                    R"({"platform":"baemin","rating":2,"author":"손님","kind":"low"},)"
                    R"({"platform":"baemin","rating":5,"author":"손님","kind":"partner","createdAt":"2026-03-03"}],"status":"ok"})");
  EXPECT_EQ(mgr.count("relay-get"), 1u);  // from the cache
}

TEST_F(ReaderTest, ResultForAnOlderSaveDoesNotChangeTheAccount) {
  reading::Result old;
  old.Platform = "baemin";
  // Differs from the SavedAt in the store, so the refusal belongs to credentials that have since
  // been replaced and must not block the new ones.
  old.SavedAt = "2020-01-01T00:00:00Z";
  old.Link = "연동불가";
  old.Reason = "credentials";
  shop.results = {old};
  turn();
  EXPECT_EQ(shownLink("baemin"), "연동대기");
  EXPECT_EQ(mgr.count("relay-reviews"), 1u);  // still told to the server, which judges by savedAt
}

TEST_F(ReaderTest, FailedSendsLeaveANote) {
  reading::Result ce;
  ce.Platform = "coupangeats";
  ce.SavedAt = savedAt("coupangeats");
  ce.Link = "연동확인";
  ce.Read = true;
  shop.results = {ce};
  struct Case {
    const char* name;
    std::function<void()> setup;
  };
  const std::vector<Case> cases = {
      {"server down",
       [this] {
         // Nothing is expected to listen on port 1 of this machine, so the connection itself
         // fails.
         withShopRead(shop.fn(), [](Server::Options& o) { o.managementURL = "http://127.0.0.1:1/manager/api.php"; });
       }},
      {"not JSON",
       [this] { mgr.reply("relay-reviews", ManagerReply{200, "oops", "text/plain", {}, {}}); }},
      {"HTTP error", [this] { mgr.reply("relay-reviews", R"({"status":"error"})", 502); }},
      {"refused", [this] { mgr.reply("relay-reviews", R"({"status":"error","message":"거절"})"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mgr.resetReplies();
    // Must come before setup(): the "server down" case restarts once more with its own address,
    // and this restart gives the next case the normal one back.
    withShopRead(shop.fn());
    c.setup();
    // The previous case's pass has just written the pace file, so without this step the next turn
    // would not read or send.
    clock.advance(2h);
    turn();
    EXPECT_EQ(note(), "쿠팡이츠 리뷰 전송 실패, 다음 읽기에서 다시 보냄");
  }
}

TEST_F(ReaderTest, TokenRefusalsOfReviewSendsCount) {
  reading::Result yg;
  yg.Platform = "yogiyo";
  yg.SavedAt = savedAt("yogiyo");
  yg.Link = "연동확인";
  shop.results = {yg};
  const std::string refusal = R"({"status":"error","message":"중간문 인증이 맞지 않습니다."})";
  mgr.reply("relay-reviews", refusal);
  turn();  // refused; the status view pulled after it is accepted and starts the count over
  EXPECT_EQ(note(), "요기요 리뷰 전송 실패, 다음 읽기에서 다시 보냄");
  // Two more reads while the view is fresh (nothing else asks the server): their refusals,
  // 31 s apart, drop the token.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(token(), "tok") << "one refusal alone keeps the token";
    clock.advance(31s);
    ASSERT_TRUE(files::writeAtomic(paceFile(), paceFor(clock.now() - 2h)));
    turn();
  }
  EXPECT_EQ(token(), "");

  // A new token and an accepted send start the count over.
  ASSERT_TRUE(st->SaveRelayToken(shopPhone, "tok2"));
  sync().refused(relay::ErrAuth);
  mgr.resetReplies();
  clock.advance(2h);
  turn();
  EXPECT_EQ(mgr.last("relay-reviews").field("token"), "tok2");
  mgr.reply("relay-reviews", R"({"status":"error","message":"중간문 인증이 맞지 않습니다."})");
  clock.advance(2h);
  turn();
  EXPECT_EQ(token(), "tok2");  // only one refusal counted since the accepted send
}

TEST_F(ReaderTest, EnvelopesThatCannotBeSealedOrSentAreDroppedQuietly) {
  reading::Result bm;
  bm.Platform = "baemin";
  bm.SavedAt = savedAt("baemin");
  bm.Link = "연동확인";
  shop.results = {bm};
  withShopRead(shop.fn(), [](Server::Options& o) { o.adminKey = ""; });
  turn();
  EXPECT_EQ(mgr.count("relay-reviews"), 0u);
  // A dropped envelope leaves no note, unlike a send that was tried and failed.
  EXPECT_EQ(note(), "");
  EXPECT_EQ(shownLink("baemin"), "확인");  // the link state is applied first
}

// ---- comments -----------------------------------------------------------------------------

TEST_F(ReaderTest, CommentsAreFetchedWhenTheViewAnnouncesNewOnes) {
  ASSERT_TRUE(files::writeAtomic(paceFile(), paceFor(clock.now())));  // no pass in these turns
  mgr.reply("relay-comments",
            R"({"status":"ok","commentsTag":"t1","comments":[{"platform":"baemin","platformReviewId":"r1","sentence":"감사합니다"}]})");

  // A view without a tag never asks.
  turn();
  EXPECT_EQ(mgr.count("relay-comments"), 0u);

  mgr.reply("relay-get", R"({"status":"ok","accounts":[],"alerts":[],"commentsTag":"t1"})");
  ASSERT_TRUE(sync().pull(true));
  turn();
  ASSERT_EQ(mgr.count("relay-comments"), 1u);
  EXPECT_EQ(mgr.last("relay-comments").field("token"), "tok");
  {
    const auto got = reader().comments();
    EXPECT_EQ(got.CommentsTag, "t1");
    ASSERT_EQ(got.Comments.size(), 1u);
    EXPECT_EQ(got.Comments[0].Sentence, "감사합니다");
  }
  turn();
  EXPECT_EQ(mgr.count("relay-comments"), 1u);  // same tag: nothing new

  // A failed fetch is tried again on the next turn.
  mgr.reply("relay-get", R"({"status":"ok","accounts":[],"alerts":[],"commentsTag":"t2"})");
  ASSERT_TRUE(sync().pull(true));
  mgr.reply("relay-comments", R"({"status":"ok","commentsTag":"t2","comments":[{"id":"leak"}]})");
  turn();
  EXPECT_EQ(mgr.count("relay-comments"), 2u);
  EXPECT_EQ(reader().comments().CommentsTag, "t1");
  mgr.reply("relay-comments", R"({"status":"ok","commentsTag":"t2","comments":[]})");
  turn();
  EXPECT_EQ(mgr.count("relay-comments"), 3u);
  EXPECT_EQ(reader().comments().CommentsTag, "t2");
  EXPECT_TRUE(reader().comments().Comments.empty());

  // With no page asking for the session, a view gone stale is pulled by the reader's turn,
  // and the comments it announces are fetched.
  mgr.reply("relay-get", R"({"status":"ok","accounts":[],"alerts":[],"commentsTag":"t3"})");
  mgr.reply("relay-comments",
            R"({"status":"ok","commentsTag":"t3","comments":[{"platform":"yogiyo","platformReviewId":"y9","sentence":"또 오세요"}]})");
  clock.advance(relayIdle - 1s);
  ASSERT_TRUE(files::writeAtomic(paceFile(), paceFor(clock.now())));
  turn();
  EXPECT_EQ(reader().comments().CommentsTag, "t2") << "a fresh view is not asked again";
  clock.advance(2s);
  turn();
  EXPECT_EQ(reader().comments().CommentsTag, "t3");
  ASSERT_EQ(reader().comments().Comments.size(), 1u);
  EXPECT_EQ(reader().comments().Comments[0].Sentence, "또 오세요");
}

// ---- the reading flag ---------------------------------------------------------------------

TEST_F(ReaderTest, EachChangeOfTheFlagStartsOnePush) {
  // SetUp turned the flag on for this phone; clearing both makes the first status answer below a
  // real change.
  setFlag(false, "");
  // The flag comes with the status answer.
  auto status = [&](bool reads) {
    mgr.reply("pos-status", std::string(R"({"status":"ok","posStatus":"승인","posRead":)") + (reads ? "true" : "false") + "}");
    // Moves far enough that the next session request asks for the status again, which the count of
    // two below confirms.
    clock.advance(301s);
    ASSERT_EQ(get("/api/session").text("mode"), "ready");
    // The push runs in the background, so the counts are settled only after this wait.
    session().waitBackground();
  };
  status(true);
  status(true);
  ASSERT_EQ(mgr.count("pos-status"), 2u);
  // Two answers with the flag on give one push, since the second changes nothing.
  ASSERT_EQ(mgr.count("relay-put"), 1u);
  auto env = json::parse(mgr.last("relay-put").opened).value();
  EXPECT_EQ(env["accounts"][0]["id"], "");  // this PC reads: no credentials go out
  EXPECT_TRUE(reader().readsOwn(shopPhone));
  // The flag alone is not enough: it holds only for the phone it was set with.
  EXPECT_FALSE(reader().readsOwn("01055556666"));

  status(false);
  ASSERT_EQ(mgr.count("relay-put"), 2u);
  env = json::parse(mgr.last("relay-put").opened).value();
  // Once this PC no longer reads, the push carries the credentials again.
  EXPECT_EQ(env["accounts"][0]["id"], "bm-id");
  EXPECT_FALSE(reader().readsOwn(shopPhone));

  // Another phone is a change as well, even with the flag off.
  EXPECT_TRUE(reader().setReading("01055556666", false));
  // setReading tells whether the pair of phone and flag changed, so repeating the same pair gives
  // false.
  EXPECT_FALSE(reader().setReading("01055556666", false));
}

// ---- the loop and its end -----------------------------------------------------------------

TEST_F(ReaderTest, LoopTurnsEveryTickUntilItsContextEnds) {
  // The tick runs in real time while the two-hour pace follows the fake clock, so many turns pass
  // with the pace standing still.
  withShopRead(shop.fn(), [](Server::Options& o) { o.readTick = 20ms; });
  auto ctx = Context::background().withCancel();
  std::thread loop([&] { reader().run(ctx); });
  // Waits up to 500 × 20 ms, that is ten seconds, but goes on as soon as the first pass is seen,
  // so a slow machine does not fail the test.
  for (int i = 0; i < 500 && shop.count() == 0; ++i) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(100ms);  // several more turns
  ctx.cancel();
  loop.join();
  EXPECT_EQ(shop.count(), 1u);  // the clock did not move: one pass, later turns only wait
}

TEST_F(ReaderTest, TheFlagTurningOnAndASavedAccountWakeTheLoop) {
  withShopRead(shop.fn(), [](Server::Options& o) { o.readTick = 1h; });
  auto ctx = Context::background().withCancel();
  std::jthread loop([&] { reader().run(ctx); });
  struct End {
    Context& ctx;
    ~End() { ctx.cancel(); }
  } end{ctx};
  auto waitFor = [&](std::size_t n) {
    for (int i = 0; i < 250 && shop.count() < n; ++i) std::this_thread::sleep_for(20ms);
  };
  // The flag came on before the loop began: its first turn comes at once, not after the tick.
  waitFor(1);
  EXPECT_EQ(shop.count(), 1u);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(shop.count(), 1u) << "nothing more is due within the hour";

  // A corrected password is read at once, that account alone.
  clock.advance(1min);
  ASSERT_EQ(post("/api/platform-accounts", R"({"platform":"coupangeats","id":"ce-id","password":"ce-pw-3"})").status, 200);
  waitFor(2);
  ASSERT_EQ(shop.count(), 2u);
  ASSERT_EQ(shop.calls[1].accounts.size(), 1u);
  EXPECT_EQ(shop.calls[1].accounts[0].Password, "ce-pw-3");
}

TEST_F(ReaderTest, StopReaderClosesTheShopReadsBrowser) {
  reader().stop();  // nothing to close yet
  std::vector<std::filesystem::path> closed;
  withShopRead(shop.fn(), [&](Server::Options& o) {
    o.closeShopRead = [&](const std::filesystem::path& dir) { closed.push_back(dir); };
  });
  reader().stop();
  ASSERT_EQ(closed.size(), 1u);
  // The closer gets the same directory that was handed to the shop read, which tells it whose
  // browser to close.
  EXPECT_EQ(closed[0], st->Dir() / "reader");
}

}  // namespace
}  // namespace pelora::control::testing
