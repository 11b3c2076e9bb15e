// Reads a release file and checks it with MatchHash, as the agent does with a download:
//   bench_update_matchhash FILE SHA256   (exit 0 when it matches)
#include <cstdio>
#include <string>

#include "core/files.h"
#include "update/manifest.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_update_matchhash FILE SHA256\n");
    return 2;
  }
  auto body = pelora::files::readFileLimited(argv[1], pelora::update::fileLimit);
  if (!body) {
    std::fprintf(stderr, "%s\n", body.error().text().c_str());
    return 2;
  }
  return pelora::update::MatchHash(*body, argv[2], static_cast<std::int64_t>(body->size())) ? 0 : 1;
}
