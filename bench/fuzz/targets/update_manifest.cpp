// The release manifest and its signature (docFromManifest): the input's first byte decides
// whether the rest is signed with the release key, so that the manifest's own reading is
// reached, or goes in as manifest, NUL and signature as it came.
#include <cstdlib>

#include "core/base64.h"
#include "core/crypto.h"
#include "input.h"
#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelora;
  static const crypto::KeyPair key = [] {
    auto k = crypto::ed25519Generate();
    if (!k) std::abort();
    return *k;
  }();
  if (size == 0) return 0;
  const auto in = fuzz::asText(data + 1, size - 1);
  if (data[0] & 1) {
    auto sig = crypto::ed25519Sign(key.privateKey, in);
    if (!sig) std::abort();
    auto doc = update::docFromManifest(in, base64::encode(*sig), key.publicKey, update::platformKey);
    if (doc) (void)update::CompareVersion("1.0.0", doc->Version);
  } else {
    auto p = fuzz::parts(in);
    (void)update::docFromManifest(p[0], p.size() > 1 ? p[1] : "", key.publicKey, update::platformKey);
    if (p.size() > 2) (void)update::mustKey(p[2]);
  }
  return 0;
}
