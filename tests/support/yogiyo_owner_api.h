#pragma once
// A local stand-in for the Yogiyo owner API, for tests.
//
// Speaks the owner API the way the agent uses it: POST /login/ with {"password","username"}
// answers {"access_token": …}; GET /vendor/?is_contracted=1 lists the owner's vendors; GET
// /vendor/<id>/reviews/v2/?create_from=…&create_to=…&no_reply_only=true&page_size=50&page=N
// pages through the shop's reviews (only unanswered ones with no_reply_only=true). Both GETs
// want "Authorization: Bearer <token>". Anything under a ".../reply/" path would post a reply:
// it is answered 403, and recorded like every other request so that tests can check that none
// was ever made.
//
// The shop has 57 unanswered reviews (50 on page 0, 7 on page 1) dated within the last 170 days,
// and 3 answered ones. `Behaviour` bends the API for failure tests: redirects, other token forms,
// bodies of a given size, a page that stalls.
//
// It can listen on its own (`origin()`), or be served by another server through `serve`.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <atomic>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace pelora::testing {

struct ApiRequest {
  std::string method;
  std::string path;
  std::string query;  // raw, without "?"
  std::multimap<std::string, std::string> headers;
  std::string body;
  std::string header(std::string_view name) const;
};

class YogiyoOwnerApi {
public:
  static constexpr std::string_view username = "yg-owner@pelora.test";
  static constexpr std::string_view password = "yg-pass-1234";
  static constexpr std::string_view storeId = "1234";
  static constexpr int unanswered = 57;

  struct Behaviour {
    int loginStatus = 0;              // answer the login with this status instead
    std::string loginBody;            // and/or this body ("" keeps the normal token answer)
    int loginRedirects = 0;           // 307 hops before the login is answered
    bool loginRedirectsToReply = false;  // the login answers 307 to a ".../reply/" path
    bool redirectAcrossHosts = false;    // vendor list redirects to "localhost" (another host name)
    std::string vendorsBody;          // the vendor list ("" for the normal one)
    int reviewStatus = 0;             // answer review pages with this status instead
    std::size_t pageZeroBytes = 0;    // page 0 answers a JSON object of exactly this many bytes
    std::string pageZeroBody;         // page 0 answers this body
    std::chrono::milliseconds stall{0};  // review pages send part of their body, then hang this long
    bool endless = false;             // every review page is full
  };

  YogiyoOwnerApi();
  ~YogiyoOwnerApi();
  YogiyoOwnerApi(const YogiyoOwnerApi&) = delete;
  YogiyoOwnerApi& operator=(const YogiyoOwnerApi&) = delete;

  // "http://127.0.0.1:<port>"
  std::string origin() const;
  void set(Behaviour b);
  // The token the login hands out.
  std::string token() const { return "yg-token-7f3a"; }

  // Answers one request (for a server that serves several sites).
  void serve(const httplib::Request& in, httplib::Response& out);

  std::vector<ApiRequest> requests() const;
  void clearRequests();

private:
  std::string reviewsPage(int page, int size, bool noReplyOnly, const std::string& from, const std::string& to) const;

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  Behaviour behaviour_;
  std::vector<ApiRequest> requests_;
};

}  // namespace pelora::testing
