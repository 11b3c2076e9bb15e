// The model writer where the management server writes comments, and the flags that choose it.
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "fixture.h"
#include "manager/cli.h"
#include "replies/chat_writer.h"
#include "replies/fake_model.h"

namespace pelora::manager {
namespace {

using ::testing::HasSubstr;
using replies::ChatWriter;
using replies::ChatWriterOptions;
using replies::testing::FakeModel;
using replies::testing::goodReply;

TEST(ChatWriterServe, WriterFlagMistakesStopTheServerBeforeItListens) {
  files::TempDir dir("pelora-writer-cli");
  std::string key = (dir.path() / "admin.key").string(), db = "sqlite:" + (dir.path() / "m.db").string();
  std::ostringstream out, err;
  ASSERT_EQ(runCli({"keygen", "--key", key}, out, err), 0) << err.str();
  struct Case {
    std::vector<std::string> flags;
    const char* says;
  } cases[] = {
      {{"--writer", "gpt"}, "template or openai-compatible"},
      {{"--writer", "openai-compatible", "--writer-url", "http://127.0.0.1:9/v1/chat/completions"}, "--writer-model"},
      {{"--writer-url", "http://127.0.0.1:9/v1/chat/completions"}, "go with --writer"},
      {{"--writer", "openai-compatible", "--writer-url", "http://models.example/v1/chat/completions", "--writer-model",
        "m"},
       "https, or http to a loopback"},
      {{"--writer", "openai-compatible", "--writer-url", "http://127.0.0.1:9/v1", "--writer-model", "m",
        "--writer-timeout", "0"},
       "--writer-timeout"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"serve", "--key", key, "--db", db, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    std::ostringstream o, e;
    EXPECT_EQ(runCli(args, o, e), 1) << c.says;
    EXPECT_THAT(e.str(), HasSubstr(c.says));
  }
}

// The writer where the management server writes comments: the model's answer is stored, and
// a second review answered with the same text gets a template reply instead.
class ChatWriterServiceTest : public testing::ServerFixture {};

TEST_F(ChatWriterServiceTest, TheServiceStoresModelRepliesAndNeverTheSameTextTwice) {
  const std::string phone = "01012345678";
  std::string token = approvedShop(phone);
  relay::Envelope env;
  env.Phone = phone;
  env.ShopName = "행복분식";
  env.At = "2026-12-14T00:00:00Z";
  env.Accounts = {{"baemin", "", "", "b1"}};
  env.Reply = wire::ReplyPrefs{"yukwae", "배민에서 또 만나요!", "", "", false};
  ASSERT_TRUE(client().Put(phone, token, sealEnvelope(env)));
  service_->settle();
  ReadResult read = testing::linkedRead("baemin", "b1");
  for (const char* id : {"r1", "r2"}) read.reviews.push_back(testing::storedReview(id, 1, "치킨이 다 식어서 왔어요", "치킨러버"));
  ASSERT_TRUE(storage_->takeRead(phone, read, 1));

  FakeModel model;
  model.says(goodReply);
  ChatWriterOptions o;
  o.url = model.url();
  o.model = "m";
  auto chat = ChatWriter::make(o, writer_);
  ASSERT_TRUE(chat);
  Service svc(*storage_, adminPrivate_, **chat, clock_, options());
  ASSERT_TRUE(svc.writeComments(phone));
  auto stored = storage_->comments(phone);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u);
  std::set<std::string> texts;
  for (const auto& c : *stored) texts.insert(c.sentence);
  EXPECT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts.contains(goodReply + " 배민에서 또 만나요!"));
  EXPECT_EQ(model.requests().size(), 2u);
}

}  // namespace
}  // namespace pelora::manager
