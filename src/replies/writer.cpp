#include "replies/writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/platforms.h"
#include "core/text.h"
#include "replies/korean.h"
#include "replies/reply_phrases.h"
#include "replies/review_reading.h"

namespace pelora::replies {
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
  std::size_t part = 0, parts = 1;  // the share of each table this shop takes (CommentInput)
  // Whether phrase `i` of a table of `size` is this shop's to say.
  bool mine(std::size_t i, std::size_t size) const { return parts < 2 || size < parts || i % parts == part; }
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
    if (close == std::string_view::npos) {  // not a placeholder after all
      out += phrase.substr(i);
      break;
    }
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

// Everything the three candidates are made from.
struct Reading {
  const PersonaPhrases* ph = nullptr;
  ReviewReading review;
  Mood mood = warm;
  std::vector<ReviewPoint> complaints, praise;
  bool request = false, question = false;
  Plan base;  // name, dish, order and the greeting
  // The owner's voice: their openings, closings and phrases as phrase lists, and the tables'
  // lists without what the owner keeps deleting (made on first use).
  OwnerVoice voice;
  Phrases openings, closings, phrases;
  std::vector<std::string> avoid;  // as they would read in this reply
  mutable std::map<const Phrases*, Phrases> kept;
};

// `list` without the sentences the owner keeps deleting (all of it when nothing would be left).
const Phrases* pick(const Reading& r, const Phrases* list) {
  if (r.avoid.empty()) return list;
  auto [it, fresh] = r.kept.try_emplace(list);
  if (fresh) {
    for (auto phrase : *list)
      if (std::find(r.avoid.begin(), r.avoid.end(), fill(phrase, r.base)) == r.avoid.end()) it->second.push_back(phrase);
    if (it->second.empty()) it->second = *list;
  }
  return &it->second;
}

Result<Reading> readFor(const CommentInput& in) {
  if (in.rating < 1 || in.rating > 5) return fail("rating " + std::to_string(in.rating) + " has no reply band");
  Reading r;
  r.ph = in.persona == "ogul" ? &ogulPhrases() : &yukwaePhrases();
  r.review = readReview(in.content, in.rating);
  for (const auto& pt : r.review.points) {
    if (pt.aspect == Aspect::request) r.request = true;
    else if (pt.aspect == Aspect::question) r.question = true;
    else if (pt.tone == Tone::complaint) r.complaints.push_back(pt);
    else r.praise.push_back(pt);
  }
  // The words decide the tone, the stars colour it.
  if (!r.complaints.empty()) r.mood = in.rating <= 3 ? sorry : calm;
  else if (!r.praise.empty()) r.mood = warm;
  else if (r.request || r.question) r.mood = calm;
  else if (r.review.unreadDoubt) r.mood = in.rating <= 2 ? sorry : calm;
  else r.mood = in.rating >= 4 ? warm : in.rating == 3 ? calm : sorry;

  Plan& p = r.base;
  p.name = honorific(in.author);
  auto items = korean::menuItems(in.orderedMenu);
  if (!items.empty() && text::codePoints(items.front()) <= 30) {
    p.dish = items.front();
    p.order = items.size() > 1 ? p.dish + " 등" : p.dish;
  }
  p.goodbye = korean::clean(in.goodbye);
  if (text::codePoints(p.goodbye) > maxGoodbye) p.goodbye.clear();

  r.voice = in.voice;
  for (const auto& t : r.voice.avoid) r.avoid.push_back(fill(t, p));
  return r;
}

// The owner's sentences as phrase lists; views into the reading's own copy, so made once the
// reading stays where it is.
void listVoice(Reading& r) {
  for (auto [from, into] : {std::pair{&r.voice.openings, &r.openings}, std::pair{&r.voice.closings, &r.closings},
                            std::pair{&r.voice.phrases, &r.phrases}})
    for (const auto& t : *from) into->push_back(t);
}

const Phrases* ackOf(const Reading& r, const ReviewPoint& pt, std::size_t ask = 0) {
  if (pt.aspect == Aspect::request) {
    Ask a = ask < r.review.asks.size() ? r.review.asks[ask] : Ask::other;
    return &r.ph->ask[static_cast<std::size_t>(a)];
  }
  return &r.ph->ack[static_cast<std::size_t>(pt.aspect)][pt.tone == Tone::praise ? 0 : 1];
}

enum class Shape { shortest, dish, every };

// The answers of one candidate: the short one and the one with the dish take up the first
// complaint, the request and the question (or, when there are none, the first praise); the
// full one everything, up to a few of each.
std::vector<Slot> answers(const Reading& r, Shape shape) {
  bool every = shape == Shape::every;
  // What the customer asked or complained of is always kept; further points may give way to
  // the platform's length limit.
  std::vector<Slot> musts, thanks;
  int rank = 3;
  auto must = [&](const Phrases* list) { musts.push_back({list, musts.empty() || !every ? 0 : rank++}); };
  auto thank = [&](const Phrases* list) { thanks.push_back({list, rank++}); };
  std::size_t complaints = every ? 3 : 1;
  for (std::size_t i = 0; i < r.complaints.size() && i < complaints; ++i) must(ackOf(r, r.complaints[i]));
  if (r.request) {
    std::size_t asks = every ? std::min<std::size_t>(2, std::max<std::size_t>(1, r.review.asks.size())) : 1;
    for (std::size_t i = 0; i < asks; ++i) must(ackOf(r, {Aspect::request, Tone::complaint}, i));
  }
  if (r.question && !r.review.serious) must(ackOf(r, {Aspect::question, Tone::complaint}));
  // After a serious complaint praise is not answered, and after a complaint under low stars
  // only the customer's loyalty is: gladness would read as not listening.
  auto answerable = [&](const ReviewPoint& pt) {
    if (r.review.serious) return false;
    return r.mood != sorry || pt.aspect == Aspect::loyalty || pt.aspect == Aspect::revisit || pt.aspect == Aspect::wishes;
  };
  // Praise beside a request or a question is thanked too; beside a complaint only in full.
  std::size_t praise = every ? 3 : r.complaints.empty() ? 1 : 0;
  for (std::size_t i = 0, taken = 0; i < r.praise.size() && taken < praise; ++i)
    if (answerable(r.praise[i])) {
      thank(ackOf(r, r.praise[i]));
      ++taken;
    }
  // Loyalty and good wishes are answered in every candidate.
  if (!every)
    for (const auto& pt : r.praise)
      if ((pt.aspect == Aspect::loyalty || pt.aspect == Aspect::wishes) && musts.size() + thanks.size() < 3 &&
          answerable(pt) && std::none_of(thanks.begin(), thanks.end(), [&](const Slot& x) { return x.list == ackOf(r, pt); }))
        thank(ackOf(r, pt));
  if (musts.empty() && !thanks.empty()) thanks.front().dropRank = 0;
  // Thanks first when nothing went wrong, after the complaint otherwise.
  std::vector<Slot> out = r.complaints.empty() ? thanks : musts;
  const auto& rest = r.complaints.empty() ? musts : thanks;
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

Plan planFor(const Reading& r, const CommentInput& in, Shape shape, bool withMenu) {
  const PersonaPhrases& ph = *r.ph;
  Plan p = r.base;
  if (in.shopParts > 1) {
    p.parts = in.shopParts;
    p.part = in.shopPart % in.shopParts;
  }
  auto ans = answers(r, shape);
  // A complaint of the rider's alone is no reason to talk of the cooking.
  bool riderOnly = !r.complaints.empty() && std::all_of(r.complaints.begin(), r.complaints.end(), [](const ReviewPoint& x) {
    return x.aspect == Aspect::rider;
  });
  Mood menuMood = r.review.serious ? sorry : riderOnly ? warm : r.mood;
  const Phrases& menu = p.dish.empty() ? ph.noMenu[menuMood] : ph.menu[menuMood];

  if (r.review.serious) {
    p.slots.push_back({&ph.seriousGreet});
    if (r.review.english) p.slots.push_back({&ph.english[1], 5});
    p.slots.push_back({&ph.seriousApology});
    for (auto& s : ans) p.slots.push_back(s);
    if (shape == Shape::dish || withMenu) p.slots.push_back({&menu, shape == Shape::dish ? 0 : 1});
    p.slots.push_back({&ph.contact});
    if (shape == Shape::every) p.slots.push_back({&ph.seriousPromise, 4});
    if (p.goodbye.empty()) p.slots.push_back({&ph.seriousSignoff});
  } else {
    // The short candidate speaks with the owner's own opening and closing where there are ones;
    // a reply that apologises keeps the tables' sober words.
    bool ownWords = shape == Shape::shortest && r.mood != sorry;
    p.slots.push_back({ownWords && !r.openings.empty() ? &r.openings : &ph.greet[r.mood]});
    if (r.review.english) p.slots.push_back({&ph.english[r.complaints.empty() ? 0 : 1], 5});
    if (r.mood == sorry && !riderOnly) p.slots.push_back({&ph.apology});
    bool nothingSaid = ans.empty();
    for (auto& s : ans) p.slots.push_back(s);
    // The full candidate adds a word of joy, but not under stars that say otherwise.
    bool warmExtra = shape == Shape::every && r.mood == warm && r.complaints.empty() && in.rating >= 4;
    if (nothingSaid || warmExtra) {
      if (in.partnerOnly && r.mood == warm) p.slots.push_back({&ph.partnerReact, 2});
      else if (r.review.emoji && r.review.wordless && r.mood == warm) p.slots.push_back({&ph.emoji, 2});
      else p.slots.push_back({&ph.react[r.mood], nothingSaid ? 0 : 2});
    }
    if (r.complaints.empty() && in.rating <= 3 && r.mood != sorry) p.slots.push_back({&ph.lowStars, 6});
    if (shape == Shape::dish) p.slots.push_back({&menu});
    else if (shape == Shape::every || withMenu) p.slots.push_back({&menu, 1});
    if (shape == Shape::every && !r.phrases.empty() && r.mood != sorry) p.slots.push_back({&r.phrases, 5});
    if (shape != Shape::dish) p.slots.push_back({riderOnly ? &ph.riderPromise : &ph.promise[r.mood], 4});
    if (p.goodbye.empty()) p.slots.push_back({ownWords && !r.closings.empty() ? &r.closings : &ph.signoff[r.mood]});
  }
  for (auto& s : p.slots) s.list = pick(r, s.list);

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

// The sentences "{name}" stands in for.
std::string nameMarked(std::string_view reply, std::string_view name) {
  std::string out(reply);
  if (name.empty()) return out;
  for (auto at = out.find(name); at != std::string::npos; at = out.find(name, at + 6)) out.replace(at, name.size(), "{name}");
  return out;
}

// Letters and digits of a piece of a reply, the name's placeholder left out.
std::size_t letters(std::string_view piece) {
  std::size_t n = 0;
  for (char32_t c : korean::decode(piece))
    if ((c >= 0xAC00 && c <= 0xD7A3) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) ++n;
  for (auto at = piece.find("{name}"); at != std::string_view::npos; at = piece.find("{name}", at + 6)) n -= 4;
  return n;
}

std::vector<std::string> sentencesNamed(std::string_view reply, std::string_view name) {
  std::string marked = nameMarked(reply, name);
  std::vector<std::string> out;
  std::string cur;
  auto closed = [&] {
    for (std::string_view m : {".", "!", "?", "~", "♥", "ㅠ"})
      if (cur.ends_with(m)) return true;
    return false;
  };
  for (std::size_t i = 0; i <= marked.size(); ++i) {
    bool end = i == marked.size();
    if (end || (marked[i] == ' ' && closed() && letters(cur) >= 3)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else if (marked[i] != ' ' || !cur.empty()) {
      cur += marked[i];
    }
  }
  return out;
}

// What a draft should not say again: the shop's sentences of the day, and those of the
// draft's earlier candidates. A phrase is scored by how often its sentences were said, the
// draft's own first (two candidates of one review read side by side), then the day's.
struct Said {
  const SaidSentences* day = nullptr;
  SaidSentences draft;
  std::string name;
  const SaidSentences* elsewhere = nullptr;  // the owner's other shops': avoided before all
  using Score = std::array<int, 3>;
  Score score(const std::string& phrase) const {
    Score n{0, 0, 0};
    for (const auto& s : sentencesNamed(phrase, name)) {
      if (elsewhere)
        if (auto it = elsewhere->find(s); it != elsewhere->end()) n[0] += it->second;
      if (auto it = draft.find(s); it != draft.end()) n[1] += it->second;
      if (day)
        if (auto it = day->find(s); it != day->end()) n[2] += it->second;
    }
    return n;
  }
  void add(const std::string& reply) {
    for (auto& s : sentencesNamed(reply, name)) ++draft[std::move(s)];
  }
};

// From `start` on, the phrase of `list` said least often.
std::size_t leastSaid(const Phrases& list, std::size_t start, const Plan& p, const Said* said) {
  // The shop's own share of the table first: the first of it from `start` on.
  for (std::size_t step = 0; step < list.size() && !p.mine(start, list.size()); ++step) start = (start + 1) % list.size();
  if (!said || list.size() < 2) return start;
  std::size_t best = start;
  std::optional<Said::Score> low;
  for (std::size_t step = 0; step < list.size(); ++step) {
    std::size_t i = (start + step) % list.size();
    if (!p.mine(i, list.size())) continue;
    auto n = said->score(fill(list[i], p));
    if (!low || n < *low) {
      low = n;
      best = i;
      if (n == Said::Score{0, 0, 0}) break;
    }
  }
  return best;
}

// Wording `index` of the plan, each slot's phrase steered away from what `said` holds.
std::string renderPlan(const Plan& p, std::uint64_t index, const Said* said = nullptr) {
  std::string out;
  for (const auto& s : p.slots) {
    if (!out.empty()) out += ' ';
    out += fill((*s.list)[leastSaid(*s.list, index % s.list->size(), p, said)], p);
    index /= s.list->size();
  }
  if (!p.goodbye.empty()) out += (out.empty() ? "" : " ") + p.goodbye;
  return out;
}

// The short candidate: a handful of sentences; once every wording of those is used, the same
// with a line about the order.
struct ShortForms {
  Plan brief, longer;
  std::size_t total() const { return count(brief) + count(longer); }
  std::string render(std::uint64_t index, const Said* said) const {
    std::size_t n = count(brief);
    return index < n ? renderPlan(brief, index, said) : renderPlan(longer, index - n, said);
  }
};

ShortForms shortForms(const Reading& r, const CommentInput& in) {
  return {planFor(r, in, Shape::shortest, false), planFor(r, in, Shape::shortest, true)};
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

std::vector<std::string> replySentences(std::string_view reply, std::string_view author) {
  return sentencesNamed(reply, honorific(author));
}

void countSentences(SaidSentences& said, std::string_view reply, std::string_view author) {
  for (auto& s : replySentences(reply, author)) ++said[std::move(s)];
}

void OwnerDay::add(std::string_view platform, std::string_view shopId, std::string_view reply,
                   std::string_view author) {
  for (auto& s : replySentences(reply, author)) {
    ++shops_[std::string(platform)][std::string(shopId)][s];
    ++all_[std::move(s)];
  }
  others_.clear();
}

const SaidSentences* OwnerDay::elsewhere(std::string_view platform, std::string_view shopId) {
  auto shops = shops_.find(platform);
  if (shops == shops_.end()) return nullptr;
  auto [kept, fresh] = others_.try_emplace(std::string(platform) + '\x1f' + std::string(shopId));
  if (fresh)
    for (const auto& [shop, said] : shops->second)
      if (shop != shopId)
        for (const auto& [sentence, times] : said) kept->second[sentence] += times;
  return kept->second.empty() ? nullptr : &kept->second;
}

Result<std::string> CommentWriter::write(const CommentInput& in) const {
  auto d = draft(in);
  if (!d) return fail(d.error());
  return std::move(d->candidates[0]);
}

std::size_t TemplateWriter::wordings(const CommentInput& in) const {
  auto r = readFor(in);
  if (!r) return 0;
  listVoice(*r);
  return shortForms(*r, in).total();
}

Result<Draft> TemplateWriter::draft(const CommentInput& in) const {
  auto r = readFor(in);
  if (!r) return fail(r.error());
  listVoice(*r);
  // The review picks a starting wording; every further attempt steps to the next one, so
  // attempts 0 … total-1 give `total` different first candidates.
  std::uint64_t seed = fnv1a(in.reviewId, fnv1a(in.platform + "\x1f", fnv1a(in.shopKey + "\x1f")));
  auto forms = shortForms(*r, in);
  std::size_t total = forms.total();
  Draft d;
  // The first candidate steers clear of the day's sentences when it is told them (left alone,
  // attempts 0 … total-1 give every wording once); the others of the day's and of the
  // candidates before them.
  Said said{in.said, {}, r->base.name, in.elsewhere};
  const Said* lead = in.said || in.elsewhere ? &said : nullptr;
  // The brief forms come first, from the review's own starting point; the longer ones after.
  std::size_t brief = count(forms.brief), attempt = in.attempt % total;
  d.candidates[0] = attempt < brief ? forms.render((seed + attempt) % brief, lead)
                                    : forms.render(brief + (seed + attempt - brief) % (total - brief), lead);
  said.add(d.candidates[0]);
  const Plan others[] = {planFor(*r, in, Shape::dish, false), planFor(*r, in, Shape::every, false)};
  for (std::size_t k = 0; k < 2; ++k) {
    const Plan& p = others[k];
    std::size_t n = count(p);
    std::uint64_t start = (fnv1a(std::to_string(k), seed) + in.attempt) % n;
    // Each candidate reads differently from those before it.
    for (std::size_t step = 0; step < n; ++step) {
      d.candidates[k + 1] = renderPlan(p, (start + step) % n, &said);
      if (d.candidates[k + 1] != d.candidates[0] && (k == 0 || d.candidates[2] != d.candidates[1])) break;
    }
    said.add(d.candidates[k + 1]);
  }
  return d;
}

namespace {

// Whether a candidate says a sentence the owner's other shops said (their closing greeting,
// the owner's own words, aside).
bool saidElsewhere(const Draft& d, const CommentInput& in) {
  if (!in.elsewhere) return false;
  auto own = replySentences(in.goodbye, in.author);
  for (const auto& c : d.candidates)
    for (const auto& s : replySentences(c, in.author))
      if (in.elsewhere->contains(s) && std::find(own.begin(), own.end(), s) == own.end()) return true;
  return false;
}

}  // namespace

Result<Draft> writeUnique(const CommentWriter& writer, CommentInput in,
                          const std::function<bool(const std::string&)>& used) {
  std::size_t n = writer.wordings(in);
  std::optional<Draft> fallback;  // the first one not used, should every one say another shop's sentence
  auto take = [&](const Draft& d) {
    if (used(d.first())) return false;
    if (!saidElsewhere(d, in)) return true;
    if (!fallback) fallback = d;
    return false;
  };
  // Steered by the day's sentences, many attempts come out alike (only the order among the
  // least said phrases differs): a few are tried, then every wording as it comes.
  if (in.said) {
    constexpr std::size_t steeredAttempts = 32;
    for (std::size_t attempt = 0; attempt < std::min(n, steeredAttempts); ++attempt) {
      in.attempt = attempt;
      auto d = writer.draft(in);
      if (!d) return fail(d.error());
      if (take(*d)) return d;
    }
    in.said = nullptr;
  }
  // Once a wording unused by this shop is at hand, only so many more are tried for one that no
  // other shop of the owner said: a plan has up to millions of wordings, and where the owner's
  // shops share a small phrase table most of them clash.
  constexpr std::size_t triesPastFallback = 256;
  std::size_t pastFallback = 0;
  for (std::size_t attempt = 0; attempt < n; ++attempt) {
    in.attempt = attempt;
    auto d = writer.draft(in);
    if (!d) return fail(d.error());
    if (take(*d)) return d;
    if (fallback && ++pastFallback >= triesPastFallback) break;
  }
  if (fallback) return *fallback;
  return fail("every wording of this reply has been used by the shop already");
}

CommentInput sampleReview(std::string_view persona, std::string_view goodbye) {
  CommentInput in;
  in.shopKey = "sample";
  in.platform = "baemin";
  in.reviewId = "sample";
  in.rating = 4;
  in.author = "치킨러버";
  in.orderedMenu = "양념치킨, 콜라 1.25L";
  in.content = "양념치킨 정말 맛있었어요! 다음엔 조금 덜 맵게 해주세요";
  in.persona = std::string(persona);
  in.goodbye = std::string(goodbye);
  return in;
}

}  // namespace pelora::replies
