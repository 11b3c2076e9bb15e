#pragma once
// The shops under one platform login as the board and the settings show them: the shops the
// last read found ("<platform>.shops.json" beside the saved list, in the site's order), then any
// shop the saved list names that the file does not, each with the owner's choice. A login whose
// read has not listed shops (before shops were read, or one shop) is one shop without a number.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reading/review.h"
#include "relay/envelope.h"

namespace pelora::control {

inline constexpr std::string_view shopsFileTail = ".shops.json";

struct BoardShop {
  std::string id;    // the platform's shop number; "" for a login known as one shop
  std::string name;  // as the site names it; may be empty
  std::optional<relay::ReadShop> read;  // how the last read of it went, when the file says
  bool leftOut = false;                 // the owner left it out of the reading
};

// The last read's shops of a platform from `reviewsDir`; nothing when there is no file or it
// cannot be read.
std::optional<std::vector<relay::ReadShop>> readShopsFile(const std::filesystem::path& reviewsDir,
                                                          std::string_view platform);

// The shops of a platform login from the last read's shops, the saved list and the shop numbers
// the owner left out. Never empty.
std::vector<BoardShop> boardShops(const std::optional<std::vector<relay::ReadShop>>& found,
                                  const std::vector<reading::review::Review>& saved,
                                  const std::vector<std::string>& leftOut);

// The shop a saved review belongs to: its own, or for a review kept before it knew its shop,
// the first shop found.
const BoardShop& shopOf(const std::vector<BoardShop>& shops, const reading::review::Review& r);

// The saved reviews the board shows: those of the shops not left out, each with its shop (a
// review kept before it knew its shop takes the first shop found, and a shop's name when it
// has none).
std::vector<reading::review::Review> onBoard(const std::vector<BoardShop>& shops,
                                             const std::vector<reading::review::Review>& saved);

}  // namespace pelora::control
