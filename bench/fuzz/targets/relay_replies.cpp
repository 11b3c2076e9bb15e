// The management server's replies as the relay client reads them: the status view, the
// comments, the approval status and the answers of the other actions. The input is the reply
// body; its first byte picks the HTTP status.
#include "input.h"
#include "relay/client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelora;
  if (size == 0) return 0;
  static constexpr int statuses[] = {200, 200, 200, 400, 401, 403, 500, 502};
  const int status = statuses[data[0] % std::size(statuses)];
  const std::string body(fuzz::asText(data + 1, size - 1));
  relay::Client c;
  c.URL = "http://127.0.0.1:9/manager/api.php";
  c.HTTP = [&](const http::Request&) -> Result<http::Response> {
    http::Response r;
    r.status = status;
    r.body = body;
    return r;
  };
  (void)relay::ParseView(std::string_view(body));
  (void)c.Get("01012345678", "token");
  (void)c.Comments("01012345678", "token");
  (void)c.PosStatus("01012345678", "token");
  (void)c.Login("01012345678", "pw");
  (void)c.SignUp({"1234567890", "행복치킨", "김사장", "01012345678", "pw", "01099998888"});
  (void)c.Put("01012345678", "token", "blob");
  (void)c.Reviews("01012345678", "token", "baemin", "blob");
  return 0;
}
