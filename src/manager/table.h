#pragma once
// Plain-text tables for the admin commands, aligned for terminals that show Hangul and other
// wide letters in two columns.
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace pelora::manager {

class Table {
public:
  explicit Table(std::vector<std::string> headers) : headers_(std::move(headers)) {}
  void add(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  bool empty() const { return rows_.empty(); }
  void print(std::ostream& out) const;

private:
  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> rows_;
};

// Columns the text takes on a terminal.
std::size_t displayWidth(std::string_view s);
// One line: control characters become spaces; longer texts are cut to `maxWidth` with "…".
std::string cell(std::string_view s, std::size_t maxWidth = 0);

}  // namespace pelora::manager
