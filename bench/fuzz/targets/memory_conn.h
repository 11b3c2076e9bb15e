#pragma once
// A DevTools connection that hands out fixed bytes, in pieces of the sizes the input asks for,
// and swallows whatever is written to it.
#include <algorithm>
#include <cstring>
#include <string>

#include "browser/net.h"

namespace pelora::fuzz {

class MemoryConn final : public browser::Conn {
public:
  explicit MemoryConn(std::string_view bytes, std::size_t piece = 4096) : bytes_(bytes), piece_(std::max<std::size_t>(piece, 1)) {}
  Result<std::size_t> read(char* buf, std::size_t n) override {
    if (closed_ || at_ >= bytes_.size()) return fail(browser::ErrEOF);
    std::size_t take = std::min({n, piece_, bytes_.size() - at_});
    std::memcpy(buf, bytes_.data() + at_, take);
    at_ += take;
    return take;
  }
  Status write(std::string_view) override { return closed_ ? fail(browser::ErrEOF) : Status{}; }
  void close() override { closed_ = true; }
  std::string localAddr() const override { return "127.0.0.1:1"; }
  std::string remoteAddr() const override { return "127.0.0.1:2"; }
  void setDeadline(browser::Deadline) override {}
  void setReadDeadline(browser::Deadline) override {}
  void setWriteDeadline(browser::Deadline) override {}

private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
  bool closed_ = false;
};

}  // namespace pelora::fuzz
