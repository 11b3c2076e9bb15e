#include "support/fake_manager.h"

#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/text.h"
#include "relay/envelope.h"

namespace pelora::testing {

std::string ManagerRequest::header(std::string_view name) const {
  // The map orders names with regard to case, so a lookup by key would miss "content-type"; the
  // scan compares without case and returns the first match.
  for (const auto& [k, v] : headers)
    if (text::equalFold(k, name)) return v;
  return "";
}

std::string ManagerRequest::field(std::string_view name) const {
  auto it = fields.find(std::string(name));
  return it == fields.end() ? "" : it->second;
}

FakeManager::FakeManager() : server_(std::make_unique<httplib::Server>()) {
  auto pair = crypto::x25519Generate();
  if (!pair) throw std::runtime_error("fake manager: " + pair.error().text());
  adminPublic_ = base64::encode(pair->publicKey);
  adminPrivate_ = base64::encode(pair->privateKey);

  server_->set_tcp_nodelay(true);
  auto handle = [this](const httplib::Request& in, httplib::Response& out) {
    ManagerRequest req;
    req.method = in.method;
    req.path = in.path;
    req.action = in.get_param_value("action");
    for (const auto& [k, v] : in.headers) req.headers.emplace(k, v);
    req.body = in.body;
    // The request is recorded before the delay, so a client that gives up waiting still leaves its
    // request in requests().
    ManagerReply r = answer(req);
    if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
    out.status = r.status;
    for (const auto& [k, v] : r.headers) out.set_header(k, v);
    if (r.holdOpen.count() <= 0) {
      out.set_content(r.body, r.contentType);
      return;
    }
    // Announces one byte more than there is: the default 15-byte body goes out under a length of
    // 16, so the client keeps waiting for the rest.
    out.set_content_provider(r.body.size() + 1, r.contentType,
                             [this, body = r.body, hold = r.holdOpen](std::size_t offset, std::size_t,
                                                                      httplib::DataSink& sink) {
                               if (offset == 0 && !sink.write(body.data(), body.size())) return false;
                               auto until = std::chrono::steady_clock::now() + hold;
                               // Sleeps in short steps and checks stopping_, so destroying the
                               // fake need not wait for the whole hold.
                               while (!stopping_ && std::chrono::steady_clock::now() < until)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
                               return false;  // the last byte never comes
                             });
  };
  // The pattern takes any path, so a wrong path or a GET reaches answer() and is recorded with its
  // problem, where the library would otherwise send a plain 404.
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Delete(".*", handle);

  port_ = server_->bind_to_any_port("127.0.0.1");
  // Has to throw before thread_ starts: the destructor does not run for a half-built object, and
  // destroying a joinable std::thread ends the process.
  if (port_ <= 0) throw std::runtime_error("fake manager: cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server that already runs; wait for it so that the destructor
  // never races the start.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeManager::~FakeManager() {
  // Set before stop(), so that a reply being held open ends and the join below is not kept
  // waiting.
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeManager::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string FakeManager::url() const { return baseURL() + "/manager/api.php"; }

void FakeManager::reply(std::string action, std::string body, int status) {
  reply(std::move(action), json(std::move(body), status));
}

void FakeManager::reply(std::string action, ManagerReply r) {
  // The text and ManagerReply overloads both end up as a Handler, so answer() has one kind of
  // script to run. The stored reply is copied on every call and can serve any number of requests.
  reply(std::move(action), Handler([r = std::move(r)](const ManagerRequest&) { return r; }));
}

void FakeManager::reply(std::string action, Handler h) {
  std::lock_guard lock(mu_);
  scripts_[std::move(action)] = std::move(h);
}

void FakeManager::resetReplies() {
  std::lock_guard lock(mu_);
  scripts_.clear();
}

ManagerReply FakeManager::json(std::string body, int status) {
  ManagerReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

std::vector<ManagerRequest> FakeManager::requests() const {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, so a test can walk through it while new requests arrive.
  return requests_;
}

std::vector<ManagerRequest> FakeManager::requests(std::string_view action) const {
  std::lock_guard lock(mu_);
  std::vector<ManagerRequest> out;
  for (const auto& r : requests_)
    if (r.action == action) out.push_back(r);
  return out;
}

std::size_t FakeManager::count(std::string_view action) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(), [&](const auto& r) { return r.action == action; }));
}

ManagerRequest FakeManager::last(std::string_view action) const {
  // requests() takes mu_ itself, so it must not be held here: std::mutex cannot be locked twice by
  // one thread.
  auto all = requests(action);
  if (all.empty()) {
    // ADD_FAILURE marks the test as failed but lets it run on, so an empty record is returned for
    // the caller to use.
    ADD_FAILURE() << "fake manager: no \"" << action << "\" request";
    return {};
  }
  return all.back();
}

void FakeManager::clearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

// Checks the request's form, opens its blob, records it and picks the reply.
ManagerReply FakeManager::answer(ManagerRequest& req) {
  if (req.method != "POST") req.problem = "method is not POST";
  else if (req.path != "/manager/api.php") req.problem = "path is not /manager/api.php";
  else if (req.action.empty()) req.problem = "no action in the query";
  else if (!text::startsWith(text::toLower(req.header("Content-Type")), "application/json"))
    req.problem = "content type is not application/json";

  if (auto parsed = json::parse(req.body)) {
    req.json = std::move(*parsed);
    if (!req.json.is_object()) {
      if (req.problem.empty()) req.problem = "body is not a JSON object";
    } else {
      for (const auto& [k, v] : req.json.items()) {
        if (v.is_string()) req.fields[k] = v.get<std::string>();
        else if (req.problem.empty()) req.problem = "field \"" + k + "\" is not text";
      }
    }
  } else if (req.problem.empty()) {
    req.problem = "body is not JSON";
  }

  if (auto blob = req.fields.find("blob"); blob != req.fields.end()) {
    req.sealed = true;
    auto plain = relay::Open(adminPrivate_, req.field("phone"), blob->second);
    if (plain) req.opened = std::move(*plain);
    else req.openError = plain.error().text();
  }

  Handler script;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(req);
    if (req.problem.empty())
      if (auto it = scripts_.find(req.action); it != scripts_.end()) script = it->second;
  }
  if (!req.problem.empty()) return json(R"({"status":"error","message":"bad request"})", 400);
  if (!script) return ManagerReply{};
  ManagerReply reply = script(req);
  // Through the lock once more: what the script wrote is seen by whoever asks this fake about
  // its requests afterwards (the answer's way back over a socket orders nothing for the
  // thread checker).
  std::lock_guard lock(mu_);
  return reply;
}

}  // namespace pelora::testing
