#include "manager/comments.h"

#include <array>
#include <cstdint>
#include <vector>

#include "core/text.h"

namespace pelora::manager {
namespace {

using Phrases = std::vector<std::string_view>;

// One persona's phrases for one rating band. A reply is one phrase of each slot, in order:
// greeting, reaction, a line about the menu, a promise, and the sign-off (the shop's own
// closing greeting replaces the sign-off when it has one).
struct Band {
  Phrases greet, react, partnerReact, menu, noMenu, promise, signoff;
};

enum BandIndex { low, mid, high };

// Placeholders: {name} the honorific of the author, {menu} the menu phrase, {menuObj} the
// menu phrase with its object particle.
const std::array<Band, 3>& yukwae() {
  static const std::array<Band, 3> t = {{
      {// 1–2 stars
       {"{name}, 안녕하세요.", "{name}, 먼저 진심으로 사과드립니다.", "{name}, 불편을 드려 정말 죄송합니다.",
        "안녕하세요, {name}.", "{name}, 실망을 안겨 드려 죄송합니다.", "{name}, 소중한 의견 남겨 주셔서 감사합니다.",
        "{name}, 귀한 시간 내어 말씀해 주셔서 감사합니다.", "{name}, 마음 상하게 해 드려 죄송합니다."},
       {"기대하고 주문하셨을 텐데 만족을 드리지 못해 마음이 무겁습니다.", "남겨 주신 말씀을 무겁게 받아들이고 있습니다.",
        "불편하셨던 점을 하나하나 확인하고 있습니다.", "저희의 부족함으로 한 끼를 망치게 해 드려 죄송합니다.",
        "어떤 점이 문제였는지 직원들과 함께 살펴보았습니다.", "실망스러우셨을 마음, 충분히 이해합니다.",
        "변명하지 않고 부족했던 점을 바로잡겠습니다.", "따끔한 말씀 덕분에 놓친 부분을 알게 되었습니다."},
       {},
       {"{menu} 조리와 포장 과정을 처음부터 다시 점검하겠습니다.", "{menu} 맛과 상태를 매일 직접 확인하겠습니다.",
        "{menuObj} 다시 드실 때는 전혀 다른 모습이 되도록 하겠습니다.",
        "{menu} 레시피와 재료 관리를 더 엄격하게 하겠습니다.", "{menu} 품질을 바로잡을 때까지 꼼꼼히 챙기겠습니다.",
        "{menuObj} 만들 때 한 번 더 확인하는 습관을 들이겠습니다.", "{menu} 온도와 양까지 세심하게 살피겠습니다.",
        "{menuObj} 주문해 주신 마음에 꼭 보답하도록 고치겠습니다."},
       {"조리와 포장 과정을 처음부터 다시 점검하겠습니다.", "음식 맛과 상태를 매일 직접 확인하겠습니다.",
        "다시 주문하실 때는 전혀 다른 모습이 되도록 하겠습니다.", "레시피와 재료 관리를 더 엄격하게 하겠습니다.",
        "품질을 바로잡을 때까지 꼼꼼히 챙기겠습니다.", "음식을 내보내기 전에 한 번 더 확인하겠습니다.",
        "온도와 양까지 세심하게 살피겠습니다.", "주문해 주신 마음에 꼭 보답하도록 고치겠습니다."},
       {"같은 일이 되풀이되지 않도록 하겠습니다.", "한 번만 더 기회를 주신다면 꼭 달라진 맛을 보여 드리겠습니다.",
        "더 책임감 있는 가게가 되겠습니다.", "말씀해 주신 내용을 직원 모두와 나누겠습니다.",
        "믿고 주문하실 수 있는 가게가 되도록 노력하겠습니다.", "기본부터 다시 다지겠습니다.",
        "불편을 드린 만큼 더 정성을 쏟겠습니다.", "개선된 모습으로 다시 인사드리겠습니다."},
       {"다시 한번 죄송합니다.", "진심으로 사과드립니다.", "소중한 의견 감사합니다.", "불편을 드려 거듭 죄송합니다.",
        "귀한 말씀 감사드립니다.", "다시 한번 사과의 말씀 드립니다."}},
      {// 3 stars
       {"{name}, 안녕하세요.", "안녕하세요, {name}.", "{name}, 리뷰 남겨 주셔서 감사합니다.",
        "{name}, 솔직한 별점 감사드립니다.", "{name}, 주문해 주셔서 고맙습니다.", "소중한 의견 감사합니다, {name}.",
        "{name}, 시간 내어 리뷰 써 주셔서 감사해요.", "{name}, 찾아 주셔서 감사합니다."},
       {"조금 아쉬우셨던 부분이 있으셨던 것 같아 마음이 쓰입니다.", "기대만큼 만족스럽지 못하셨던 것 같아 죄송한 마음이에요.",
        "남겨 주신 의견 하나하나 꼼꼼히 살펴보겠습니다.", "솔직한 평가가 저희에게는 큰 공부가 됩니다.",
        "부족했던 점을 짚어 주셔서 감사합니다.", "더 만족스러운 한 끼가 되지 못해 아쉽습니다.",
        "아쉬운 점이 있으셨다면 꼭 고쳐 나가겠습니다.", "보내 주신 별점을 약이라 생각하고 새기겠습니다."},
       {},
       {"{menu} 맛과 양을 다시 한번 점검하겠습니다.", "{menuObj} 더 맛있게 드실 수 있도록 조리 과정을 살피겠습니다.",
        "{menu} 레시피를 꼼꼼히 다시 보겠습니다.", "다음에 {menuObj} 드실 때는 꼭 만족하시도록 준비하겠습니다.",
        "{menu} 포장과 온도까지 한 번 더 신경 쓰겠습니다.", "{menuObj} 주문해 주신 만큼 더 나은 맛으로 보답하고 싶습니다.",
        "{menu} 간과 구성을 다시 살펴보겠습니다.", "{menu} 품질을 더 높이도록 노력하겠습니다."},
       {"맛과 양을 다시 한번 점검하겠습니다.", "조리 과정을 처음부터 다시 살피겠습니다.", "레시피를 꼼꼼히 다시 보겠습니다.",
        "다음 주문 때는 꼭 만족하시도록 준비하겠습니다.", "포장과 온도까지 한 번 더 신경 쓰겠습니다.",
        "더 나은 맛으로 보답하고 싶습니다.", "간과 구성을 다시 살펴보겠습니다.", "음식 품질을 더 높이도록 노력하겠습니다."},
       {"다음에는 별 다섯 개가 아깝지 않도록 하겠습니다.", "한 번 더 기회를 주시면 달라진 모습 보여 드릴게요.",
        "더 발전하는 가게가 되겠습니다.", "다음 주문에서 꼭 만족을 드리고 싶습니다.", "부족한 부분은 빠르게 고쳐 나가겠습니다.",
        "늘 귀 기울이는 가게가 되겠습니다.", "다시 찾아 주실 때는 더 좋은 맛으로 맞이하겠습니다.",
        "보내 주신 의견 잊지 않겠습니다."},
       {"좋은 하루 보내세요.", "늘 건강하세요.", "감사합니다.", "편안한 하루 되세요.", "다음에 또 뵙겠습니다.",
        "행복한 하루 되세요."}},
      {// 4–5 stars
       {"{name}, 안녕하세요!", "안녕하세요, {name}!", "{name}, 반갑습니다!", "{name}, 찾아 주셔서 고맙습니다!",
        "{name}, 좋은 하루 보내고 계신가요?", "반가운 리뷰 감사합니다, {name}!", "{name}, 오늘도 들러 주셔서 감사해요!",
        "{name}, 소중한 별점 감사드립니다!"},
       {"좋은 말씀 남겨 주셔서 큰 힘이 됩니다.", "정성 어린 리뷰 덕분에 주방 분위기가 한층 밝아졌어요.",
        "만족스러우셨다니 저희도 정말 기쁩니다.", "칭찬 한마디에 온 가족이 웃었습니다.", "따뜻한 리뷰를 읽고 힘이 불끈 났어요.",
        "맛있게 드셨다는 말씀이 저희에게는 최고의 선물입니다.", "기분 좋은 리뷰 덕분에 오늘 하루가 환해졌습니다.",
        "마음에 드셨다니 준비한 보람이 있네요."},
       {"사장님께만 살짝 전해 주신 말씀이라 더 특별하게 읽었습니다.", "저희에게만 들려주신 칭찬, 소중히 간직하겠습니다.",
        "조용히 남겨 주신 응원이 큰 힘이 됩니다.", "비밀 편지처럼 남겨 주신 리뷰에 마음이 따뜻해졌어요.",
        "사장님만 볼 수 있게 남겨 주신 마음, 잘 받았습니다.", "살며시 전해 주신 칭찬에 기운이 납니다."},
       {"{menu} 맛있게 드셨다니 다행입니다.", "{menuObj} 골라 주셔서 감사드려요.", "{menu} 주문해 주신 선택, 탁월하셨습니다.",
        "{menuObj} 더 맛있게 만들 수 있도록 계속 연구하겠습니다.", "{menu} 다음에도 같은 맛으로 준비해 두겠습니다.",
        "정성껏 만든 {menuObj} 알아봐 주셔서 뿌듯합니다.", "{menu} 좋아해 주셔서 저희도 신이 납니다.",
        "{menuObj} 즐겨 주셔서 감사합니다."},
       {"음식을 맛있게 드셨다니 다행입니다.", "저희 가게를 골라 주셔서 감사드려요.",
        "주문해 주신 메뉴, 다음에도 같은 맛으로 준비하겠습니다.", "더 맛있는 음식을 위해 계속 연구하겠습니다.",
        "한 그릇 한 그릇 정성을 다해 만들고 있어요.", "정성껏 만든 음식을 알아봐 주셔서 뿌듯합니다.",
        "좋아해 주셔서 저희도 신이 납니다.", "매일 신선한 재료로 준비하고 있답니다."},
       {"앞으로도 변함없는 맛으로 보답하겠습니다.", "다음 주문도 정성을 다해 준비할게요.", "늘 처음 마음 그대로 조리하겠습니다.",
        "언제든 편하게 다시 찾아 주세요.", "다음에도 만족하실 수 있도록 최선을 다하겠습니다.", "또 뵐 날을 손꼽아 기다리겠습니다.",
        "더 좋은 맛과 서비스로 찾아뵙겠습니다.", "믿고 주문해 주시는 만큼 더 열심히 하겠습니다."},
       {"오늘도 행복한 하루 보내세요!", "건강하고 즐거운 하루 되세요!", "늘 좋은 일만 가득하시길 바랍니다!",
        "편안한 저녁 보내세요!", "감사합니다. 또 만나요!", "좋은 하루 되세요, 감사합니다!"}},
  }};
  return t;
}

const std::array<Band, 3>& ogul() {
  static const std::array<Band, 3> t = {{
      {// 1–2 stars
       {"{name}, 정말 정말 죄송해요ㅠㅠ", "{name}~ 마음 상하게 해 드려 죄송해요ㅠㅠ", "{name}, 속상하셨죠ㅠㅠ",
        "{name}, 진심으로 사과드려요ㅠㅠ", "{name}~ 실망시켜 드려 너무 죄송해요ㅠㅠ", "{name}, 말씀해 주셔서 고마워요ㅠㅠ",
        "{name}, 기대에 못 미쳐 죄송해요ㅠㅠ", "{name}~ 불편을 드려 마음이 너무 아파요ㅠㅠ"},
       {"리뷰 읽고 한참을 반성했어요.", "맛있는 한 끼 드리고 싶었는데 제 마음이 다 무너져요.",
        "어디서 잘못됐는지 주방 식구들과 꼼꼼히 살펴봤어요.", "속상하셨을 마음 생각하면 너무 죄송해요.",
        "변명 없이 부족했던 점 바로잡을게요.", "따끔한 말씀 가슴 깊이 새길게요.", "이번 일로 정말 많이 배웠어요.",
        "실망하셨을 생각에 밤잠을 설칠 것 같아요."},
       {},
       {"{menu} 조리부터 포장까지 처음부터 다시 점검할게요.", "{menu} 맛과 상태 매일 직접 확인할게요.",
        "{menuObj} 다시 드실 땐 완전히 달라져 있을 거예요.", "{menu} 레시피와 재료 관리 더 꼼꼼히 할게요.",
        "{menu} 품질 바로잡을 때까지 쉬지 않을게요.", "{menuObj} 만들 때 한 번 더, 두 번 더 확인할게요.",
        "{menu} 온도랑 양까지 세심하게 챙길게요.", "{menuObj} 주문해 주신 마음에 꼭 보답할게요."},
       {"조리부터 포장까지 처음부터 다시 점검할게요.", "음식 맛과 상태 매일 직접 확인할게요.",
        "다시 드실 땐 완전히 달라져 있을 거예요.", "레시피와 재료 관리 더 꼼꼼히 할게요.", "품질 바로잡을 때까지 쉬지 않을게요.",
        "음식 만들 때 한 번 더, 두 번 더 확인할게요.", "온도랑 양까지 세심하게 챙길게요.", "주문해 주신 마음에 꼭 보답할게요."},
       {"같은 일 다시는 없도록 할게요.", "한 번만 더 기회 주시면 꼭 달라진 맛 보여 드릴게요.", "더 책임감 있는 가게가 될게요.",
        "말씀해 주신 내용 직원 모두와 나눌게요.", "믿고 주문하실 수 있는 가게가 되도록 노력할게요.", "기본부터 다시 다질게요.",
        "불편 드린 만큼 더 큰 정성 쏟을게요.", "달라진 모습으로 꼭 다시 인사드릴게요."},
       {"다시 한번 정말 죄송해요ㅠㅠ", "진심으로 사과드려요.", "소중한 말씀 고마워요.", "불편 드려 거듭 죄송해요ㅠㅠ",
        "귀한 말씀 정말 고마워요.", "꼭 다시 웃게 해 드릴게요."}},
      {// 3 stars
       {"{name}~ 와 주셔서 고마워요!", "{name}, 솔직한 리뷰 고마워요~", "{name}~ 안녕하세요!",
        "우리 {name}, 소중한 별점 고마워요!", "{name}~ 시간 내어 리뷰 남겨 주셨네요!", "{name}, 찾아 주셔서 정말 반가워요~",
        "{name}~ 이야기 들려주셔서 고마워요!", "{name}, 주문해 주셔서 감사해요~"},
       {"조금 아쉬우셨다니 제 마음이 다 콕콕 쑤셔요ㅠㅠ", "더 큰 만족 드리고 싶었는데 아쉬워요~",
        "솔직한 말씀 하나하나 소중히 새길게요!", "다음엔 별 다섯 개 받고 싶어서 벌써 의욕이 불타올라요!!",
        "아쉬운 마음 꼭 달래 드리고 싶어요ㅠㅠ", "말씀해 주신 덕분에 더 성장할 수 있을 것 같아요~",
        "다음에는 꼭 감동을 드리고 싶어요!", "부족한 점 알려 주셔서 정말 고마워요~"},
       {},
       {"{menu} 더 맛있어지도록 레시피 연구 들어갑니다!", "{menuObj} 다음엔 완벽하게 만들어 드릴게요~",
        "{menu} 맛과 양, 꼼꼼히 다시 챙길게요!", "{menuObj} 더 사랑스러운 맛으로 바꿔 볼게요~",
        "{menu} 포장까지 한 번 더 신경 쓸게요!", "{menuObj} 주문해 주신 마음에 꼭 보답할게요~",
        "{menu} 간부터 다시 맞춰 볼게요!", "{menu} 한 단계 더 업그레이드할게요~"},
       {"더 맛있어지도록 레시피 연구 들어갑니다!", "다음엔 완벽하게 만들어 드릴게요~", "맛과 양, 꼼꼼히 다시 챙길게요!",
        "더 사랑스러운 맛으로 바꿔 볼게요~", "포장까지 한 번 더 신경 쓸게요!", "주문해 주신 마음에 꼭 보답할게요~",
        "간부터 다시 맞춰 볼게요!", "음식 하나하나 한 단계 더 업그레이드할게요~"},
       {"한 번만 더 기회 주시면 깜짝 놀라게 해 드릴게요!", "다음엔 꼭 별 다섯 개 받아 낼게요~", "더 멋진 가게로 쑥쑥 자랄게요!",
        "다시 만날 날을 손꼽아 기다릴게요~", "늘 귀 쫑긋 세우고 들을게요!", "다음 주문엔 활짝 웃으시게 해 드릴게요~",
        "더 달라진 모습 보여 드릴게요!", "보내 주신 의견 꼭꼭 기억할게요~"},
       {"오늘도 좋은 하루 보내세요~", "늘 건강하세요!", "고마워요, 또 만나요~", "행복한 하루 되세요!", "웃는 하루 되세요~",
        "다음에 또 봬요!"}},
      {// 4–5 stars
       {"{name}~ 어서 오세요!!", "꺄~ {name}!!", "{name}, 사랑합니다♥", "우리 {name}~ 반가워요!!",
        "{name}!! 리뷰 보고 심장이 두근두근했어요♥", "{name}~ 세상에, 별점 선물이라니요!!", "{name}, 오늘도 찾아 주셨군요~♥",
        "{name}~ 기다리고 있었어요!!"},
       {"리뷰 읽자마자 사장님 얼굴에 꽃이 활짝 피었어요~", "이렇게 예쁜 리뷰라니, 액자에 걸어 두고 싶어요!!",
        "칭찬 한마디에 주방에서 춤을 출 뻔했답니다♥", "맛있게 드셨다니 오늘 밤 잠 못 잘 것 같아요~",
        "감동 또 감동! 눈물이 핑 돌았어요ㅠㅠ", "덕분에 하루 종일 웃음이 멈추질 않아요~", "이런 리뷰 받으려고 장사하나 봐요♥",
        "너무 행복해서 리뷰를 열 번도 넘게 읽었어요!!"},
       {"저한테만 살짝 보여 주신 리뷰라니, 심쿵했어요♥", "둘만의 비밀 리뷰, 평생 간직할게요~",
        "몰래 남겨 주신 응원에 하루 종일 설레요!!", "비밀 편지 같은 리뷰에 얼굴이 빨개졌어요♥",
        "저만 볼 수 있는 칭찬이라 더 짜릿해요~", "살짝 전해 주신 마음에 날아갈 것 같아요!!"},
       {"{menu} 맛있게 드셔 주셔서 정말 고마워요~", "{menuObj} 고르신 센스, 완전 최고예요!!",
        "{menu} 만들 때 사랑을 듬뿍 담았는데 느끼셨군요♥", "{menuObj} 좋아해 주시니 제가 다 배부르네요~",
        "{menu} 다음엔 더 맛있게, 더 예쁘게 준비할게요!!", "정성 가득 {menuObj} 알아봐 주셔서 감동이에요♥",
        "{menu} 한 입 한 입에 마음을 담았답니다~", "{menuObj} 또 드시고 싶어지게 만들어 드릴게요!!"},
       {"맛있게 드셔 주셔서 정말 고마워요~", "저희 가게를 고르신 센스, 완전 최고예요!!",
        "음식마다 사랑을 듬뿍 담았는데 느끼셨군요♥", "좋아해 주시니 제가 다 배부르네요~",
        "다음엔 더 맛있게, 더 예쁘게 준비할게요!!", "정성 가득한 음식을 알아봐 주셔서 감동이에요♥",
        "한 입 한 입에 마음을 담았답니다~", "또 드시고 싶어지게 만들어 드릴게요!!"},
       {"앞으로도 {name}만 바라보며 열심히 할게요♥", "다음 주문도 두근두근 기다릴게요~", "언제나 이 맛 그대로 지켜 드릴게요!!",
        "또 와 주시면 더 큰 사랑으로 보답할게요♥", "매일매일 맛있는 행복 배달해 드릴게요~", "우리 또 만나요, 꼭이요!!",
        "다음에도 반짝반짝한 맛으로 찾아갈게요♥", "늘 곁에 있는 단골 가게가 될게요~"},
       {"오늘도 행복 가득한 하루 보내세요♥", "사랑해요~ 또 만나요!!", "늘 건강하시고 웃는 일만 가득하세요♥",
        "맛있는 하루 되세요~♥", "고맙고 또 고마워요!!", "꿈에서도 맛있는 거 드세요~"}},
  }};
  return t;
}

std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
    char32_t cp = len == 1 ? b : (b & (0xFF >> (len + 1)));
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

std::uint64_t fnv1a(std::string_view s, std::uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

struct Slots {
  std::array<const Phrases*, 5> lists;
};

Result<Slots> slotsFor(const CommentInput& in) {
  if (in.rating < 1 || in.rating > 5) return fail("rating " + std::to_string(in.rating) + " has no reply band");
  const Band& band = (in.persona == "ogul" ? ogul() : yukwae())[in.rating <= 2 ? low : in.rating == 3 ? mid : high];
  Slots s;
  bool partner = in.partnerOnly && in.rating >= 4 && !band.partnerReact.empty();
  s.lists = {&band.greet, partner ? &band.partnerReact : &band.react,
             menuPhrase(in.orderedMenu).empty() ? &band.noMenu : &band.menu, &band.promise, &band.signoff};
  return s;
}

// Fills the placeholders of one table phrase; values are inserted as they are and never
// scanned again.
std::string fill(std::string_view phrase, const std::string& name, const std::string& menu) {
  std::string out;
  for (std::size_t i = 0; i < phrase.size();) {
    if (phrase.substr(i).starts_with("{name}")) {
      out += name;
      i += 6;
    } else if (phrase.substr(i).starts_with("{menuObj}")) {
      out += menu + objectParticle(menu);
      i += 9;
    } else if (phrase.substr(i).starts_with("{menu}")) {
      out += menu;
      i += 6;
    } else {
      out += phrase[i++];
    }
  }
  return out;
}

}  // namespace

std::string objectParticle(std::string_view word) {
  auto cps = codePoints(word);
  for (auto it = cps.rbegin(); it != cps.rend(); ++it) {
    char32_t c = *it;
    if (c >= 0xAC00 && c <= 0xD7A3) return (c - 0xAC00) % 28 != 0 ? "을" : "를";
    if (c >= '0' && c <= '9') {
      // 영 일 이 삼 사 오 육 칠 팔 구: those ending in a consonant take "을".
      static constexpr bool closed[10] = {true, true, false, true, false, false, true, true, true, false};
      return closed[c - '0'] ? "을" : "를";
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) break;
  }
  return "을(를)";
}

std::string honorific(std::string_view author) {
  // Collapse inner white space; a name that is missing or absurdly long is not used.
  std::string name;
  for (const auto& part : text::split(text::trim(author), ' ')) {
    auto t = text::trim(part);
    if (t.empty()) continue;
    if (!name.empty()) name += ' ';
    name += t;
  }
  if (name.empty() || text::codePoints(name) > 20) return "고객님";
  if (name.size() >= 3 && name.compare(name.size() - 3, 3, "님") == 0) return name;
  return name + "님";
}

std::string menuPhrase(std::string_view orderedMenu) {
  std::vector<std::string> items;
  for (const auto& part : text::split(orderedMenu, ',')) {
    auto t = text::trim(part);
    if (!t.empty()) items.push_back(std::move(t));
  }
  if (items.empty() || text::codePoints(items.front()) > 30) return "";
  return items.size() > 1 ? items.front() + " 외" : items.front();
}

std::size_t TemplateWriter::wordings(const CommentInput& in) const {
  auto s = slotsFor(in);
  if (!s) return 0;
  std::size_t total = 1;
  for (std::size_t i = 0; i < s->lists.size(); ++i)
    total *= (i == s->lists.size() - 1 && !text::trim(in.goodbye).empty()) ? 1 : s->lists[i]->size();
  return total;
}

Result<std::string> TemplateWriter::write(const CommentInput& in) const {
  auto slots = slotsFor(in);
  if (!slots) return fail(slots.error());
  std::string goodbye = text::trim(in.goodbye);
  std::size_t total = wordings(in);
  // The review picks a starting wording; every further attempt steps to the next one, so
  // attempts 0 … total-1 give `total` different texts.
  std::uint64_t seed = fnv1a(in.reviewId, fnv1a(in.platform + "\x1f", fnv1a(in.shopKey + "\x1f")));
  std::uint64_t index = (seed % total + in.attempt % total) % total;

  std::string name = honorific(in.author), menu = menuPhrase(in.orderedMenu);
  std::string out;
  for (std::size_t i = 0; i < slots->lists.size(); ++i) {
    if (!out.empty()) out += ' ';
    if (i == slots->lists.size() - 1 && !goodbye.empty()) {
      out += goodbye;
      continue;
    }
    const Phrases& list = *slots->lists[i];
    out += fill(list[index % list.size()], name, menu);
    index /= list.size();
  }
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
