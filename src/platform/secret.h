#pragma once
// Protected text: secrets bound to the current OS user, kept as standard Base64 (padded).
// Windows protects with DPAPI for the current user. Linux seals with AES-256-GCM under a
// 256-bit per-user key kept in "secret.key" (0600) in $XDG_DATA_HOME/pelora, or
// ~/.local/share/pelora when XDG_DATA_HOME is unset (folder 0700); the key is created on first
// use. Text protected by one implementation or under another key does not open.
#include <string>
#include <string_view>

#include "core/error.h"

namespace pelora::platform::secret {

// Protected text of `plain`; the error "empty" for empty input.
Result<std::string> Protect(std::string_view plain);
// The plain bytes of protected text; the error "empty" when it decodes to nothing.
Result<std::string> Open(std::string_view enc);

}  // namespace pelora::platform::secret
