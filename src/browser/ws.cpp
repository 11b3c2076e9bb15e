#include "browser/ws.h"

#include <algorithm>
#include <cstring>

#include "browser/url.h"
#include "core/base64.h"
#include "core/crypto.h"
#include "core/text.h"

namespace pelora::browser {
namespace {

constexpr std::string_view acceptGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t readerSize = 4096;
// Tested before each further read, so the buffer can pass this limit by at most one chunk.
constexpr std::size_t maxResponseHead = 64 * 1024;

struct ResponseHead {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(std::string_view name) const {
    // Names compare without regard to case and the first match wins; a header that is absent reads
    // as an empty string.
    for (const auto& [k, v] : headers)
      if (text::equalFold(k, name)) return v;
    return "";
  }
};

// Parses the status line and headers of an HTTP/1.x response (the lines without their ends).
Result<ResponseHead> parseHead(const std::vector<std::string>& lines) {
  ResponseHead head;
  if (lines.empty()) return fail("malformed HTTP response");
  const std::string& status = lines.front();
  auto sp = status.find(' ');
  if (sp == std::string::npos) return fail("malformed HTTP response \"" + status + "\"");
  std::string proto = status.substr(0, sp);
  // Eight characters are exactly "HTTP/" plus digit, dot, digit, as in "HTTP/1.1".
  if (!proto.starts_with("HTTP/") || proto.size() != 8 || !std::isdigit(static_cast<unsigned char>(proto[5])) ||
      proto[6] != '.' || !std::isdigit(static_cast<unsigned char>(proto[7])))
    return fail("malformed HTTP version \"" + proto + "\"");
  std::string rest = text::trim(status.substr(sp + 1));
  // The reason phrase is optional: "101 Switching Protocols" and a bare "101" both give "101".
  std::string code = rest.substr(0, rest.find(' '));
  // Three plain digits are required before std::stoi, which would throw on text that is not a
  // number.
  if (code.size() != 3 || text::digitsOnly(code) != code) return fail("malformed HTTP status code \"" + code + "\"");
  head.status = std::stoi(code);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    auto colon = line.find(':');
    // Blanks before the colon are refused, which also rules out header lines folded onto an
    // indented second line.
    if (colon == std::string::npos || colon == 0 || line.substr(0, colon).find_first_of(" \t") != std::string::npos)
      return fail("malformed MIME header line: " + line);
    head.headers.emplace_back(line.substr(0, colon), text::trim(line.substr(colon + 1)));
  }
  return head;
}

// Reads the response head in buffer-sized pieces. Returns the head's lines and keeps the
// bytes read past its end in `rest`.
Result<std::vector<std::string>> readHead(Conn& conn, std::string& rest) {
  std::string data;
  std::vector<std::string> lines;
  // An offset rather than a pointer, so it stays valid when data grows and moves.
  std::size_t lineStart = 0;
  char chunk[readerSize];
  for (;;) {
    // Take the complete lines we hold.
    for (;;) {
      auto nl = data.find('\n', lineStart);
      if (nl == std::string::npos) break;
      std::string line = data.substr(lineStart, nl - lineStart);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lineStart = nl + 1;
      if (line.empty()) {
        if (lines.empty()) continue;  // blank lines before the status line
        // A single read can bring the end of the head and the first frames together; what follows
        // the blank line must be handed on or those frames are lost.
        rest = data.substr(lineStart);
        return lines;
      }
      lines.push_back(std::move(line));
    }
    if (data.size() > maxResponseHead) return fail("malformed HTTP response: header too long");
    auto n = conn.read(chunk, sizeof chunk);
    if (!n) {
      // The stream ended before the blank line, so the head is incomplete even if some lines were
      // already taken.
      if (isError(n.error(), ErrEOF)) return fail(ErrEOF.wrapAs("unexpected EOF"));
      return fail(n.error());
    }
    data.append(chunk, *n);
  }
}

Result<std::string> maskKey() {
  auto key = crypto::randomBytes(4);
  if (!key) return fail(key.error());
  return *key;
}

Status writeFrame(Conn& conn, unsigned char opcode, std::string_view payload) {
  auto key = maskKey();
  if (!key) return fail(key.error());
  return conn.write(wsFrame(opcode, payload, *key));
}

}  // namespace

Result<std::size_t> ReplayConn::read(char* buf, std::size_t n) {
  // Buffered bytes are returned on their own, even when fewer than n, instead of waiting on the
  // socket for more. A caller that needs an exact count uses readFull.
  if (pos_ < buf_.size()) {
    std::size_t take = std::min(n, buf_.size() - pos_);
    std::memcpy(buf, buf_.data() + pos_, take);
    pos_ += take;
    if (pos_ == buf_.size()) {
      buf_.clear();
      pos_ = 0;
    }
    return take;
  }
  return conn_->read(buf, n);
}

std::string wsAcceptFor(std::string_view key) {
  // The key goes in as its base64 text, just as it was sent, not as the 16 raw bytes.
  return base64::encode(crypto::sha1(std::string(key) + std::string(acceptGUID)));
}

std::string wsFrame(unsigned char opcode, std::string_view payload, std::string_view key) {
  std::string f;
  // 14 is the largest header: 2 fixed bytes, 8 of extended length and 4 of mask.
  f.reserve(payload.size() + 14);
  f += static_cast<char>(0x80 | opcode);
  std::size_t n = payload.size();
  // The length takes the shortest of three forms. A text payload of 200 bytes starts 81 FE 00 C8:
  // 126 with the mask bit is FE, and C8 is 200. At 65536 bytes the eight-byte form begins.
  if (n <= 125) {
    f += static_cast<char>(0x80 | n);
  } else if (n <= 0xFFFF) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>((n >> 8) & 0xFF);
    f += static_cast<char>(n & 0xFF);
  } else {
    f += static_cast<char>(0x80 | 127);
    f.append(4, '\0');
    for (int shift = 24; shift >= 0; shift -= 8) f += static_cast<char>((n >> shift) & 0xFF);
  }
  f += key.substr(0, 4);
  std::size_t start = f.size();
  f += payload;
  // The mask index counts from the start of the payload, not of the frame. The key must hold at
  // least four bytes, since key[i % 4] reads all of them.
  for (std::size_t i = 0; i < n; ++i) f[start + i] = static_cast<char>(f[start + i] ^ key[i % 4]);
  return f;
}

Result<std::unique_ptr<Conn>> cdpWSConnect(const Context& ctx, std::string_view wsURL) {
  auto u = parseURL(wsURL);
  if (!u) return fail(u.error());
  std::string addr = u->host;
  if (addr.find(':') == std::string::npos) addr += u->scheme == "wss" ? ":443" : ":80";
  auto dialed = dialTCP(ctx, addr, std::chrono::seconds(3));
  if (!dialed) return fail(dialed.error());
  std::string target = u->escapedPath();
  if (target.empty()) target = "/";
  if (!u->rawQuery.empty()) target += "?" + u->rawQuery;
  return cdpWSHandshake(std::move(*dialed), u->host, target);
}

Result<std::unique_ptr<Conn>> cdpWSHandshake(std::unique_ptr<Conn> conn, std::string_view host, std::string_view target) {
  auto raw = crypto::randomBytes(16);
  if (!raw) {
    conn->close();
    return fail(raw.error());
  }
  std::string key = base64::encode(*raw);
  std::string req = "GET " + std::string(target) + " HTTP/1.1\r\n" + "Host: " + std::string(host) + "\r\n" +
                    "Upgrade: websocket\r\n" + "Connection: Upgrade\r\n" + "Sec-WebSocket-Key: " + key + "\r\n" +
                    "Sec-WebSocket-Version: 13\r\n\r\n";

  conn->setDeadline(Steady::now() + std::chrono::seconds(5));
  if (auto r = conn->write(req); !r) {
    conn->close();
    return fail(r.error());
  }
  std::string rest;
  auto lines = readHead(*conn, rest);
  if (!lines) {
    conn->close();
    return fail(lines.error());
  }
  auto head = parseHead(*lines);
  if (!head) {
    conn->close();
    return fail(head.error());
  }
  if (head->status != 101) {
    conn->close();
    return fail("websocket status " + std::to_string(head->status));
  }
  if (auto got = head->header("Sec-WebSocket-Accept"); !got.empty() && got != wsAcceptFor(key)) {
    conn->close();
    return fail("websocket accept mismatch");
  }
  conn->setDeadline(std::nullopt);
  return std::unique_ptr<Conn>(std::make_unique<ReplayConn>(std::move(conn), std::move(rest)));
}

Status cdpWSWriteText(Conn& conn, std::string_view s) { return writeFrame(conn, 0x1, s); }

// Control frames may carry at most 125 bytes, so longer input is cut instead of producing an
// invalid frame.
Status cdpWSWritePong(Conn& conn, std::string_view p) { return writeFrame(conn, 0xA, p.substr(0, 125)); }

Result<std::string> cdpWSReadText(Conn& conn, std::size_t limit, Steady::duration finish) {
  std::string message;
  // A deadline that passes once a message has begun leaves the stream out of step.
  auto cutShort = [](const Error& e) {
    return isError(e, ErrTimeout) ? Error("websocket message cut short: " + e.text()) : e;
  };
  auto readRest = [&](char* buf, std::size_t n) -> Status {
    if (auto r = readFull(conn, buf, n); !r) return fail(cutShort(r.error()));
    return {};
  };
  for (;;) {
    unsigned char hdr[2];
    // A frame's first byte under the caller's deadline, the rest of it within `finish`.
    if (auto r = readFull(conn, reinterpret_cast<char*>(hdr), 1); !r)
      return fail(message.empty() ? r.error() : cutShort(r.error()));
    conn.setReadDeadline(Steady::now() + finish);
    if (auto r = readRest(reinterpret_cast<char*>(hdr) + 1, 1); !r) return fail(r.error());
    std::uint64_t length = hdr[1] & 0x7F;
    if (length == 126) {
      unsigned char ext[2];
      if (auto r = readRest(reinterpret_cast<char*>(ext), 2); !r) return fail(r.error());
      length = (std::uint64_t(ext[0]) << 8) | ext[1];
    } else if (length == 127) {
      unsigned char ext[8];
      if (auto r = readRest(reinterpret_cast<char*>(ext), 8); !r) return fail(r.error());
      length = 0;
      for (unsigned char b : ext) length = (length << 8) | b;
      if (length >> 63) return fail("malformed websocket frame: 64-bit length with its top bit set");
    }
    unsigned char opcode = hdr[0] & 0x0F;
    bool data = opcode == 0x0 || opcode == 0x1;
    if (length > limit || (data && length > limit - message.size()))
      return fail("websocket message over " + std::to_string(limit) + " bytes");
    unsigned char key[4] = {0, 0, 0, 0};
    bool masked = (hdr[1] & 0x80) != 0;
    if (masked)
      if (auto r = readRest(reinterpret_cast<char*>(key), 4); !r) return fail(r.error());
    // Grow the payload as it arrives, so that a header promising more than comes costs nothing.
    std::string payload;
    payload.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length, 64 * 1024)));
    while (payload.size() < length) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - payload.size(), 64 * 1024));
      std::size_t at = payload.size();
      payload.resize(at + want);
      if (auto r = readRest(payload.data() + at, want); !r) return fail(r.error());
    }
    if (masked)
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);

    switch (opcode) {
      case 0x0:
      case 0x1:
        message += payload;
        if (hdr[0] & 0x80) return message;
        break;
      case 0x8:
        return fail(ErrEOF);
      case 0x9:
        (void)cdpWSWritePong(conn, payload);
        break;
      default:
        break;  // binary, pong and reserved frames are dropped
    }
  }
}

}  // namespace pelora::browser
