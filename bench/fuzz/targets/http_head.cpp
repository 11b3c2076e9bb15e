// The DevTools client's opening handshake on whatever answers it: the response head, then the
// first message of what follows it.
#include "browser/ws.h"
#include "input.h"
#include "memory_conn.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto conn = std::make_unique<pelora::fuzz::MemoryConn>(pelora::fuzz::asText(data + 1, size - 1), data[0] % 61 + 1);
  auto ws = pelora::browser::cdpWSHandshake(std::move(conn), "127.0.0.1:9222", "/devtools/page/1");
  if (ws) (void)pelora::browser::cdpWSReadText(**ws);
  return 0;
}
