#include "manager/comments.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/platforms.h"
#include "core/text.h"
#include "manager/korean.h"
#include "manager/reply_phrases.h"
#include "manager/review_reading.h"

namespace pelora::manager {
namespace {

std::uint64_t fnv1a(std::string_view s, std::uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// One sentence slot of a reply. Slots with a drop rank are left out, lowest rank first, when
// the longest reply the slots could give would not fit the platform's limit.
struct Slot {
  const Phrases* list;
  int dropRank = 0;  // 0: always kept
};

struct Plan {
  std::vector<Slot> slots;
  std::string name, dish, order;
  std::string goodbye;  // the shop's closing greeting, after the slots; empty for none
};

std::string withParticle(const std::string& word, std::string_view afterConsonant) {
  if (auto p = korean::particle(word, afterConsonant); !p.empty()) return word + p;
  // A word whose sound we cannot tell gets a noun after it that we can.
  return word + " 메뉴" + korean::particle("메뉴", afterConsonant);
}

// Fills the placeholders of one table phrase; values are inserted as they are and never
// scanned again.
std::string fill(std::string_view phrase, const Plan& p) {
  std::string out;
  for (std::size_t i = 0; i < phrase.size();) {
    if (phrase[i] != '{') {
      out += phrase[i++];
      continue;
    }
    auto close = phrase.find('}', i);
    std::string_view key = phrase.substr(i + 1, close - i - 1), particle;
    if (auto colon = key.find(':'); colon != std::string_view::npos) {
      particle = key.substr(colon + 1);
      key = key.substr(0, colon);
    }
    const std::string& value = key == "name" ? p.name : key == "dish" ? p.dish : p.order;
    out += particle.empty() ? value : withParticle(value, particle);
    i = close + 1;
  }
  return out;
}

std::size_t longest(const Phrases& list, const Plan& p) {
  std::size_t n = 0;
  for (auto phrase : list) n = std::max(n, text::codePoints(fill(phrase, p)));
  return n;
}

Result<Plan> planFor(const CommentInput& in) {
  if (in.rating < 1 || in.rating > 5) return fail("rating " + std::to_string(in.rating) + " has no reply band");
  const PersonaPhrases& ph = in.persona == "ogul" ? ogulPhrases() : yukwaePhrases();
  Band band = in.rating <= 2 ? lowBand : in.rating == 3 ? midBand : highBand;
  auto reading = readReview(in.content, in.rating);
  // Full marks over a complaint and nothing else ("다 식어서 왔어요", 5 stars): answered in the
  // calmer words of 3 stars rather than with cheers.
  if (band == highBand && !reading.points.empty() &&
      std::none_of(reading.points.begin(), reading.points.end(), [](const ReviewPoint& p) { return p.tone == Tone::praise; }))
    band = midBand;

  Plan p;
  p.name = honorific(in.author);
  auto items = korean::menuItems(in.orderedMenu);
  if (!items.empty() && text::codePoints(items.front()) <= 30) {
    p.dish = items.front();
    p.order = items.size() > 1 ? p.dish + " 등" : p.dish;
  }
  p.goodbye = korean::clean(in.goodbye);
  if (text::codePoints(p.goodbye) > maxGoodbye) p.goodbye.clear();

  // The points to take up: two at most; on a low rating or after a serious complaint only
  // the complaints (praise there would read as not listening).
  bool complaintsOnly = reading.serious || band == lowBand;
  std::vector<ReviewPoint> points;
  for (const auto& pt : reading.points)
    if (points.size() < 2 && (!complaintsOnly || pt.tone == Tone::complaint)) points.push_back(pt);
  auto ack = [&](const ReviewPoint& pt) { return &ph.ack[static_cast<std::size_t>(pt.aspect)][pt.tone == Tone::praise ? 0 : 1]; };

  if (reading.serious) {
    p.slots.push_back({&ph.seriousGreet});
    p.slots.push_back({&ph.seriousApology});
    for (std::size_t i = 0; i < points.size(); ++i) p.slots.push_back({ack(points[i]), i == 0 ? 0 : 3});
    p.slots.push_back({&ph.contact});
    p.slots.push_back({&ph.seriousPromise, 4});
    if (p.goodbye.empty()) p.slots.push_back({&ph.seriousSignoff});
  } else {
    p.slots.push_back({&ph.greet[band]});
    if (band == lowBand) p.slots.push_back({&ph.apology});
    if (in.partnerOnly && band == highBand) p.slots.push_back({&ph.partnerReact, 2});
    else if (points.empty()) p.slots.push_back({&ph.react[band], 2});
    for (std::size_t i = 0; i < points.size(); ++i) p.slots.push_back({ack(points[i]), i == 0 ? 0 : 3});
    p.slots.push_back({p.dish.empty() ? &ph.noMenu[band] : &ph.menu[band], 1});
    p.slots.push_back({&ph.promise[band], 4});
    if (p.goodbye.empty()) p.slots.push_back({&ph.signoff[band]});
  }

  // Keep the longest possible reply within the platform's limit.
  auto worst = [&] {
    std::size_t n = text::codePoints(p.goodbye);
    for (const auto& s : p.slots) n += longest(*s.list, p) + 1;
    return n;
  };
  std::size_t limit = replyLimit(in.platform);
  while (worst() > limit) {
    auto it = std::min_element(p.slots.begin(), p.slots.end(), [](const Slot& a, const Slot& b) {
      return (a.dropRank == 0 ? 1000 : a.dropRank) < (b.dropRank == 0 ? 1000 : b.dropRank);
    });
    if (it == p.slots.end() || it->dropRank == 0) break;
    p.slots.erase(it);
  }
  return p;
}

std::size_t count(const Plan& p) {
  std::size_t total = 1;
  for (const auto& s : p.slots) total *= s.list->size();
  return total;
}

}  // namespace

std::size_t replyLimit(std::string_view platform) {
  // Coupang Eats' owner comment takes 300 characters; the other boxes take longer texts, and a
  // reply is kept well within them, short enough to read at a glance.
  if (platforms::canonical(platform) == platforms::coupangeats) return 300;
  return 500;
}

std::string honorific(std::string_view author) {
  std::string name = korean::clean(author);
  auto cps = korean::decode(name);
  bool readable = std::any_of(cps.begin(), cps.end(), [](char32_t c) {
    return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  if (!readable || cps.size() > 20) return "고객님";
  if (name.ends_with("님")) return name;
  return name + "님";
}

std::size_t TemplateWriter::wordings(const CommentInput& in) const {
  auto p = planFor(in);
  return p ? count(*p) : 0;
}

Result<std::string> TemplateWriter::write(const CommentInput& in) const {
  auto p = planFor(in);
  if (!p) return fail(p.error());
  std::size_t total = count(*p);
  // The review picks a starting wording; every further attempt steps to the next one, so
  // attempts 0 … total-1 give `total` different texts.
  std::uint64_t seed = fnv1a(in.reviewId, fnv1a(in.platform + "\x1f", fnv1a(in.shopKey + "\x1f")));
  std::uint64_t index = (seed % total + in.attempt % total) % total;

  std::string out;
  for (const auto& s : p->slots) {
    if (!out.empty()) out += ' ';
    out += fill((*s.list)[index % s.list->size()], *p);
    index /= s.list->size();
  }
  if (!p->goodbye.empty()) out += ' ' + p->goodbye;
  return out;
}

Result<std::string> writeUnique(const CommentWriter& writer, CommentInput in,
                                const std::function<bool(const std::string&)>& used) {
  std::size_t n = writer.wordings(in);
  for (std::size_t attempt = 0; attempt < n; ++attempt) {
    in.attempt = attempt;
    auto s = writer.write(in);
    if (!s) return fail(s.error());
    if (!used(*s)) return s;
  }
  return fail("every wording of this reply has been used by the shop already");
}

}  // namespace pelora::manager
