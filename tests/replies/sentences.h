#pragma once
// The sentences of a reply, each without its closing marks, for checks of its grammar.
#include <string>
#include <vector>

namespace pelora::replies::testing {

inline std::vector<std::string> sentences(const std::string& reply) {
  std::vector<std::string> out;
  std::string cur;
  auto closing = [](const std::string& s) {
    for (const char* m : {".", "!", "?", "~", "♥", "ㅠ"})
      if (s.ends_with(m)) return true;
    return false;
  };
  for (std::size_t i = 0; i <= reply.size(); ++i) {
    if (i == reply.size() || (reply[i] == ' ' && closing(cur))) {
      while (closing(cur)) cur.erase(cur.size() - (static_cast<unsigned char>(cur.back()) < 0x80 ? 1 : 3));
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += reply[i];
    }
  }
  return out;
}

}  // namespace pelora::replies::testing
