// The management server's HTTP framing and API bodies: the input is what a connection sends;
// once the framing finds a whole request, its body goes to the action the query names.
#include "input.h"
#include "manager/http_framing.h"
#include "manager_side.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static pelora::fuzz::ManagerSide m;
  const auto in = pelora::fuzz::asText(data, size);
  auto f = pelora::manager::frameRequest(in, [](std::string_view) { return std::size_t(64 * 1024); });
  if (f.kind != pelora::manager::Frame::whole || f.size > in.size()) return 0;
  const auto request = in.substr(0, f.size);
  const auto headEnd = request.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return 0;
  (void)m.service->handle(f.action, request.substr(headEnd + 4), "127.0.0.1");
  return 0;
}
