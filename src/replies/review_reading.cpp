#include "replies/review_reading.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "replies/korean.h"

namespace pelora::replies {
namespace {

// How a cue counts:
//  self   — says aspect and tone by itself ("맛있", "식었", "불친절");
//  noun   — names an aspect ("양이", "배달") and takes its tone from an evaluation nearby;
//  eval   — an evaluation of whatever noun is named ("최고", "별로");
//  bound  — an evaluation that only means something beside a noun of its aspect ("많", "적");
//  ignore — swallows words that would otherwise be misread ("진짜" is no "짜요").
enum class Kind { self, noun, eval, bound, ignore };

struct Cue {
  std::string_view text;
  Kind kind;
  Aspect aspect;
  Tone tone;
};

constexpr Tone P = Tone::praise, C = Tone::complaint;
constexpr Aspect Taste = Aspect::taste, Portion = Aspect::portion, Temp = Aspect::temperature,
                 Delivery = Aspect::delivery, Packaging = Aspect::packaging, Service = Aspect::service,
                 Price = Aspect::price, Hygiene = Aspect::hygiene, Order = Aspect::order, Revisit = Aspect::revisit,
                 Spice = Aspect::spice, Request = Aspect::request, Salt = Aspect::salt, Sweet = Aspect::sweet,
                 Soggy = Aspect::soggy, Rider = Aspect::rider, Loyalty = Aspect::loyalty, Wishes = Aspect::wishes,
                 Question = Aspect::question, Overall = Aspect::overall;
constexpr Kind S = Kind::self, N = Kind::noun, E = Kind::eval, B = Kind::bound, I = Kind::ignore;

// Written without spaces, as the text is matched with its spaces taken out.
constexpr Cue cues[] = {
    // taste
    {"맛있", S, Taste, P}, {"마싯", S, Taste, P}, {"맛나", S, Taste, P}, {"존맛", S, Taste, P}, {"jmt", S, Taste, P},
    {"꿀맛", S, Taste, P}, {"맛도리", S, Taste, P}, {"맛집", S, Taste, P}, {"맛은있", S, Taste, P},
    {"맛도있", S, Taste, P}, {"맛이있", S, Taste, P}, {"감칠맛", S, Taste, P}, {"바삭", S, Taste, P},
    {"촉촉", S, Taste, P}, {"쫄깃", S, Taste, P}, {"고소", S, Taste, P}, {"담백", S, Taste, P}, {"일품", S, Taste, P},
    {"끝내주", S, Taste, P}, {"끝내줘", S, Taste, P}, {"간이딱", S, Taste, P}, {"간도딱", S, Taste, P},
    {"잘먹", S, Taste, P}, {"달달", S, Taste, P},
    {"맛없", S, Taste, C}, {"맛이없", S, Taste, C}, {"맛은없", S, Taste, C}, {"맛도없", S, Taste, C},
    {"노맛", S, Taste, C}, {"싱거", S, Taste, C}, {"싱겁", S, Taste, C}, {"느끼", S, Taste, C}, {"비려", S, Taste, C},
    {"비린", S, Taste, C}, {"누린내", S, Taste, C}, {"잡내", S, Taste, C}, {"질기", S, Taste, C},
    {"질겨", S, Taste, C}, {"퍽퍽", S, Taste, C}, {"딱딱", S, Taste, C}, {"덜익", S, Taste, C}, {"안익", S, Taste, C},
    {"설익", S, Taste, C}, {"탔어", S, Taste, C}, {"탄맛", S, Taste, C}, {"불어서", S, Taste, C},
    {"불었", S, Taste, C}, {"퉁퉁", S, Taste, C}, {"이상한맛", S, Taste, C}, {"맛이이상", S, Taste, C},
    {"맛", N, Taste, P}, {"간이", N, Taste, P}, {"간은", N, Taste, P}, {"간도", N, Taste, P}, {"소스", N, Taste, P},
    {"양념", N, Taste, P},
    // salt, sweetness, sogginess: complaints of their own, answered in their own words
    {"짜요", S, Salt, C}, {"짜서", S, Salt, C}, {"짜고", S, Salt, C}, {"짰", S, Salt, C}, {"짜다", S, Salt, C},
    {"짜네", S, Salt, C}, {"짜더", S, Salt, C}, {"짜게", S, Salt, C}, {"짜지", S, Salt, C}, {"짜긴", S, Salt, C},
    {"짜구", S, Salt, C}, {"짭짤", S, Salt, C}, {"간이세", S, Salt, C}, {"간이쎄", S, Salt, C}, {"간이강", S, Salt, C},
    {"간이너무세", S, Salt, C}, {"간이너무쎄", S, Salt, C}, {"간이너무강", S, Salt, C},
    {"달았", S, Sweet, C}, {"달아요", S, Sweet, C}, {"달아서", S, Sweet, C}, {"달더라", S, Sweet, C},
    {"너무달", S, Sweet, C}, {"단맛이강", S, Sweet, C}, 
    {"눅눅", S, Soggy, C}, {"눅졌", S, Soggy, C}, {"흐물", S, Soggy, C},
    // portion
    {"푸짐", S, Portion, P}, {"넉넉", S, Portion, P}, {"혜자", S, Portion, P}, {"배불", S, Portion, P},
    {"배터지", S, Portion, P}, {"양많", S, Portion, P}, {"양적", S, Portion, C}, {"쥐꼬리", S, Portion, C},
    {"양부족", S, Portion, C}, {"양작", S, Portion, C}, {"양이", N, Portion, P}, {"양도", N, Portion, P},
    {"양은", N, Portion, P}, {"양에", N, Portion, P}, {"양을", N, Portion, P}, {"많", B, Portion, P},
    {"적어", B, Portion, C}, {"적었", B, Portion, C}, {"적네", B, Portion, C}, {"적고", B, Portion, C},
    {"적다", B, Portion, C}, {"적지", B, Portion, C}, {"적음", B, Portion, C}, {"작아", B, Portion, C}, {"작았", B, Portion, C},
    {"작고", B, Portion, C},
    // temperature
    {"식었", S, Temp, C}, {"식어", S, Temp, C}, {"식은", S, Temp, C}, {"식지", S, Temp, C}, {"다식", S, Temp, C},
    {"미지근", S, Temp, C}, {"차가웠", S, Temp, C}, {"차갑게", S, Temp, C}, {"따끈", S, Temp, P},
    {"뜨끈", S, Temp, P}, {"따뜻", S, Temp, P}, {"뜨거웠", S, Temp, P}, {"뜨겁게", S, Temp, P},
    {"갓나온", S, Temp, P}, {"온도", N, Temp, P},
    // delivery
    {"빨리왔", S, Delivery, P}, {"빨리와", S, Delivery, P}, {"빨리도착", S, Delivery, P}, {"빨리받", S, Delivery, P},
    {"빨랐", S, Delivery, P}, {"빠른배달", S, Delivery, P}, {"배달빠", S, Delivery, P}, {"배달이빠", S, Delivery, P},
    {"금방왔", S, Delivery, P}, {"금방와", S, Delivery, P}, {"금방도착", S, Delivery, P}, {"총알", S, Delivery, P},
    {"빠르게왔", S, Delivery, P}, {"빠르게도착", S, Delivery, P}, {"늦게왔", S, Delivery, C},
    {"늦게와", S, Delivery, C}, {"늦게도착", S, Delivery, C}, {"늦었", S, Delivery, C}, {"늦어서", S, Delivery, C},
    {"늦어요", S, Delivery, C}, {"늦네", S, Delivery, C}, {"배달이늦", S, Delivery, C}, {"오래걸", S, Delivery, C},
    {"한시간", S, Delivery, C}, {"1시간", S, Delivery, C}, {"두시간", S, Delivery, C}, {"2시간", S, Delivery, C},
    {"안와서", S, Delivery, C}, {"안오", S, Delivery, C}, {"지연", S, Delivery, C}, {"배달", N, Delivery, P},
    {"배송", N, Delivery, P}, {"도착", N, Delivery, P},
    {"빠르", B, Delivery, P}, {"빠름", B, Delivery, P}, {"빨라", B, Delivery, P}, {"느리", B, Delivery, C},
    {"느려", B, Delivery, C}, {"느렸", B, Delivery, C}, {"걸렸", B, Delivery, C},
    // the rider: whoever brought the order, not the shop
    {"배달기사님", N, Rider, P}, {"배달기사", N, Rider, P}, {"기사님", N, Rider, P}, {"기사분", N, Rider, P},
    {"라이더", N, Rider, P}, {"배달원", N, Rider, P}, {"배달하시는분", N, Rider, P}, {"배달해주신분", N, Rider, P},
    {"배달아저씨", N, Rider, P},
    // packaging
    {"쏟아", S, Packaging, C}, {"흘러", S, Packaging, C}, {"샜", S, Packaging, C}, {"새서", S, Packaging, C},
    {"새고", S, Packaging, C}, {"넘쳐", S, Packaging, C}, {"터져", S, Packaging, C}, {"터졌", S, Packaging, C},
    {"찌그러", S, Packaging, C}, {"뚜껑이열", S, Packaging, C}, {"뚜껑열", S, Packaging, C},
    {"포장", N, Packaging, P}, {"용기", N, Packaging, P}, {"꼼꼼", B, Packaging, P}, {"깔끔", B, Packaging, P},
    // kindness / service
    {"불친절", S, Service, C}, {"친절", S, Service, P}, {"상냥", S, Service, P}, {"무례", S, Service, C},
    {"퉁명", S, Service, C}, {"싸가지", S, Service, C}, {"반말", S, Service, C}, {"사장님", N, Service, P},
    {"직원", N, Service, P}, {"응대", N, Service, P}, {"사장님이", N, Service, P},
    // price / value
    {"가성비", N, Price, P}, {"가격", N, Price, P}, {"값", N, Price, P}, {"저렴", S, Price, P},
    {"착한가격", S, Price, P}, {"가격착", S, Price, P}, {"이가격에", S, Price, P}, {"비싸", S, Price, C},
    {"비쌈", S, Price, C}, {"비쌌", S, Price, C}, {"창렬", S, Price, C}, {"돈아깝", S, Price, C},
    {"돈이아깝", S, Price, C}, {"돈아까", S, Price, C}, {"돈이아까", S, Price, C}, {"싸", B, Price, P}, {"착해", B, Price, P}, {"착하", B, Price, P},
    // cleanliness, foreign objects, spoiled food
    {"머리카락", S, Hygiene, C}, {"머리털", S, Hygiene, C}, {"털이", S, Hygiene, C}, {"벌레", S, Hygiene, C},
    {"이물질", S, Hygiene, C}, {"이물", S, Hygiene, C}, {"비닐조각", S, Hygiene, C}, {"비닐이나", S, Hygiene, C}, {"비닐이들", S, Hygiene, C},
    {"플라스틱조각", S, Hygiene, C},
    {"수세미", S, Hygiene, C}, {"쇳조각", S, Hygiene, C}, {"곰팡", S, Hygiene, C}, {"돌나왔", S, Hygiene, C}, {"돌이나왔", S, Hygiene, C}, {"돌씹", S, Hygiene, C}, {"상했", S, Hygiene, C},
    {"상한", S, Hygiene, C}, {"쉰내", S, Hygiene, C}, {"쉰맛", S, Hygiene, C}, {"쉬었", S, Hygiene, C},
    {"배탈", S, Hygiene, C}, {"설사", S, Hygiene, C}, {"탈났", S, Hygiene, C}, {"식중독", S, Hygiene, C},
    {"더러", S, Hygiene, C}, {"지저분", S, Hygiene, C}, {"비위생", S, Hygiene, C}, {"깨끗", S, Hygiene, P},
    {"청결", S, Hygiene, P}, {"위생", N, Hygiene, P},
    // wrong or missing items
    {"누락", S, Order, C}, {"빠졌", S, Order, C}, {"빠져있", S, Order, C}, {"빠져서", S, Order, C},
    {"안왔", S, Order, C}, {"안들어", S, Order, C}, {"안챙겨", S, Order, C}, {"빼먹", S, Order, C},
    {"빠뜨", S, Order, C}, {"잘못왔", S, Order, C}, {"잘못와", S, Order, C}, {"다른메뉴", S, Order, C},
    {"다른게왔", S, Order, C}, {"주문한거랑다", S, Order, C}, {"주문과다르", S, Order, C},
    {"요청사항무시", S, Order, C}, {"요청사항안", S, Order, C}, {"반영이안", S, Order, C}, {"반영안", S, Order, C},
    // coming back
    {"또시킬", S, Revisit, P}, {"또시켜", S, Revisit, P}, {"또주문", S, Revisit, P}, {"또먹", S, Revisit, P},
    {"또올", S, Revisit, P}, {"재주문", S, Revisit, P}, {"재구매", S, Revisit, P},
    {"다시시킬", S, Revisit, P}, {"다시주문", S, Revisit, P}, {"다시먹", S, Revisit, P},
    {"다시는안", S, Revisit, C}, {"다신안", S, Revisit, C}, {"다시안", S, Revisit, C},
    {"두번다시", S, Revisit, C}, {"재주문안", S, Revisit, C}, {"재주문은없", S, Revisit, C},
    {"시킬일없", S, Revisit, C}, {"먹을일없", S, Revisit, C}, {"주문할일없", S, Revisit, C},
    {"안시킬", S, Revisit, C}, {"마지막주문", S, Revisit, C},
    // regulars: "단골", "12회 주문", "세 번째 주문"
    {"단골", S, Loyalty, P}, {"자주시켜", S, Loyalty, P}, {"자주주문", S, Loyalty, P}, {"자주먹", S, Loyalty, P},
    {"번째주문", S, Loyalty, P}, {"번째시켜", S, Loyalty, P}, {"번째먹", S, Loyalty, P}, {"회주문", S, Loyalty, P},
    {"회째", S, Loyalty, P}, {"정착", S, Loyalty, P}, {"최애", S, Loyalty, P}, {"늘시켜", S, Loyalty, P},
    {"항상시켜", S, Loyalty, P}, {"맨날시켜", S, Loyalty, P}, {"늘먹", S, Loyalty, P}, {"항상먹", S, Loyalty, P},
    // good wishes for the shop
    {"번창", S, Wishes, P}, {"대박나", S, Wishes, P}, {"대박기원", S, Wishes, P}, {"부자되", S, Wishes, P},
    {"흥하세요", S, Wishes, P}, {"흥하시", S, Wishes, P}, {"잘되세요", S, Wishes, P}, {"잘되시길", S, Wishes, P},
    {"잘되길", S, Wishes, P}, {"화이팅", S, Wishes, P}, {"파이팅", S, Wishes, P}, {"힘내세요", S, Wishes, P},
    {"성공하세요", S, Wishes, P}, {"장사잘", S, Wishes, P}, {"오래오래", S, Wishes, P}, {"응원합", S, Wishes, P},
    {"응원해", S, Wishes, P},
    // spiciness: too hot, or just right
    {"매워", S, Spice, C}, {"매웠", S, Spice, C}, {"맵다", S, Spice, C}, {"맵고", S, Spice, C}, {"너무맵", S, Spice, C},
    {"맵네", S, Spice, C}, {"얼얼", S, Spice, C}, {"매콤", S, Spice, P}, {"맵달", S, Spice, P}, {"맵기", N, Spice, P},
    {"매운", N, Spice, P},
    // requests for next time ("다음엔 덜 짜게 부탁드려요"): a point of their own, never praise
    {"부탁", S, Request, C}, {"해주세요", S, Request, C}, {"해주시면", S, Request, C},
    {"해주셨으면", S, Request, C}, {"해줬으면", S, Request, C}, {"주세요", S, Request, C},
    {"덜짜게", S, Request, C}, {"덜맵게", S, Request, C}, {"덜달게", S, Request, C}, {"덜맵", S, Request, C},
    {"더맵게", S, Request, C}, {"넣어주", S, Request, C}, {"빼주", S, Request, C}, {"좋겠", S, Request, C},
    // questions
    {"궁금", S, Question, C}, {"인가요", S, Question, C}, {"되나요", S, Question, C}, {"있나요", S, Question, C},
    {"없나요", S, Question, C}, {"할까요", S, Question, C}, {"될까요", S, Question, C}, {"건가요", S, Question, C},
    {"언제쯤", S, Question, C}, {"어떻게하면", S, Question, C}, {"알려주세요", S, Question, C}, {"가능한가", S, Question, C},
    {"가능할까", S, Question, C}, {"나오나요", S, Question, C}, {"파나요", S, Question, C},
    // evaluations of whatever is named (and, named nothing, of the whole)
    {"좋", E, Taste, P}, {"최고", E, Taste, P}, {"굿", E, Taste, P}, {"만족", E, Taste, P}, {"훌륭", E, Taste, P},
    {"대박", E, Taste, P}, {"짱", E, Taste, P}, {"괜찮", E, Taste, P}, {"완벽", E, Taste, P}, {"감동", E, Taste, P},
    {"적당", E, Taste, P}, {"예술", E, Taste, P}, {"미쳤", E, Taste, P}, {"good", E, Taste, P},
    {"별로", E, Taste, C}, {"최악", E, Taste, C}, {"실망", E, Taste, C}, {"아쉽", E, Taste, C}, {"아쉬", E, Taste, C},
    {"엉망", E, Taste, C}, {"나쁘", E, Taste, C}, {"나빠", E, Taste, C}, {"형편없", E, Taste, C},
    {"그저그", E, Taste, C}, {"쏘쏘", E, Taste, C}, {"애매", E, Taste, C}, {"부족", E, Taste, C},
    {"불만", E, Taste, C}, {"문제", E, Taste, C}, {"평범", E, Taste, C}, {"짜증", E, Taste, C}, {"soso", E, Taste, C},
    // words that would be misread
    {"불만없", I, Taste, P}, {"문제없", I, Taste, P}, {"별로안", I, Taste, P},
    {"별로않", I, Taste, P}, {"음식", I, Taste, P}, {"진짜", I, Taste, P}, {"짜장", I, Taste, P}, {"짜파", I, Taste, P},
    {"적립", I, Taste, P}, {"싸이", I, Taste, P}, {"싸서먹", I, Taste, P}, {"서비스로", I, Taste, P},
    {"서비스", I, Taste, P}, {"감사", I, Taste, P},
};

// Single English words as some customers write them.
struct Word {
  std::string_view text;
  Aspect aspect;
  Tone tone;
};
constexpr Word words[] = {
    {"delicious", Taste, P}, {"tasty", Taste, P},     {"yummy", Taste, P},     {"salty", Salt, C},
    {"bland", Taste, C},     {"cold", Temp, C},       {"late", Delivery, C},   {"fast", Delivery, P},
    {"quick", Delivery, P},  {"hair", Hygiene, C},    {"bug", Hygiene, C},     {"missing", Order, C},
    {"rude", Service, C},    {"friendly", Service, P}, {"kind", Service, P},   {"expensive", Price, C},
    {"cheap", Price, P},     {"again", Revisit, P},   {"soggy", Soggy, C},     {"great", Overall, P},
    {"amazing", Overall, P}, {"best", Overall, P},    {"excellent", Overall, P}, {"perfect", Overall, P},
    {"awesome", Overall, P}, {"love", Overall, P},    {"nice", Overall, P},    {"bad", Overall, C},
    {"terrible", Overall, C}, {"worst", Overall, C},  {"wrong", Order, C},     {"spicy", Spice, P},
    {"sweet", Sweet, P},
};

// A praise word negated is a complaint ("안 친절", "맛있지 않아요"); a complaint word negated
// says only that the thing was not wrong ("별로 안 짜요"), which is nothing to answer.
std::optional<Tone> toneOf(Tone base, bool negated) {
  if (!negated) return base;
  if (base == P) return C;
  return std::nullopt;
}

const std::vector<const Cue*>& matchOrder() {
  static const std::vector<const Cue*> sorted = [] {
    std::vector<const Cue*> v;
    for (const auto& c : cues) v.push_back(&c);
    // Words to swallow go first ("음식" before "식은", "진짜" before "짜요"), then the longest.
    std::stable_sort(v.begin(), v.end(), [](const Cue* a, const Cue* b) {
      bool ia = a->kind == Kind::ignore, ib = b->kind == Kind::ignore;
      return ia != ib ? ia : a->text.size() > b->text.size();
    });
    return v;
  }();
  return sorted;
}

struct Hit {
  std::size_t pos;
  const Cue* cue;
  bool negated;
};

bool hangulOrWord(char32_t c) {
  return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Clauses of the review, each a list of words: punctuation, ㅋㅋ/ㅠㅠ and emoji end a clause;
// so do contrast endings ("있는데", "좋지만") and words ("근데", "하지만").
std::vector<std::vector<std::string>> clauses(std::string_view content) {
  std::vector<std::vector<std::string>> out(1);
  std::u32string word;
  auto endWord = [&] {
    if (word.empty()) return;
    std::string w = korean::encode(word);
    for (auto& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    word.clear();
    bool before = w == "근데" || w == "그런데" || w == "하지만" || w == "그러나" || w == "그치만" || w == "그래도" ||
                  w == "다만" || w == "but";
    if (before && !out.back().empty()) out.emplace_back();
    // A contrast ending inside a word run together ("맛있는데양이적어요") splits it.
    static constexpr std::string_view endings[] = {"는데", "은데", "인데", "지만", "던데"};
    for (std::size_t at = 0; at < w.size();) {
      std::size_t cut = std::string::npos, len = 0;
      for (auto e : endings)
        if (auto p = w.find(e, at); p != std::string::npos && p < cut) cut = p, len = e.size();
      if (cut == std::string::npos) {
        out.back().push_back(w.substr(at));
        break;
      }
      out.back().push_back(w.substr(at, cut + len - at));
      out.emplace_back();
      at = cut + len;
    }
    if (before) out.emplace_back();
  };
  auto cps = korean::decode(content);
  if (cps.size() > 3000) cps.resize(3000);  // the first few paragraphs say what the review is about
  for (char32_t c : cps) {
    if (hangulOrWord(c)) {
      word.push_back(c);
    } else {
      endWord();
      bool space = c == ' ' || c == '\t' || c == 0xA0 || c == 0x3000;
      if (!space && !out.back().empty()) out.emplace_back();
    }
  }
  endWord();
  return out;
}

bool negatedBefore(const std::string& s, std::size_t pos) {
  if (pos < 3) return false;
  auto b = std::string_view(s).substr(pos - 3, 3);
  return b == "안" || b == "못";
}

// "않"/"못" just after the cue ("짜지 않아요", "친절하지 못"); for evaluations also a wish
// ("많았으면", "빨랐으면") that says the thing was missing.
bool negatedAfter(const std::string& s, std::size_t end, Kind kind) {
  auto w = std::string_view(s).substr(end, 12);
  if (w.find("않") != std::string_view::npos || w.find("못") != std::string_view::npos) return true;
  return kind != Kind::self && kind != Kind::noun && w.find("으면") != std::string_view::npos;
}

// What one clause asks for, by the words of the request ("덜 짜게", "소스 더").
struct AskCue {
  std::string_view text;
  Ask ask;
};
constexpr AskCue askCues[] = {
    {"덜짜게", Ask::lessSalt},    {"덜짜", Ask::lessSalt},       {"싱겁게", Ask::lessSalt},
    {"간을약하게", Ask::lessSalt}, {"간약하게", Ask::lessSalt},   {"간을조금약", Ask::lessSalt},
    {"간좀약", Ask::lessSalt},    {"덜맵게", Ask::lessSpicy},    {"덜맵", Ask::lessSpicy},
    {"안맵게", Ask::lessSpicy},   {"맵기를줄", Ask::lessSpicy},  {"맵기줄", Ask::lessSpicy},
    {"순한맛", Ask::lessSpicy},   {"더맵게", Ask::moreSpicy},    {"더매콤", Ask::moreSpicy},
    {"덜달게", Ask::lessSweet},   {"덜달", Ask::lessSweet},      {"소스더", Ask::moreSauce},
    {"소스를더", Ask::moreSauce}, {"소스많이", Ask::moreSauce},  {"소스좀더", Ask::moreSauce},
    {"양념더", Ask::moreSauce},   {"양념을더", Ask::moreSauce},  {"양념많이", Ask::moreSauce},
    {"양념좀더", Ask::moreSauce}, {"소스는많이", Ask::moreSauce}, {"소스는더", Ask::moreSauce},
    {"양념은더", Ask::moreSauce}, {"소스넉넉", Ask::moreSauce}, {"양을더", Ask::morePortion},  {"양좀더", Ask::morePortion},
    {"양많이", Ask::morePortion}, {"양을많이", Ask::morePortion}, {"넉넉히", Ask::morePortion},
};

struct Clause {
  std::vector<ReviewPoint> points;
  std::vector<Ask> asks;
  bool anyCue = false;
};

Clause readClause(const std::vector<std::string>& clauseWords, int rating) {
  (void)rating;  // the stars colour the reply; what the review says is read from its words alone
  Clause out;
  std::string s;
  for (const auto& w : clauseWords) s += w;
  if (s.empty()) return out;
  std::vector<bool> taken(s.size(), false);
  std::vector<Hit> hits;
  for (const Cue* cue : matchOrder()) {
    for (std::size_t p = s.find(cue->text); p != std::string::npos; p = s.find(cue->text, p + 1)) {
      if (std::any_of(taken.begin() + static_cast<std::ptrdiff_t>(p),
                      taken.begin() + static_cast<std::ptrdiff_t>(p + cue->text.size()), [](bool t) { return t; }))
        continue;
      std::fill(taken.begin() + static_cast<std::ptrdiff_t>(p),
                taken.begin() + static_cast<std::ptrdiff_t>(p + cue->text.size()), true);
      if (cue->kind == Kind::ignore) continue;
      bool neg = negatedBefore(s, p) || negatedAfter(s, p + cue->text.size(), cue->kind);
      hits.push_back({p, cue, neg});
    }
  }
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.pos < b.pos; });
  out.anyCue = !hits.empty();

  auto evaluates = [](const Hit& e, Aspect a) {
    return e.cue->kind == Kind::eval || (e.cue->kind == Kind::bound && e.cue->aspect == a);
  };
  std::vector<bool> used(hits.size(), false);
  bool rider = std::any_of(hits.begin(), hits.end(), [](const Hit& h) { return h.cue->aspect == Rider; }) ||
               std::any_of(clauseWords.begin(), clauseWords.end(),
                           [](const std::string& w) { return w == "driver" || w == "rider" || w == "delivery"; });
  auto add = [&](Aspect a, Tone t) {
    // Kindness or rudeness said of the rider is the rider's, not the shop's.
    if (rider && a == Service) a = Rider;
    out.points.push_back({a, t});
  };
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const Hit& h = hits[i];
    if (h.cue->kind == Kind::self) {
      if (auto t = toneOf(h.cue->tone, h.negated)) add(h.cue->aspect, *t);
    } else if (h.cue->kind == Kind::noun) {
      // The evaluation that follows the noun, else the nearest one before it. A noun with
      // nothing said of it says nothing: the rating is no word of the customer's.
      std::size_t e = hits.size();
      for (std::size_t j = i + 1; j < hits.size() && e == hits.size(); ++j)
        if (evaluates(hits[j], h.cue->aspect)) e = j;
      for (std::size_t j = i; j-- > 0 && e == hits.size();)
        if (evaluates(hits[j], h.cue->aspect)) e = j;
      if (e == hits.size()) continue;
      used[e] = true;
      if (auto t = toneOf(hits[e].cue->tone, hits[e].negated)) add(h.cue->aspect, *t);
    }
  }
  // An evaluation of nothing named is said of the whole ("최고예요", "별로예요"), unless the
  // clause said something in particular already.
  if (out.points.empty())
    for (std::size_t i = 0; i < hits.size(); ++i)
      if (!used[i] && hits[i].cue->kind == Kind::eval)
        if (auto t = toneOf(hits[i].cue->tone, hits[i].negated)) {
          add(Overall, *t);
          break;
        }
  for (const auto& w : clauseWords)
    for (const auto& word : words)
      if (w == word.text) {
        auto said = [&](std::string_view x) { return std::find(clauseWords.begin(), clauseWords.end(), x) != clauseWords.end(); };
        Tone tone = said("too") ? C : word.tone;  // "too spicy"
        if (auto t = toneOf(tone, said("not") || said("never"))) add(word.aspect, *t);
        out.anyCue = true;
      }
  for (const auto& a : askCues)
    if (s.find(a.text) != std::string::npos &&
        std::find(out.asks.begin(), out.asks.end(), a.ask) == out.asks.end())
      out.asks.push_back(a.ask);
  return out;
}

int severity(const ReviewPoint& p) {
  if (p.tone == P) return 0;
  if (p.aspect == Request || p.aspect == Question) return 1;
  return p.aspect == Hygiene ? 4 : p.aspect == Order ? 3 : 2;
}

bool isLatinLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHangulLetter(char32_t c) { return (c >= 0xAC00 && c <= 0xD7A3); }
bool isPicture(char32_t c) {
  return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || c == 0x2665 || c == 0x2764;
}

}  // namespace

bool ReviewReading::has(Aspect a, Tone t) const {
  return std::find(points.begin(), points.end(), ReviewPoint{a, t}) != points.end();
}

bool ReviewReading::has(Aspect a) const {
  return std::any_of(points.begin(), points.end(), [&](const ReviewPoint& p) { return p.aspect == a; });
}

bool ReviewReading::hasComplaint() const {
  return std::any_of(points.begin(), points.end(),
                     [](const ReviewPoint& p) { return p.tone == C && p.aspect != Request && p.aspect != Question; });
}

bool ReviewReading::hasPraise() const {
  return std::any_of(points.begin(), points.end(), [](const ReviewPoint& p) { return p.tone == P; });
}

ReviewReading readReview(std::string_view content, int rating) {
  std::vector<ReviewPoint> found;
  ReviewReading r;
  bool anyCue = false;
  for (const auto& c : clauses(content)) {
    auto cl = readClause(c, rating);
    found.insert(found.end(), cl.points.begin(), cl.points.end());
    for (auto a : cl.asks)
      if (std::find(r.asks.begin(), r.asks.end(), a) == r.asks.end()) r.asks.push_back(a);
    anyCue = anyCue || cl.anyCue;
  }
  auto cps = korean::decode(content);
  if (cps.size() > 3000) cps.resize(3000);
  std::size_t hangul = 0, latin = 0;
  for (char32_t c : cps) {
    hangul += isHangulLetter(c);
    latin += isLatinLetter(c);
    r.emoji = r.emoji || isPicture(c);
    if (c == '?' || c == 0xFF1F) found.push_back({Question, C});
  }
  r.wordless = hangul == 0 && latin == 0;
  r.english = latin > 2 * hangul && latin >= 3;
  if (!r.asks.empty() && std::none_of(found.begin(), found.end(), [](const ReviewPoint& p) { return p.aspect == Request; }))
    found.push_back({Request, C});
  if (r.asks.empty() && std::any_of(found.begin(), found.end(), [](const ReviewPoint& p) { return p.aspect == Request; }))
    r.asks.push_back(Ask::other);
  // One point per aspect; a complaint outweighs praise of the same aspect.
  for (const auto& p : found) {
    auto it = std::find_if(r.points.begin(), r.points.end(), [&](const ReviewPoint& q) { return q.aspect == p.aspect; });
    if (it == r.points.end()) r.points.push_back(p);
    else if (p.tone == C) it->tone = C;
  }
  // The whole is named only when nothing in particular was said in its tone.
  for (Tone t : {P, C})
    if (std::any_of(r.points.begin(), r.points.end(), [&](const ReviewPoint& p) {
          return p.tone == t && p.aspect != Overall && p.aspect != Request && p.aspect != Question;
        }))
      std::erase_if(r.points, [&](const ReviewPoint& p) { return p.aspect == Overall && p.tone == t; });
  r.serious = std::any_of(r.points.begin(), r.points.end(), [](const ReviewPoint& p) { return severity(p) >= 3; });
  std::stable_sort(r.points.begin(), r.points.end(),
                   [](const ReviewPoint& a, const ReviewPoint& b) { return severity(a) > severity(b); });
  if (!r.wordless && r.points.empty() && !anyCue) {
    std::string flat = korean::encode(cps);
    for (std::string_view hint : {"좀", "근데", "그런데", "다만", "ㅡㅡ", "-_-", "...", "…", "ㅠ", "ㅜ", "안 ", "못 ", "않",
                                  "왜", "뭐", "헐", "에휴", "하..", "그냥", "글쎄", "이게", "이건", "무슨"})
      if (flat.find(hint) != std::string::npos) r.unreadDoubt = true;
  }
  return r;
}

std::vector<std::string> concernsOf(const ReviewReading& r, int rating) {
  std::vector<std::string> out;
  bool complaint = r.hasComplaint() || rating <= 3 || r.unreadDoubt;
  if (complaint) out.emplace_back("complaint");
  if (r.has(Request)) out.emplace_back("request");
  if (r.has(Question)) out.emplace_back("question");
  return out;
}

std::vector<std::string> concernsOf(std::string_view content, int rating) {
  return concernsOf(readReview(content, rating), rating);
}

std::string_view aspectName(Aspect a) {
  static constexpr std::array<std::string_view, aspectCount> names = {
      "taste", "portion", "temperature", "delivery", "packaging", "service", "price",
      "hygiene", "order", "revisit", "spice", "request", "salt", "sweet",
      "soggy", "rider", "loyalty", "wishes", "question", "overall"};
  return names[static_cast<std::size_t>(a)];
}

}  // namespace pelora::replies
