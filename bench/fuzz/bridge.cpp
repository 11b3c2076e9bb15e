// Edge coverage for AFL++ from g++'s own instrumentation: -fsanitize-coverage=trace-pc calls
// this at every edge; it counts the pair (previous edge, this edge) in AFL++'s shared map,
// which the fuzzer's runtime (afl-compiler-rt.o) sets up.
#include <cstdint>

extern "C" std::uint8_t* __afl_area_ptr;

namespace {
thread_local std::uintptr_t previous = 0;
}

extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void
__sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::uintptr_t here = (((pc ^ (pc >> 13)) * 0x9E3779B1u) >> 7) & 0xffff;
  __afl_area_ptr[(here ^ previous) & 0xffff]++;
  previous = here >> 1;
}
