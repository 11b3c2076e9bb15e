// The DevTools client's WebSocket frame reader on whatever a browser (or anything on its port)
// sends: every whole message of the stream, read in pieces of a size the first byte picks. A
// small message limit lets the fuzzer reach the bound on messages of continuation frames; no
// message may come back longer.
#include <cstdlib>

#include "browser/ws.h"
#include "input.h"
#include "memory_conn.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t limit = 1024;
  if (size == 0) return 0;
  pelora::fuzz::MemoryConn conn(pelora::fuzz::asText(data + 1, size - 1), data[0] % 17 + 1);
  for (int i = 0; i < 64; ++i) {
    auto message = pelora::browser::cdpWSReadText(conn, limit);
    if (!message) break;
    if (message->size() > limit) std::abort();
  }
  return 0;
}
