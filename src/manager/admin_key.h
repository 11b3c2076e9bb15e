#pragma once
// The admin's X25519 key pair. The private key file holds the 32-byte key as standard Base64
// (44 characters) and a newline, readable by its owner alone; the public key, in the same
// form, is what every shop's PC is given as its admin key setting.
#include <filesystem>
#include <string>

#include "core/error.h"

namespace pelora::manager {

// Makes a new key pair into `path` (never over an existing file); returns the public key.
Result<std::string> makeKeyFile(const std::filesystem::path& path);
// Reads and checks the private key file; returns its Base64 text.
Result<std::string> readKeyFile(const std::filesystem::path& path);
// The public key (Base64) that belongs to a private key (Base64).
Result<std::string> publicKeyOf(std::string_view privateKey);

}  // namespace pelora::manager
