#include "store/store.h"

#include <map>

#include "core/files.h"
#include "core/text.h"
#include "platform/secret.h"
#include "store/disk.h"

namespace pelora::store {

namespace secret = platform::secret;

// The clock is kept by reference and must outlive the store.
Store::Store(std::filesystem::path dir, const Clock& clock) : dir_(std::move(dir)), clock_(clock) {}

std::shared_ptr<Store> Store::Open(std::filesystem::path dir, const Clock& clock) {
  return std::make_shared<Store>(std::move(dir), clock);
}

Status Store::writeAtomic(std::string_view name, std::string_view body) {
  return files::writeAtomic(dir_ / name, body);
}

// Without a file the status is empty, which is not the approved state, so SavePlatform refuses
// accounts until a profile is saved.
Result<PosProfile> Store::readProfile() {
  auto body = files::readFile(dir_ / profileFile);
  if (!body) {
    if (isError(body.error(), files::ErrNotExist)) return PosProfile{};
    return fail(body.error());
  }
  return json::decode<PosProfile>(*body);
}

Status Store::SaveProfile(const PosProfile& p) {
  std::string body = json::encodeIndented(p);
  std::lock_guard lock(mu_);
  return writeAtomic(profileFile, body);
}

Result<PosProfile> Store::Profile() {
  std::lock_guard lock(mu_);
  return readProfile();
}

// Both values are trimmed before the check, so blanks alone are refused.
Status Store::SaveRelayToken(std::string_view phone, std::string_view token) {
  std::string p = text::trim(phone);
  std::string t = text::trim(token);
  if (p.empty() || t.empty()) return fail(ErrNeedLogin);
  auto enc = secret::Protect(t);
  if (!enc) return fail(enc.error());
  std::string body = json::encodeIndented(relayTokenDisk{p, *enc});
  std::lock_guard lock(mu_);
  return writeAtomic(relayTokenFile, body);
}

// An empty string means no usable token for this phone; a token that is present but does not
// decrypt is an error.
Result<std::string> Store::RelayToken() {
  std::lock_guard lock(mu_);
  auto profile = readProfile();
  if (!profile) return fail(profile.error());
  auto body = files::readFile(dir_ / relayTokenFile);
  if (!body) {
    if (isError(body.error(), files::ErrNotExist)) return std::string();
    return fail(body.error());
  }
  // A damaged token file counts as no token; it is left as it is.
  auto disk = json::decode<relayTokenDisk>(*body);
  if (!disk) return std::string();
  // The empty test matters: with no profile saved, its blank phone would equal a blank phone in
  // the token file.
  if (disk->Phone.empty() || disk->Phone != profile->Phone) return std::string();
  if (disk->TokenEnc.empty()) return std::string();
  auto plain = secret::Open(disk->TokenEnc);
  if (!plain) return fail(plain.error());
  return text::trim(*plain);
}

Status Store::ClearRelayToken() {
  std::lock_guard lock(mu_);
  return files::removeFile(dir_ / relayTokenFile);
}

ReadPace Store::Pace(std::string_view phone) {
  ReadPace out;
  std::lock_guard lock(mu_);
  auto body = files::readFile(dir_ / readPaceFile);
  if (!body) return out;
  auto v = json::parse(*body);
  if (!v || !v->is_object()) return out;
  const json::Value* entry = json::find(*v, phone);
  if (!entry) return out;
  auto timeOf = [](const json::Value* t) -> std::optional<Time> {
    if (!t || !t->is_string()) return std::nullopt;
    auto parsed = timefmt::parse(t->get<std::string>());
    return parsed ? std::optional<Time>(*parsed) : std::nullopt;
  };
  if (entry->is_string()) {
    if (auto at = timeOf(entry)) out = {*at, {}, true};
    return out;
  }
  if (!entry->is_object()) return out;
  if (auto at = timeOf(json::find(*entry, "at"))) out.At = *at;
  if (const json::Value* visits = json::find(*entry, "visits"); visits && visits->is_array()) {
    for (const auto& item : *visits) {
      if (!item.is_object()) continue;
      auto at = timeOf(json::find(item, "at"));
      auto platform = json::textAt(item, "platform");
      if (!at || !platform) continue;
      const json::Value* failed = json::find(item, "failed");
      out.Visits.push_back({*platform, json::textAt(item, "savedAt").value_or(""), *at,
                            failed && failed->is_boolean() && failed->get<bool>()});
    }
  }
  return out;
}

Time Store::LastRead(std::string_view phone, Time now) {
  Time at = Pace(phone).At;
  return at > now ? Time{} : at;
}

Status Store::SavePace(std::string_view phone, const ReadPace& p) {
  json::Value entry = json::Value::object();
  entry["at"] = timefmt::isZero(p.At) ? std::string() : timefmt::local(p.At);
  json::Value visits = json::Value::array();
  for (const auto& v : p.Visits) {
    json::Value item = json::Value::object();
    item["platform"] = v.Platform;
    item["savedAt"] = v.SavedAt;
    item["at"] = timefmt::local(v.At);
    if (v.Failed) item["failed"] = true;
    visits.push_back(std::move(item));
  }
  entry["visits"] = std::move(visits);
  json::Value pace = json::Value::object();
  pace[std::string(phone)] = std::move(entry);
  std::lock_guard lock(mu_);
  return writeAtomic(readPaceFile, json::compact(pace));
}

Status Store::SaveUpdateLogin(const UpdateLogin& mark) {
  auto enc = secret::Protect(json::encodeCompact(mark));
  if (!enc) return fail(enc.error());
  std::lock_guard lock(mu_);
  return writeAtomic(updateLoginFile, *enc);
}

// Reads and removes the file under one hold of the lock, then decrypts after releasing it. Removal
// does not wait for decryption, so a mark that fails to open is not kept for another try.
std::optional<UpdateLogin> Store::TakeUpdateLogin() {
  // Declared outside the block so the result outlives the lock; the initial error is overwritten
  // by the read.
  Result<std::string> enc = fail("");
  {
    std::lock_guard lock(mu_);
    const auto path = dir_ / updateLoginFile;
    enc = files::readFile(path);
    (void)files::removeFile(path);
  }
  if (!enc) return std::nullopt;
  auto plain = secret::Open(text::trim(*enc));
  if (!plain) return std::nullopt;
  auto mark = json::decode<UpdateLogin>(*plain);
  if (!mark) return std::nullopt;
  return *mark;
}

}  // namespace pelora::store
