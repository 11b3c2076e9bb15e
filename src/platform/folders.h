#pragma once
// Well-known Windows folders, as text so that the rules can be tried on any system.
#include <string>
#include <vector>

#include "core/settings.h"

namespace pelora::platform {

// The Program Files folders to search for an installed program, in order: those named by
// ProgramFiles and ProgramFiles(x86) (when set), then the two usual fixed paths.
std::vector<std::string> programFilesFolders(const settings::Getenv& getenv);

}  // namespace pelora::platform
