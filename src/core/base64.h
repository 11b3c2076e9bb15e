#pragma once
// Base64 with the standard alphabet, padded ("std") or not ("raw").
#include <string>
#include <string_view>

#include "core/error.h"

namespace pelora::base64 {

std::string encode(std::string_view bytes);
std::string encodeRaw(std::string_view bytes);
Result<std::string> decode(std::string_view text);     // padding required, strict
Result<std::string> decodeRaw(std::string_view text);  // no padding allowed

}  // namespace pelora::base64
