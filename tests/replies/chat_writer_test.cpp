// The language-model writer against a small local server that speaks the chat-completions
// protocol: good answers are used, and errors, slow answers and answers that must not be
// sent fall back to the template writer.
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "replies/chat_writer.h"
#include "fake_model.h"

namespace pelora::replies {
namespace {

using testing::coldChicken;
using testing::FakeModel;
using testing::goodReply;

using ::testing::HasSubstr;
using ::testing::Not;

class ChatWriterTest : public ::testing::Test {
protected:
  std::unique_ptr<ChatWriter> writer(ChatWriterOptions o = {}) {
    o.url = model_.url();
    if (o.model.empty()) o.model = "test-model";
    auto w = ChatWriter::make(o, template_);
    EXPECT_TRUE(w) << w.error().text();
    return w ? std::move(*w) : nullptr;
  }
  FakeModel model_;
  TemplateWriter template_;
};

TEST_F(ChatWriterTest, AGoodAnswerIsTheReplyAndThePromptCarriesTheReview) {
  model_.says("  \"" + goodReply + "\"\n");
  ChatWriterOptions o;
  o.apiKey = "sk-test-key";
  o.model = "qwen-ko";
  auto w = writer(o);
  auto s = w->write(coldChicken());
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(*s, goodReply + " 배민에서 또 만나요!") << "quotes taken off, the shop's greeting added";

  auto reqs = model_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].get_header_value("Authorization"), "Bearer sk-test-key");
  auto body = json::parse(reqs[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["model"], "qwen-ko");
  const auto& msgs = (*body)["messages"];
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0]["role"], "system");
  std::string system = msgs[0]["content"], user = msgs[1]["content"];
  EXPECT_THAT(system, HasSubstr("합쇼체"));
  EXPECT_THAT(system, HasSubstr("쿠폰"));
  EXPECT_THAT(user, HasSubstr("1점"));
  EXPECT_THAT(user, HasSubstr("치킨이 다 식어서 왔어요"));
  EXPECT_THAT(user, HasSubstr("후라이드치킨, 콜라"));
  EXPECT_THAT(user, HasSubstr("치킨러버님"));
  EXPECT_THAT(user, HasSubstr("온도 불만"));
  EXPECT_THAT(user, HasSubstr("마무리 인사: 배민에서 또 만나요!"));

  w->write(coldChicken("ogul"));
  auto ogul = json::parse(model_.requests().back().body);
  EXPECT_THAT(std::string((*ogul)["messages"][0]["content"]), HasSubstr("해요체"));
}

TEST_F(ChatWriterTest, FailedCallsAndUnusableAnswersFallBackToTheTemplate) {
  auto completion = [](json::Value choice) {
    return [choice](const httplib::Request&, httplib::Response& res) {
      res.set_content(json::compact(json::Value{{"choices", json::Value::array({choice})}}), "application/json");
    };
  };
  struct Case {
    const char* what;
    FakeModel::Handler handler;
  } cases[] = {
      {"server error", [](const httplib::Request&, httplib::Response& res) { res.status = 500; }},
      {"wrong key", [](const httplib::Request&, httplib::Response& res) { res.status = 401; }},
      {"a redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("http://127.0.0.1:1/"); }},
      {"not JSON", [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>", "text/html"); }},
      {"no choices", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); }},
      {"content not text", completion({{"message", {{"content", 42}}}})},
      {"cut off", completion({{"message", {{"content", goodReply}}}, {"finish_reason", "length"}})},
      {"refused", completion({{"message", {{"content", goodReply}, {"refusal", "I can't"}}}})},
      {"a bad answer", completion({{"message", {{"content", "Sorry, I can only answer in English."}}}})},
      {"too big", [](const httplib::Request&, httplib::Response& res) {
         res.set_content(std::string(300 * 1024, ' ') + "{}", "application/json");
       }},
  };
  ChatWriterOptions o;
  o.failuresBeforePause = 100;  // every case asks the model
  auto w = writer(o);
  auto expected = template_.write(coldChicken());
  ASSERT_TRUE(expected);
  for (auto& c : cases) {
    model_.answer(c.handler);
    auto s = w->write(coldChicken());
    ASSERT_TRUE(s) << c.what;
    EXPECT_EQ(*s, *expected) << c.what;
  }
  EXPECT_EQ(model_.requests().size(), std::size(cases)) << "every case reached the model";
}

TEST_F(ChatWriterTest, ASlowModelIsNotWaitedForBeyondTheTimeOut) {
  model_.answer([](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("{}", "application/json");
  });
  ChatWriterOptions o;
  o.timeout = std::chrono::milliseconds(200);
  auto w = writer(o);
  auto start = std::chrono::steady_clock::now();
  auto s = w->write(coldChicken());
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, *template_.write(coldChicken()));
  EXPECT_LT(took, std::chrono::milliseconds(1200)) << "the answer did not wait for the model";
}

TEST_F(ChatWriterTest, AModelThatKeepsFailingIsLeftAloneForAWhile) {
  model_.answer([](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  ChatWriterOptions o;
  o.failuresBeforePause = 2;
  auto w = writer(o);
  for (int i = 0; i < 5; ++i) {
    auto in = coldChicken();
    in.reviewId = "r" + std::to_string(i);
    auto s = w->write(in);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, *template_.write(in));
  }
  EXPECT_EQ(model_.requests().size(), 2u);

  o.pause = std::chrono::milliseconds(0);
  auto again = writer(o);
  model_.says(goodReply);
  for (int i = 0; i < 3; ++i) again->write(coldChicken());
  EXPECT_EQ(model_.requests().size(), 5u) << "without a pause every write asks";
}

TEST_F(ChatWriterTest, AnAnswerTheShopUsedAlreadyGivesWayToTheTemplate) {
  model_.says(goodReply);
  auto w = writer();
  std::string used = goodReply + " 배민에서 또 만나요!";
  auto s = writeUnique(*w, coldChicken(), [&](const std::string& t) { return t == used; });
  ASSERT_TRUE(s);
  EXPECT_NE(s->first(), used);
  EXPECT_EQ(s->first(), *template_.write(coldChicken()));
  EXPECT_EQ(w->wordings(coldChicken()), template_.wordings(coldChicken()) + 1);
}

TEST(ChatAnswers, OnlyAKoreanReplyWithoutContactsOrPromisesIsSent) {
  auto in = coldChicken();
  in.goodbye = "";
  std::string longest;
  for (int i = 0; i < 120; ++i) longest += "맛있게 드세요 ";
  struct Case {
    std::string answer;
    bool ok;
  } cases[] = {
      {goodReply, true},
      {"치킨러버님, 식은 치킨에 죄송합니다. 다음 주문은 15,000원 세트도 정성껏 준비하겠습니다.", true},
      {"", false},
      {"   \n ", false},
      {"We are sorry that your chicken was cold. We will do better next time.", false},
      {"죄송합니다 sorry sorry sorry sorry sorry sorry sorry sorry sorry sorry", false},
      {"치킨러버님, 죄송합니다. 자세한 안내는 https://shop.example/notice 에서 확인해 주세요.", false},
      {"치킨러버님, 죄송합니다. 자세한 안내는 www.example.co.kr 에서 확인해 주세요.", false},
      {"치킨러버님, 정말 죄송합니다. 010-1234-5678 로 연락 주시면 바로 조치하겠습니다.", false},
      {"치킨러버님, 정말 죄송합니다. 02 123 4567 로 연락 주시면 바로 조치하겠습니다.", false},
      {"치킨러버님, 정말 죄송합니다. owner@example.com 으로 메일 주시면 바로 답하겠습니다.", false},
      {"치킨러버님, 정말 죄송합니다. 다음 주문 때 쓰실 수 있는 쿠폰을 드리겠습니다.", false},
      {"치킨러버님, 정말 죄송합니다. 가게로 연락 주시면 전액 환불해 드리겠습니다.", false},
      {"치킨러버님, 정말 죄송합니다. 다음에는 음료를 서비스로 드릴게요.", false},
      {"치킨러버님, 정말 죄송합니다. {name}님께 다시 인사드리겠습니다.", false},
      {longest, false},
  };
  for (const auto& c : cases) EXPECT_EQ(bool(checkAnswer(c.answer, in)), c.ok) << c.answer;
  // Control characters and hidden marks never reach the reply.
  auto s = checkAnswer("치킨러버님,\x01 식은 치킨에\u202e 정말 죄송합니다. 더 따뜻하게 보내 드리겠습니다.", in);
  ASSERT_TRUE(s);
  EXPECT_THAT(*s, Not(HasSubstr("\x01")));
  EXPECT_THAT(*s, Not(HasSubstr("\u202e")));
}

TEST(ChatWriterMake, OnlyAnEncryptedOrLoopbackEndpointIsTaken) {
  TemplateWriter t;
  struct Case {
    const char* url;
    const char* model;
    bool ok;
  } cases[] = {{"https://api.example.com/v1/chat/completions", "m", true},
               {"http://127.0.0.1:8080/v1/chat/completions", "m", true},
               {"http://localhost:11434/v1/chat/completions", "m", true},
               {"http://api.example.com/v1/chat/completions", "m", false},
               {"ftp://127.0.0.1/", "m", false},
               {"", "m", false},
               {"https://api.example.com/v1/chat/completions", " ", false}};
  for (const auto& c : cases) {
    ChatWriterOptions o;
    o.url = c.url;
    o.model = c.model;
    EXPECT_EQ(bool(ChatWriter::make(o, t)), c.ok) << c.url;
  }
}

}  // namespace
}  // namespace pelora::replies
