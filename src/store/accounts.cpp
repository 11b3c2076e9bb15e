// Platform accounts: "platform-accounts.json".
#include "core/files.h"
#include "core/platforms.h"
#include "core/text.h"
#include "platform/secret.h"
#include "store/disk.h"
#include "store/store.h"

namespace pelora::store {

namespace secret = platform::secret;

// The returned text is the row key in the accounts file, so " Baemin " and "baemin" reach the same
// row when saving, deleting or applying a link result.
std::optional<std::string> normalizePlatform(std::string_view name) {
  std::string key = text::toLower(text::trim(name));
  if (!platforms::isKey(key)) return std::nullopt;
  return key;
}

// Changes only what is shown; the stored word stays as it is. An empty state has to count as
// waiting because an empty link is left out of the file and reads back empty.
std::string displayLink(std::string_view stored) {
  if (stored.empty() || stored == wire::linkWaiting) return std::string(wire::linkWaiting);
  if (stored == wire::linkBlocked) return "계정재입력";
  if (stored == wire::linkOK || stored == "연동완료") return "확인";
  return std::string(stored);
}

// Needs mu_ held. A missing file gives an empty record, so the first save has something to add its
// row to. Any other failure is passed on, which keeps callers from writing an empty record over
// rows they could not read.
Result<accountFile> Store::readAccounts() {
  auto body = files::readFile(dir_ / accountsFile);
  if (!body) {
    if (isError(body.error(), files::ErrNotExist)) return accountFile{};
    return fail(body.error());
  }
  // A missing or null "accounts" leaves the map empty.
  return json::decode<accountFile>(*body);
}

// Replaces the whole file, so `f` must come from readAccounts under the same hold of mu_; a record
// read earlier would undo changes made in between.
Status Store::writeAccounts(const accountFile& f) {
  return writeAtomic(accountsFile, json::encodeIndented(f));
}

// Checks and encrypts the input first, then takes the lock to read profile and file, replace one
// row and write everything back. A failure before that write leaves the stored accounts untouched.
Status Store::SavePlatform(std::string_view platform, std::string_view id, std::string_view password) {
  auto key = normalizePlatform(platform);
  if (!key) return fail(ErrBadPlatform);
  std::string plainID = text::trim(id);
  std::string plainPassword = text::trim(password);
  if (plainID.empty() || plainPassword.empty()) return fail(ErrNeedLogin);
  // Counts code points, not bytes: an ID of 100 Hangul syllables is 300 bytes in UTF-8 and still
  // passes.
  if (text::codePoints(plainID) > maxIDLength || text::codePoints(plainPassword) > maxPasswordLength)
    return fail(ErrTooLong);
  auto idEnc = secret::Protect(plainID);
  if (!idEnc) return fail(idEnc.error());
  auto passwordEnc = secret::Protect(plainPassword);
  if (!passwordEnc) return fail(passwordEnc.error());

  std::lock_guard lock(mu_);
  auto profile = readProfile();
  if (!profile) return fail(profile.error());
  // Tested on the profile read under this lock, so SaveProfile cannot change the approval between
  // the test and the write.
  if (profile->Status != wire::statusApproved) return fail(ErrNeedAuth);
  auto file = readAccounts();
  if (!file) return fail(file.error());

  // Starts from a blank row instead of editing the old one, so the reason and send ID of an
  // earlier link result do not carry over to the new credentials.
  accountDisk row;
  row.IDEnc = std::move(*idEnc);
  row.PasswordEnc = std::move(*passwordEnc);
  row.Encrypted = true;
  // Doubles as the version of the row: ApplyKeptLink compares it as text with the time a result
  // carries.
  row.SavedAt = timefmt::utc(clock_.now());
  row.Link = wire::linkWaiting;
  // Rows of another owner are dropped: the file becomes the current owner's.
  if (!file->Phone.empty() && file->Phone != profile->Phone) file->Accounts.clear();
  file->Accounts[*key] = std::move(row);
  file->Phone = profile->Phone;
  return writeAccounts(*file);
}

// Deleting a platform that has no row is not an error; the file is written all the same.
Status Store::DeletePlatform(std::string_view platform) {
  auto key = normalizePlatform(platform);
  if (!key) return fail(ErrBadPlatform);
  std::lock_guard lock(mu_);
  auto file = readAccounts();
  if (!file) return fail(file.error());
  file->Accounts.erase(*key);
  return writeAccounts(*file);
}

// Lists rows in the order of platforms::order, not in the map's key order. The password is only
// tested for presence and never decrypted here. One ID that does not decrypt fails the whole call,
// not just its row.
Result<std::vector<Account>> Store::Accounts() {
  std::lock_guard lock(mu_);
  auto file = readAccounts();
  if (!file) return fail(file.error());
  auto profile = readProfile();
  if (!profile) return fail(profile.error());
  std::vector<Account> out;
  // Accounts saved under another phone give an empty list, not an error.
  if (!file->Phone.empty() && file->Phone != profile->Phone) return out;
  for (std::string_view key : platforms::order) {
    auto it = file->Accounts.find(std::string(key));
    if (it == file->Accounts.end() || !it->second.Encrypted) continue;
    const accountDisk& row = it->second;
    auto id = secret::Open(row.IDEnc);
    if (!id) return fail(id.error());
    if (row.PasswordEnc.empty()) return fail("password missing");
    std::string shown = displayLink(row.Link);
    out.push_back(Account{std::string(key), std::move(*id), true, row.SavedAt, shown, row.Reason, shown});
  }
  return out;
}

Result<pelora::store::Handoff> Store::Handoff() {
  std::lock_guard lock(mu_);
  auto profile = readProfile();
  if (!profile) return fail(profile.error());
  auto file = readAccounts();
  if (!file) return fail(file.error());
  pelora::store::Handoff out;
  if (profile->Phone.empty() || (!file->Phone.empty() && file->Phone != profile->Phone)) return out;

  // Rows saved without a time (older files) get one now, so that link results obtained with
  // them can be matched to this version of the account.
  bool stamped = false;
  std::string now = timefmt::utc(clock_.now());
  for (std::string_view key : platforms::order) {
    auto it = file->Accounts.find(std::string(key));
    if (it == file->Accounts.end()) continue;
    accountDisk& row = it->second;
    if (!row.Encrypted || row.PasswordEnc.empty() || !row.SavedAt.empty()) continue;
    row.SavedAt = now;
    if (row.Link.empty()) row.Link = wire::linkWaiting;
    stamped = true;
  }
  if (stamped)
    if (auto w = writeAccounts(*file); !w) return fail(w.error());

  out.Phone = profile->Phone;
  out.ShopName = profile->ShopName;
  ShopChoice leftOut = shopChoiceOf(readShopChoice(), profile->Phone);
  for (std::string_view key : platforms::order) {
    auto it = file->Accounts.find(std::string(key));
    if (it == file->Accounts.end()) continue;
    const accountDisk& row = it->second;
    if (!row.Encrypted || row.SavedAt.empty()) continue;
    auto id = secret::Open(row.IDEnc);
    if (!id) return fail(id.error());
    auto password = secret::Open(row.PasswordEnc);
    if (!password) return fail(password.error());
    auto shops = leftOut.find(std::string(key));
    out.Accounts.push_back(HandoffAccount{std::string(key), std::move(*id), std::move(*password), row.SavedAt,
                                          shops == leftOut.end() ? std::vector<std::string>{} : shops->second});
  }
  return out;
}

// False means the result was dropped and the file left alone; an error means the check or the
// write itself failed.
Result<bool> Store::ApplyKeptLink(const LinkResult& r) {
  auto key = normalizePlatform(r.Platform);
  if (!key) return fail(ErrBadPlatform);
  // A result that carries credentials, or an unknown state, is never applied.
  if (!r.ID.empty() || !r.Password.empty() || !wire::linkPairOK(r.Link, r.Reason)) return false;

  std::lock_guard lock(mu_);
  auto profile = readProfile();
  if (!profile) return fail(profile.error());
  if (!profile->Phone.empty() && profile->Phone != r.Phone) return false;
  auto file = readAccounts();
  if (!file) return fail(file.error());
  auto it = file->Accounts.find(*key);
  // A result obtained with an account that has since been saved again is dropped.
  if (it == file->Accounts.end() || it->second.SavedAt.empty() || it->second.SavedAt != r.SavedAt) return false;
  accountDisk& row = it->second;
  // Going back to waiting also removes the reason left by an earlier result.
  if (r.Link == wire::linkWaiting) {
    row.Link = wire::linkWaiting;
    row.Reason.clear();
  } else {
    row.Link = r.Link;
    row.Reason = r.Reason;
  }
  // SavedAt stays unchanged, so a later result for the same saved account can still be applied.
  row.SendID = r.SendID;
  if (auto w = writeAccounts(*file); !w) return fail(w.error());
  return true;
}

}  // namespace pelora::store
