// The DevTools pipe's framing on whatever the login Chrome writes: the stream cut into pieces of
// a size the first byte picks, every whole message read as JSON the way the reader does. A small
// message limit lets the fuzzer reach the bound; no message may come back longer, or with a NUL.
#include <cstdlib>

#include "browser/pipe.h"
#include "core/json.h"
#include "input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t limit = 1024;
  if (size == 0) return 0;
  std::string_view in = pelora::fuzz::asText(data + 1, size - 1);
  std::size_t piece = data[0] % 17 + 1;
  pelora::browser::NulFramer framer(limit);
  auto each = [](std::string_view message) {
    if (message.size() > limit || message.find('\0') != std::string_view::npos) std::abort();
    (void)pelora::json::parse(message);
  };
  for (std::size_t at = 0; at < in.size(); at += piece)
    if (!framer.feed(in.substr(at, piece), each)) break;
  return 0;
}
