#include "replies/voice.h"

#include <algorithm>

#include "core/text.h"
#include "replies/korean.h"
#include "replies/review_reading.h"
#include "replies/writer.h"

namespace pelora::replies {
namespace {

bool closingMark(char32_t c) {
  return c == '.' || c == '!' || c == '?' || c == '~' || c == 0x2665 || c == 0x3160 || c == 0x315C || c == 0x3161;
}

void replaceAll(std::string& s, const std::string& from, std::string_view to) {
  if (from.empty()) return;
  for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

// A sentence as it would fit another review: braces dropped (they are the writer's own), the
// customer's name and the dish put back as placeholders.
std::string templated(std::string sentence, std::string_view author, std::string_view orderedMenu) {
  std::erase_if(sentence, [](char c) { return c == '{' || c == '}'; });
  std::string name = honorific(author);
  if (name != "고객님") replaceAll(sentence, name, "{name}");
  if (auto items = korean::menuItems(orderedMenu); !items.empty()) replaceAll(sentence, items.front(), "{dish}");
  return sentence;
}

// Only a sentence that says nothing about one review in particular fits the next one.
bool general(const std::string& sentence) {
  std::size_t n = text::codePoints(sentence);
  if (n < 4 || n > 80) return false;
  auto r = readReview(sentence, 5);
  return r.points.empty() && !r.wordless;
}

}  // namespace

std::vector<std::string> sentencesOf(std::string_view reply) {
  std::vector<std::string> out;
  std::u32string cur;
  auto cps = korean::decode(korean::clean(reply));
  for (std::size_t i = 0; i < cps.size(); ++i) {
    cur.push_back(cps[i]);
    bool end = closingMark(cps[i]) && (i + 1 == cps.size() || cps[i + 1] == ' ');
    if (end || i + 1 == cps.size()) {
      std::string s = text::trim(korean::encode(cur));
      if (!s.empty()) out.push_back(std::move(s));
      cur.clear();
    }
  }
  return out;
}

OwnerEdit editOf(std::string_view posted, const std::vector<std::string>& candidates, std::string_view author,
                 std::string_view orderedMenu, std::string_view goodbye) {
  OwnerEdit e;
  auto mine = sentencesOf(posted);
  std::string greeting = korean::clean(goodbye);
  if (!greeting.empty())
    std::erase_if(mine, [&](const std::string& s) { return greeting.find(s) != std::string::npos; });
  if (mine.empty()) return e;

  // The candidate the owner started from: the one sharing most sentences with the post.
  std::vector<std::vector<std::string>> offered;
  for (const auto& c : candidates) offered.push_back(sentencesOf(c));
  std::size_t best = offered.size(), shared = 0;
  for (std::size_t k = 0; k < offered.size(); ++k) {
    auto n = static_cast<std::size_t>(std::count_if(offered[k].begin(), offered[k].end(), [&](const std::string& s) {
      return std::find(mine.begin(), mine.end(), s) != mine.end();
    }));
    if (n > shared) best = k, shared = n;
  }
  auto offeredAnywhere = [&](const std::string& s) {
    return std::any_of(offered.begin(), offered.end(),
                       [&](const auto& list) { return std::find(list.begin(), list.end(), s) != list.end(); });
  };
  for (std::size_t i = 0; i < mine.size(); ++i) {
    if (offeredAnywhere(mine[i])) continue;
    std::string t = templated(mine[i], author, orderedMenu);
    if (!general(t)) continue;
    auto& into = i == 0 && mine.size() > 1 ? e.openings : i + 1 == mine.size() && mine.size() > 1 ? e.closings : e.phrases;
    into.push_back(std::move(t));
  }
  if (best < offered.size())
    for (const auto& s : offered[best])
      if (std::find(mine.begin(), mine.end(), s) == mine.end() && (greeting.empty() || greeting.find(s) == std::string::npos))
        e.deleted.push_back(templated(s, author, orderedMenu));
  return e;
}

}  // namespace pelora::replies
