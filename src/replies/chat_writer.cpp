#include "replies/chat_writer.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/http_client.h"
#include "core/json.h"
#include "core/text.h"
#include "replies/korean.h"
#include "replies/review_reading.h"

namespace pelora::replies {
namespace {

std::int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string_view aspectLabel(Aspect a) {
  static constexpr std::string_view labels[aspectCount] = {
      "맛", "양", "온도", "배달 시간", "포장", "친절", "가격 대비 만족", "위생·이물질", "주문 누락·오배송", "재주문",
      "맵기", "요청", "짠맛", "단맛", "눅눅함", "배달 기사님", "단골", "응원", "질문", "전체"};
  return labels[static_cast<std::size_t>(a)];
}

bool hasAny(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return s.find(w) != std::string_view::npos; });
}

// Eight or more digits close together read as a phone number: "010-1234-5678", "02 123 4567".
bool hasPhoneNumber(std::u32string_view s) {
  int digits = 0;
  for (char32_t c : s) {
    if (c >= '0' && c <= '9') ++digits;
    else if (c != '-' && c != ' ' && c != '.' && c != '(' && c != ')') digits = 0;
    if (digits >= 8) return true;
  }
  return false;
}

}  // namespace

ChatPrompt chatPrompt(const CommentInput& in) {
  bool ogul = in.persona == "ogul";
  auto reading = readReview(in.content, in.rating);
  std::string goodbye = korean::clean(in.goodbye);
  if (text::codePoints(goodbye) > maxGoodbye) goodbye.clear();

  ChatPrompt p;
  p.system = fmt::format(
      "당신은 배달 음식점의 사장님으로서 고객 리뷰에 사장님 댓글을 씁니다.\n"
      "말투: {}\n"
      "규칙:\n"
      "- 리뷰에 적힌 내용에 직접 답합니다. 별점이 낮으면 가장 큰 불만부터, 높으면 칭찬에 같은 마음으로 화답합니다.\n"
      "- 이물질, 위생, 빠진 메뉴 같은 심각한 불만에는 농담이나 들뜬 표현 없이 진심으로 사과하고, 가게로 연락해 달라고 부탁합니다.\n"
      "- 사과 문장은 한 번만 씁니다.\n"
      "- 환불, 쿠폰, 할인, 무료 서비스, 보상은 약속하지 않습니다.\n"
      "- 링크, 전화번호, 이메일 주소를 쓰지 않습니다.\n"
      "- 한국어로 {}자 이내, 댓글 본문만 씁니다.{}",
      ogul ? "애교 있고 다정한 해요체(-요). 밝은 리뷰에는 ♥, ~ 같은 기호를 조금 써도 됩니다."
           : "유쾌하지만 정중한 합쇼체(-습니다).",
      replyLimit(in.platform),
      goodbye.empty() ? "" : "\n- 마지막 문장은 주어진 마무리 인사를 그대로 씁니다.");

  std::vector<std::string> items = korean::menuItems(in.orderedMenu);
  std::string menu;
  for (const auto& item : items) menu += (menu.empty() ? "" : ", ") + item;
  std::string points;
  for (const auto& pt : reading.points)
    points += fmt::format("{}{} {}", points.empty() ? "" : ", ", aspectLabel(pt.aspect),
                          pt.tone == Tone::praise ? "칭찬" : "불만");
  auto content = korean::decode(korean::clean(in.content));
  if (content.size() > 1000) content.resize(1000);
  p.user = fmt::format("별점: {}점\n고객 호칭: {}\n주문 메뉴: {}\n리뷰: {}\n리뷰에서 읽은 점: {}{}", in.rating,
                       honorific(in.author), menu.empty() ? "(알 수 없음)" : menu,
                       content.empty() ? "(내용 없음)" : korean::encode(content), points.empty() ? "(없음)" : points,
                       goodbye.empty() ? "" : "\n마무리 인사: " + goodbye);
  return p;
}

Result<std::string> checkAnswer(std::string_view answer, const CommentInput& in) {
  std::string s = korean::clean(answer);
  // Models like to quote what they were asked to write.
  for (std::string_view q : {"\"", "“", "”", "'"}) {
    while (s.starts_with(q)) s.erase(0, q.size());
    while (s.ends_with(q)) s.erase(s.size() - q.size());
  }
  s = text::trim(s);
  if (s.empty()) return fail("the answer is empty");

  auto cps = korean::decode(s);
  std::size_t hangul = 0, latin = 0;
  for (char32_t c : cps) {
    if (c >= 0xAC00 && c <= 0xD7A3) ++hangul;
    else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ++latin;
  }
  if (hangul < 10 || hangul < latin * 2) return fail("the answer is not Korean");
  std::string lower = text::toLower(s);
  if (hasAny(lower, {"http", "://", "www.", ".com", ".co.kr", ".kr/", ".net", ".org"})) return fail("the answer has a link");
  if (s.find('@') != std::string::npos) return fail("the answer has an e-mail address");
  if (hasPhoneNumber(cps)) return fail("the answer has a phone number");
  if (hasAny(s, {"환불", "쿠폰", "할인", "무료", "공짜", "보상", "적립", "포인트", "상품권", "서비스로 드", "서비스 드",
                 "서비스를 드", "서비스로 넣", "서비스 넣"}))
    return fail("the answer promises something the shop did not offer");
  if (hasAny(s, {"{", "}", "언어 모델", "language model"})) return fail("the answer is not a reply");

  std::string goodbye = korean::clean(in.goodbye);
  if (!goodbye.empty() && text::codePoints(goodbye) <= maxGoodbye && !s.ends_with(goodbye)) s += ' ' + goodbye;
  if (text::codePoints(s) > replyLimit(in.platform)) return fail("the answer is too long");
  return s;
}

Result<std::unique_ptr<ChatWriter>> ChatWriter::make(ChatWriterOptions options, const CommentWriter& fallback, Log log) {
  std::string scheme = http::scheme(options.url);
  if (scheme != "https" && !(scheme == "http" && http::isLoopbackURL(options.url)))
    return fail("the writer URL must be https, or http to a loopback address");
  if (text::trim(options.model).empty()) return fail("the writer needs a model name");
  if (options.timeout <= std::chrono::milliseconds::zero()) return fail("the writer time-out must be positive");
  return std::unique_ptr<ChatWriter>(new ChatWriter(std::move(options), fallback, std::move(log)));
}

ChatWriter::ChatWriter(ChatWriterOptions options, const CommentWriter& fallback, Log log)
    : opt_(std::move(options)), fallback_(fallback), log_(std::move(log)) {}

std::size_t ChatWriter::wordings(const CommentInput& in) const {
  std::size_t n = fallback_.wordings(in);
  return n == 0 ? 0 : n + 1;
}

Result<Draft> ChatWriter::draft(const CommentInput& in) const {
  CommentInput t = in;
  if (in.attempt == 0) {
    if (in.rating < 1 || in.rating > 5) return fallback_.draft(in);  // the template writer says why
    if (!paused()) {
      auto answer = ask(in);
      if (answer) {
        // The model's reply leads; the template writer's other candidates follow it.
        auto d = fallback_.draft(in);
        if (!d) return d;
        d->candidates[0] = std::move(*answer);
        return d;
      }
      if (log_) log_("writer: " + answer.error().text() + "; the template writer answers");
    }
  } else {
    t.attempt = in.attempt - 1;
  }
  return fallback_.draft(t);
}

bool ChatWriter::paused() const { return steadyNow() < pausedUntil_.load(); }

void ChatWriter::failed() const {
  if (++failures_ >= opt_.failuresBeforePause) {
    failures_ = 0;
    pausedUntil_ = steadyNow() + std::chrono::duration_cast<std::chrono::nanoseconds>(opt_.pause).count();
    if (log_) log_(fmt::format("writer: {} failures in a row; the model is left alone for {} s", opt_.failuresBeforePause,
                               std::chrono::duration_cast<std::chrono::seconds>(opt_.pause).count()));
  }
}

Result<std::string> ChatWriter::ask(const CommentInput& in) const {
  auto prompt = chatPrompt(in);
  json::Value body = json::Value::object();
  body["model"] = opt_.model;
  body["messages"] = json::Value::array({json::Value{{"role", "system"}, {"content", prompt.system}},
                                         json::Value{{"role", "user"}, {"content", prompt.user}}});
  body["temperature"] = 0.7;
  body["max_tokens"] = 800;

  http::Request req;
  req.method = "POST";
  req.url = opt_.url;
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  if (!opt_.apiKey.empty()) req.headers.emplace_back("Authorization", "Bearer " + opt_.apiKey);
  req.body = json::compact(body);
  req.timeout = opt_.timeout;
  req.maxBody = 256 * 1024;
  req.stopAtMax = true;

  auto res = http::send(req);
  if (!res) {
    failed();
    return fail(isError(res.error(), http::ErrTimeout) ? std::string("the model did not answer in time")
                                                       : "the model could not be reached: " + res.error().text());
  }
  if (res->status != 200 || res->truncated) {
    failed();
    return fail(fmt::format("the model answered with status {}{}", res->status, res->truncated ? " and too long" : ""));
  }
  auto doc = json::parse(res->body);
  const json::Value* choices = doc && doc->is_object() ? json::find(*doc, "choices") : nullptr;
  const json::Value* message = choices && choices->is_array() && !choices->empty() && (*choices)[0].is_object()
                                   ? json::find((*choices)[0], "message")
                                   : nullptr;
  const json::Value* content = message && message->is_object() ? json::find(*message, "content") : nullptr;
  if (!content || !content->is_string()) {
    failed();
    return fail("the model's answer is not a chat completion");
  }
  failures_ = 0;  // the server works; what it wrote is judged below
  if (const json::Value* finish = json::find((*choices)[0], "finish_reason"); finish && *finish == "length")
    return fail("the model's answer was cut off");
  if (const json::Value* refusal = json::find(*message, "refusal"); refusal && refusal->is_string())
    return fail("the model refused");
  auto checked = checkAnswer(content->get<std::string>(), in);
  if (!checked) return fail("answer refused: " + checked.error().text());
  return checked;
}

}  // namespace pelora::replies
