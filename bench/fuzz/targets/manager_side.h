#pragma once
// A management server without its listener, for the fuzz targets: a fresh SQLite database, an
// admin key, one approved shop with its relay token, and cheap password hashing.
#include "core/base64.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "replies/writer.h"
#include "manager/db.h"
#include "manager/service.h"
#include "manager/storage.h"
#include "wire/vocabulary.h"

namespace pelora::fuzz {

struct ManagerSide {
  static constexpr const char* phone = "01012345678";
  files::TempDir dir{"pelora-fuzz-manager"};
  std::unique_ptr<manager::Storage> storage;
  replies::TemplateWriter writer;
  std::string adminPrivate, adminPublic, token;
  std::unique_ptr<manager::Service> service;

  ManagerSide() {
    auto db = manager::openDb("sqlite:" + (dir.path() / "manager.db").string(), 2);
    if (!db) std::abort();
    storage = std::make_unique<manager::Storage>(std::move(*db));
    auto kp = crypto::x25519Generate();
    if (!kp) std::abort();
    adminPrivate = base64::encode(kp->privateKey);
    adminPublic = base64::encode(kp->publicKey);
    manager::Options o;
    o.passwordCost = {1u << 4, 1, 1};
    service = std::make_unique<manager::Service>(*storage, adminPrivate, writer, Clock::system(), o);
    if (!storage->addManager({"01099998888", "김중간", 0})) std::abort();
    auto r = service->run("pos-signup", {{"bizNo", "123-45-67890"}, {"shopName", "행복치킨"}, {"ownerName", "김사장"},
                                         {"phone", phone}, {"password", "secret-pass-1"}, {"approvalCode", "01099998888"}});
    token = r.body.value("relayToken", "");
    if (token.empty() || !storage->setStatus(phone, wire::statusApproved, 0)) std::abort();
  }
};

}  // namespace pelora::fuzz
