// The reader loop: while the management server says that this PC reads the shop's reviews, a
// turn every minute reads the linked platform accounts at most once every two hours, applies
// each platform's link outcome, shows its alerts, sends its reviews sealed, and fetches the
// generated comments whenever the status view announces new ones.
#include <algorithm>
#include <map>

#include "control/server.h"
#include "core/files.h"
#include "core/platforms.h"
#include "core/text.h"
#include "relay/envelope.h"

namespace pelora::control {
namespace {

constexpr std::string_view MsgSendFailed = " 리뷰 전송 실패, 다음 읽기에서 다시 보냄";
constexpr std::string_view shownReenter = "계정재입력";

}  // namespace

// ---- the loop -----------------------------------------------------------------------------

void Server::RunReader(const Context& ctx) {
  while (ctx.sleepFor(std::chrono::duration_cast<Context::clock::duration>(readTickEvery))) readerTurn(now());
}

void Server::StopReader() {
  if (stopShopRead) stopShopRead(readDir());
}

void Server::readerTurn(Time t) {
  auto phone = readerReady();
  if (!phone) return;
  // Compared this way round so that a pace dated centuries back cannot overflow the difference.
  if (lastRead(*phone) <= t - readEvery) readOnce(*phone, t);
  refreshComments(*phone);
}

std::optional<std::string> Server::readerReady() {
  if (!loggedIn.load()) return std::nullopt;
  std::string phone;
  {
    std::lock_guard lock(reader.mu);
    if (!reader.on || reader.running || reader.phone.empty()) return std::nullopt;
    phone = reader.phone;
  }
  auto prof = st->Profile();
  if (!prof || prof->Phone != phone || prof->Status != store::approvedStatus) return std::nullopt;
  auto token = st->RelayToken();
  if (!token || token->empty()) return std::nullopt;
  return phone;
}

void Server::readOnce(std::string_view phone, Time t) {
  {
    std::lock_guard lock(reader.mu);
    reader.running = true;
  }
  struct finish {
    Server* s;
    ~finish() {
      std::lock_guard lock(s->reader.mu);
      s->reader.running = false;
    }
  } finishOnExit{this};
  Work busy(*this);

  auto handoff = st->Handoff();
  if (!handoff || handoff->Phone != phone) return;

  // Accounts the platform refused before wait until the owner saves them again.
  std::vector<std::string> skipped;
  if (auto listed = st->Accounts()) {
    for (const auto& a : *listed)
      if (a.Link == shownReenter) skipped.push_back(a.Platform);
  }
  std::vector<reading::Account> accounts;
  for (const auto& a : handoff->Accounts) {
    if (std::find(skipped.begin(), skipped.end(), a.Platform) != skipped.end()) continue;
    accounts.push_back({a.Platform, a.ID, a.Password, a.SavedAt});
  }

  // Without a shop read in this build there is no pass to count: the pace is left for the
  // first pass of a build that has one.
  if (!readShop) return;
  saveLastRead(phone, t);  // a pass counts from its start, even when nothing is left to read
  if (accounts.empty()) return;

  auto results = readShop(readDir(), phone, accounts, [this](std::string_view line) { noteRead(line); });
  for (const auto& r : results) sendRead(phone, r);
}

void Server::sendRead(std::string_view phone, const reading::Result& r) {
  (void)st->ApplyKeptLink(
      {.Phone = std::string(phone), .Platform = r.Platform, .SavedAt = r.SavedAt, .Link = r.Link, .Reason = r.Reason});

  if (r.Read) showReadAlerts(r.Platform, r.Alerts);

  relay::ReadEnvelope e;
  e.V = 1;
  e.Phone = std::string(phone);
  e.Platform = r.Platform;
  e.At = timefmt::utc(now());
  e.SavedAt = r.SavedAt;
  e.Link = r.Link;
  e.Reason = r.Reason;
  e.Read = r.Read;
  e.Reviews = r.Reviews;
  auto sealed = relay::Seal(adminKey, phone, json::encodeCompact(e));
  if (!sealed) return;
  auto token = st->RelayToken();
  if (!token || token->empty()) return;

  if (auto sent = relay.Reviews(phone, *token, r.Platform, *sealed); !sent) {
    relayRefused(sent.error());
    noteRead(platforms::label(r.Platform) + std::string(MsgSendFailed));
    return;
  }
  authFail.reset();
}

void Server::showReadAlerts(std::string_view platform, const std::vector<relay::Alert>& alerts) {
  std::lock_guard lock(sync.mu);
  std::vector<relay::Alert> next;
  for (const auto& a : sync.view.Alerts)
    if (a.Platform != platform) next.push_back(a);
  next.insert(next.end(), alerts.begin(), alerts.end());
  sync.view.Alerts = std::move(next);
}

void Server::refreshComments(std::string_view phone) {
  std::string announced;
  {
    std::lock_guard lock(sync.mu);
    announced = sync.view.CommentsTag;
  }
  {
    std::lock_guard lock(reader.mu);
    if (announced == reader.commentsTag) return;
  }
  auto token = st->RelayToken();
  if (!token || token->empty()) return;
  auto got = relay.Comments(phone, *token);
  if (!got) {
    relayRefused(got.error());
    return;
  }
  std::lock_guard lock(reader.mu);
  reader.commentsTag = got->CommentsTag;
  reader.comments = std::move(got->Comments);
}

void Server::noteRead(std::string_view line) {
  std::lock_guard lock(reader.mu);
  reader.note = text::trim(line);
}

// ---- the pace file ------------------------------------------------------------------------

Time Server::lastRead(std::string_view phone) {
  auto body = files::readFile(st->Dir() / readPaceFile);
  if (!body) return Time{};
  auto v = json::parse(*body);
  if (!v || !v->is_object()) return Time{};
  std::map<std::string, Time> pace;
  if (!json::fromJson(*v, pace)) return Time{};
  auto it = pace.find(std::string(phone));
  if (it == pace.end() || it->second > now()) return Time{};
  return it->second;
}

void Server::saveLastRead(std::string_view phone, Time at) {
  json::Value pace = json::Value::object();
  pace[std::string(phone)] = timefmt::local(at);
  (void)files::writeAtomic(st->Dir() / readPaceFile, json::compact(pace));
}

std::filesystem::path Server::readDir() const { return st->Dir() / readerDirName; }

// ---- the reading flag ---------------------------------------------------------------------

void Server::setPosRead(std::string_view phone, bool on) {
  bool changed = false;
  {
    std::lock_guard lock(reader.mu);
    changed = reader.on != on || reader.phone != phone;
    reader.on = on;
    reader.phone = std::string(phone);
  }
  if (changed) background.start([this] { (void)syncRelay(); });
}

}  // namespace pelora::control
