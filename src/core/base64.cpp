/*
 * Turns bytes into base64 text and back, with one encoder and one decoder that each serve the
 * padded and the raw form through a flag. Decoding is strict: wrong lengths, foreign characters
 * and non-zero leftover bits all fail with a byte position.
 */
#include "core/base64.h"

#include <array>

namespace pelora::base64 {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value 0 to 63 for each alphabet byte and -1 for the others, '=' included. The unsigned cast
// keeps bytes above 127 from becoming negative indexes.
constexpr std::array<int, 256> reverse = [] {
  std::array<int, 256> r{};
  r.fill(-1);
  for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(alphabet[i])] = i;
  return r;
}();

std::string encodeWith(std::string_view in, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = in.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero: "M" (0x4D) gives the values 19 and 16, so "TQ", then "=="
    // when padded.
    unsigned v = (unsigned char)in[i] << 16 | (rest == 2 ? (unsigned char)in[i + 1] << 8 : 0);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (rest == 2) out += alphabet[v >> 6 & 63];
    if (pad) out.append(3 - rest, '=');
  }
  return out;
}

Result<std::string> decodeWith(std::string_view in, bool pad) {
  auto bad = [&](std::size_t at) { return fail("illegal base64 data at input byte " + std::to_string(at)); };
  std::size_t len = in.size();
  if (pad) {
    if (len % 4 != 0) return bad(len - len % 4);
    // At most two '=' come off. "A===" becomes "A=" and fails at byte 1, since '=' has no value.
    std::size_t p = 0;
    while (p < 2 && len > 0 && in[len - 1] == '=') --len, ++p;
  } else if (len % 4 == 1) {
    return bad(len - 1);
  }
  std::string out;
  out.reserve(len * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < len; ++i) {
    int v = reverse[static_cast<unsigned char>(in[i])];
    if (v < 0) return bad(i);
    // Bits already written out stay in acc and are shifted off the top in time; only the low
    // `bits` bits still matter.
    acc = acc << 6 | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  // Leftover bits must be zero, so each byte string has one accepted spelling: "TQ==" leaves 0000
  // and decodes to "M", while "TR==" leaves 0001 and is refused.
  if (bits >= 6 || (acc & ((1u << bits) - 1)) != 0) return bad(len - 1);
  return out;
}

}  // namespace

std::string encode(std::string_view bytes) { return encodeWith(bytes, true); }
std::string encodeRaw(std::string_view bytes) { return encodeWith(bytes, false); }
Result<std::string> decode(std::string_view text) { return decodeWith(text, true); }
Result<std::string> decodeRaw(std::string_view text) { return decodeWith(text, false); }

}  // namespace pelora::base64
