#pragma once
// Ways a relay action can fail, for the handlers that push or pull through the relay client:
// the management server down, too slow, answering what is not JSON or an HTTP error, refusing
// in words, refusing the token, or no token at all. Each case names the text the owner sees
// for a failed push (relayErrText).
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

namespace pelora::control::testing {

struct RelayFailure {
  const char* name;
  // Breaks `action` ("relay-put", "relay-get" …) through the fake and the options of the server
  // about to start; restoreRelay and a restart with plain options undo it.
  std::function<void(FakeManager&, Server::Options&, store::Store&, const std::string& action)> setup;
  std::string pushText;  // relayErrText of the failed push
};

inline std::vector<RelayFailure> relayFailures() {
  using namespace std::chrono_literals;
  return {
      {"server down",
       [](FakeManager&, Server::Options& o, store::Store&, const std::string&) {
         o.managementURL = "http://127.0.0.1:1/manager/api.php";
       },
       "관리자페이지에 연결하지 못했습니다."},
      {"too slow",
       [](FakeManager& m, Server::Options& o, store::Store&, const std::string& action) {
         o.managementHTTP = [](const http::Request& req) {
           http::Request quick = req;
           quick.timeout = 300ms;
           return http::send(quick);
         };
         ManagerReply r = FakeManager::json(R"({"status":"ok","accounts":[],"alerts":[]})");
         r.delay = 1500ms;
         m.reply(action, r);
       },
       "관리자페이지에 연결하지 못했습니다."},
      {"not JSON",
       [](FakeManager& m, Server::Options&, store::Store&, const std::string& action) {
         m.reply(action, ManagerReply{200, "<html>busy</html>", "text/html", {}, {}});
       },
       "관리자페이지 응답을 읽지 못했습니다."},
      {"HTTP error without message",
       [](FakeManager& m, Server::Options&, store::Store&, const std::string& action) {
         m.reply(action, R"({"status":"error"})", 500);
       },
       "관리자페이지가 요청을 거절했습니다."},
      {"refusal in words",
       [](FakeManager& m, Server::Options&, store::Store&, const std::string& action) {
         m.reply(action, R"({"status":"error","message":"점검 중입니다."})");
       },
       "점검 중입니다."},
      {"refusal without a final period",
       [](FakeManager& m, Server::Options&, store::Store&, const std::string& action) {
         m.reply(action, R"({"status":"error","message":"disk full"})", 507);
       },
       "관리자페이지에 저장하지 못했습니다."},
      {"token refused",
       [](FakeManager& m, Server::Options&, store::Store&, const std::string& action) {
         m.reply(action, R"({"status":"error","message":"중간문 인증이 맞지 않습니다."})", 401);
       },
       "관리자페이지 연결을 위해 한 번 다시 로그인해 주세요."},
      {"no token",
       [](FakeManager&, Server::Options&, store::Store& st, const std::string&) { ASSERT_TRUE(st.ClearRelayToken()); },
       "관리자페이지 연결을 위해 한 번 다시 로그인해 주세요."},
  };
}

// Undoes what a RelayFailure did to the fake and the store.
inline void restoreRelay(FakeManager& m, store::Store& st, const std::string& phone) {
  m.resetReplies();
  ASSERT_TRUE(st.SaveRelayToken(phone, "tok"));
}

}  // namespace pelora::control::testing
