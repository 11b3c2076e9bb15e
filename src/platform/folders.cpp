/*
 * Builds a candidate list without checking that folders exist or dropping repeats, so a variable
 * may name a fixed path again.
 */
#include "platform/folders.h"

namespace pelora::platform {

std::vector<std::string> programFilesFolders(const settings::Getenv& getenv) {
  std::vector<std::string> out;
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)"})
    if (const char* v = getenv(var); v && *v) out.emplace_back(v);
  out.emplace_back("C:\\Program Files");
  out.emplace_back("C:\\Program Files (x86)");
  return out;
}

}  // namespace pelora::platform
