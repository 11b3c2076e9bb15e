#pragma once
// An in-process fake of the management server for tests.
//
// It listens on 127.0.0.1 on a port the system picks and speaks the management API: every
// action is a POST to "/manager/api.php?action=<name>" with "Content-Type: application/json"
// and a JSON object of text fields as the body; the reply is a JSON object. The fake:
//
//  - records every request it receives (any method and path), in arrival order;
//  - answers each action with what the test scripted for it: canned JSON, or a function of
//    the request; an action without a script is answered {"status":"ok"};
//  - refuses a request that is not in the API's form (wrong path or method, no JSON content
//    type, body not a JSON object of text fields) with HTTP 400 and
//    {"status":"error","message":"bad request"}, and notes why in the record (`problem`);
//  - holds a fresh X25519 admin key pair and opens every "blob" field with it, under the
//    request's own "phone" field, as the real server does; the plaintext (or why it did not
//    open) is kept in the record.
//
// Typical use:
//   pelora::testing::FakeManager mgr;
//   mgr.reply("relay-get", R"({"status":"ok","ready":true,"accounts":[],"alerts":[]})");
//   mgr.reply("relay-put", [](const auto& req) { return FakeManager::json(R"({"status":"ok"})"); });
//   relay::Client client{mgr.url()};            // and mgr.adminPublicKey() for sealing
//   ...
//   auto puts = mgr.requests("relay-put");      // puts[0].fields.at("phone"), puts[0].opened
//
// All members are safe to call while the server runs (the server answers on its own threads).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"

namespace httplib {
class Server;
}

namespace pelora::testing {

// One request as the fake received it.
struct ManagerRequest {
  std::string method;                               // "POST", ...
  std::string path;                                 // without query, e.g. "/manager/api.php"
  std::string action;                               // the "action" query parameter ("" when none)
  std::multimap<std::string, std::string> headers;  // as sent (names as the client wrote them)
  std::string body;                                 // the raw body
  json::Value json;                                 // the body parsed as JSON (null when it is not JSON)
  std::map<std::string, std::string> fields;        // the body's text fields
  bool sealed = false;                              // a "blob" field was present
  std::string opened;                               // plaintext of the blob, when it opened
  std::string openError;                            // why the blob did not open ("" when it did)
  std::string problem;                              // why the request was refused as malformed ("" when well-formed)

  // The header's value (case-insensitive name), or "".
  std::string header(std::string_view name) const;
  // The field's value, or "".
  std::string field(std::string_view name) const;
};

// What the fake answers.
struct ManagerReply {
  int status = 200;
  std::string body = R"({"status":"ok"})";
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers (e.g. Location)
  std::chrono::milliseconds delay{0};                        // wait this long before answering
  // When set, the body goes out under a Content-Length one byte larger, and the reply is then
  // left unfinished for this long (or until the fake is destroyed) before the connection is
  // dropped: a server that stalls in the middle of a reply.
  std::chrono::milliseconds holdOpen{0};
};

class FakeManager {
public:
  using Handler = std::function<ManagerReply(const ManagerRequest&)>;

  FakeManager();
  ~FakeManager();
  FakeManager(const FakeManager&) = delete;
  FakeManager& operator=(const FakeManager&) = delete;

  // "http://127.0.0.1:<port>" and the management API URL "<base>/manager/api.php".
  std::string baseURL() const;
  std::string url() const;
  int port() const { return port_; }

  // The admin key pair, standard Base64 of the 32 raw bytes each.
  const std::string& adminPublicKey() const { return adminPublic_; }
  const std::string& adminPrivateKey() const { return adminPrivate_; }

  // Scripts the answer to an action: canned JSON (HTTP 200 unless given), a full reply, or a
  // function of the request. A later script replaces an earlier one.
  void reply(std::string action, std::string body, int status = 200);
  void reply(std::string action, ManagerReply r);
  void reply(std::string action, Handler h);
  // Drops every script (back to {"status":"ok"} for every action).
  void resetReplies();

  // A 200 JSON reply with the given body, for use inside handlers.
  static ManagerReply json(std::string body, int status = 200);

  // Recorded requests: all of them, or those of one action, in arrival order.
  std::vector<ManagerRequest> requests() const;
  std::vector<ManagerRequest> requests(std::string_view action) const;
  std::size_t count(std::string_view action) const;
  // The last request of an action; fails the current test when there is none.
  ManagerRequest last(std::string_view action) const;
  void clearRequests();

private:
  ManagerReply answer(ManagerRequest& req);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string adminPublic_;
  std::string adminPrivate_;

  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::map<std::string, Handler, std::less<>> scripts_;
  std::vector<ManagerRequest> requests_;
};

}  // namespace pelora::testing
