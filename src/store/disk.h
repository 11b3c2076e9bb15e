#pragma once
// On-disk records of the store that no caller sees.
#include <map>
#include <string>

#include "core/json.h"

namespace pelora::store {

// "relay-token.json"
struct relayTokenDisk {
  std::string Phone;
  std::string TokenEnc;
};
constexpr auto jsonFields(const relayTokenDisk*) {
  return std::make_tuple(json::field("phone", &relayTokenDisk::Phone),
                         json::field("tokenEnc", &relayTokenDisk::TokenEnc));
}

// One row of "platform-accounts.json".
struct accountDisk {
  std::string IDEnc;
  std::string PasswordEnc;
  bool Encrypted = false;  // rows written by this program are always true
  std::string SavedAt;
  std::string Link;
  std::string Reason;
  std::string SendID;
};
constexpr auto jsonFields(const accountDisk*) {
  using json::Omit;
  return std::make_tuple(json::field("idEnc", &accountDisk::IDEnc), json::field("passwordEnc", &accountDisk::PasswordEnc),
                         json::field("encrypted", &accountDisk::Encrypted),
                         json::field("savedAt", &accountDisk::SavedAt, Omit::empty),
                         json::field("link", &accountDisk::Link, Omit::empty),
                         json::field("reason", &accountDisk::Reason, Omit::empty),
                         json::field("sendId", &accountDisk::SendID, Omit::empty));
}

// "platform-accounts.json": the owner's phone and one row per platform key (written in
// ascending key order).
struct accountFile {
  std::string Phone;
  std::map<std::string, accountDisk> Accounts;
};
constexpr auto jsonFields(const accountFile*) {
  return std::make_tuple(json::field("phone", &accountFile::Phone, json::Omit::empty),
                         json::field("accounts", &accountFile::Accounts));
}

}  // namespace pelora::store
