#pragma once
// The running program's own executable.
#include <filesystem>

#include "core/error.h"

namespace pelora::platform {

// Full path of the running executable.
Result<std::filesystem::path> executablePath();

}  // namespace pelora::platform
