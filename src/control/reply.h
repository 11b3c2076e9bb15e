#pragma once
// Requests and replies of the control server as its parts see them, without the listener:
// the request as read, the reply being built, JSON bodies and the texts every route shares.
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace pelora::control {

inline constexpr std::size_t readLimit = 16384;  // request bodies, bytes

inline constexpr std::string_view msgMethod = "지원하지 않는 요청입니다.";
inline constexpr std::string_view msgBadRequest = "요청을 읽지 못했습니다.";
inline constexpr std::string_view msgReadStore = "저장을 읽지 못했습니다.";
inline constexpr std::string_view msgSaveStore = "저장하지 못했습니다.";
inline constexpr std::string_view msgForbidden = "허용되지 않은 요청입니다.";
inline constexpr std::string_view msgNoAccess = "Pelora 창에서 연 화면에서만 쓸 수 있습니다. Pelora 창에서 다시 열어 주세요.";
inline constexpr std::string_view msgOpenSoon = "방금 열었습니다. 잠시 후 다시 눌러 주세요.";
inline constexpr std::string_view msgCannotOpen = "이 PC에서 브라우저를 열 수 없습니다. Pelora를 다시 시작해 주세요.";
inline constexpr std::string_view msgEncodeReply = "응답 오류";
inline constexpr std::string_view msgNoPage = "화면 없음";
inline constexpr std::string_view msgNotFound = "404 page not found";

struct Request {
  std::string method;  // "GET", "POST" …
  std::string path;    // without the query
  std::string query;   // after "?", unparsed; plays no part in routing
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool bodyTooLarge = false;  // the body went over readLimit (or was not read) and was not kept

  // The first header of that name (case-insensitive), "" when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Replaces every header of that name (case-insensitive).
  void setHeader(std::string_view name, std::string value);
  std::string header(std::string_view name) const;
};

// A JSON reply body: a map, so its keys come out in ascending byte order. Values keep the
// order they were built with (records keep their field order).
using Body = std::map<std::string, json::Value>;

// A JSON answer of one of the agent's parts: the HTTP status and the body.
struct Reply {
  int status = 200;
  Body body;
};

// {"status":"error","message":…} with `code`.
Reply errReply(int code, std::string_view message);
// 400 with the error's full text for the store's owner-facing errors, else 500 msgSaveStore.
Reply storeErrReply(const Error& err);

// Decodes a JSON body (at most readLimit bytes) into `dst`: keys matched case-insensitively,
// unknown keys ignored, missing ones left as they are. An empty body, a body over the limit,
// a body that is not JSON or of the wrong type is an error.
template <class T>
Status readJSON(const Request& r, T& dst) {
  if (r.bodyTooLarge || r.body.size() > readLimit) return fail("request body too large");
  auto v = json::parse(r.body);
  if (!v) return fail(v.error());
  if constexpr (std::is_same_v<T, json::Value>) {
    dst = std::move(*v);
    return {};
  } else {
    return json::fromJson(*v, dst);
  }
}

void writeJSON(Response& w, int code, const Body& body);
void write(Response& w, const Reply& reply);
void writeErr(Response& w, int code, std::string_view message);
void writePlain(Response& w, int code, std::string_view body);

}  // namespace pelora::control
