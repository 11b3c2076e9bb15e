#pragma once
// Starting a program that outlives its starter.
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace pelora::platform {

// Starts `exe` with `args` as a new process and returns at once: the start error or nothing.
// The new process is not waited for, its standard streams are the null device, it inherits no
// other open handles, and it keeps running when the starter exits (Linux: its own session,
// reparented to init; Windows: a detached process in its own process group).
Status StartDetached(const std::filesystem::path& exe, const std::vector<std::string>& args);

}  // namespace pelora::platform
