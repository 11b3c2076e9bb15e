/*
 * Pins down how a reply record is cleaned, refused, stored and read back. The first test drives
 * ValidReply alone; the StoreTest cases go through the store and compare its answers with the raw
 * bytes of reply.json; the last one decodes ReplyPrefs straight from JSON text. Together they fix
 * a difference between the two directions: saving refuses a bad persona or an overlong greeting,
 * while reading accepts such values and the older key, and fails only on broken JSON or wrong
 * types.
 */
#include "fixture.h"

namespace pelora::store::testing {
namespace {

// n counts copies of s, not bytes: repeat("안", 200) is 200 characters but 600 bytes in UTF-8, so
// the cases below can tell a limit in characters from one in bytes.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ValidReply, CleansTheRecordOrNamesTheFault) {
  // The longest greeting that is accepted; one more character of any width ("a", "가", "🙂") must
  // give ErrTooLong.
  std::string max = repeat("안", 200);
  struct Case {
    const char* name;
    ReplyPrefs in;
    std::optional<ReplyPrefs> out;
    const Error* err;
  } cases[] = {
      {"cleaned", {" Polite ", " 감사합니다 ", "\t", "또 오세요\n", true}, ReplyPrefs{"yukwae", "감사합니다", "", "또 오세요", true}, nullptr},
      {"limit after trimming", {"오글", "  " + max + "  ", max, max, false}, ReplyPrefs{"ogul", max, max, max, false}, nullptr},
      {"bad persona", {"rude", "", "", "", false}, std::nullopt, &ErrBadPersona},
      {"persona before greetings", {"rude", max + "x", "", "", false}, std::nullopt, &ErrBadPersona},
      {"long baemin", {"", max + "a", "", "", false}, std::nullopt, &ErrTooLong},
      {"long coupangeats", {"", "", max + "가", "", false}, std::nullopt, &ErrTooLong},
      {"long yogiyo", {"", "", "", max + "🙂", false}, std::nullopt, &ErrTooLong},
  };
  // The rows also fix the order of the steps. Two spaces on each side of max make 204 characters,
  // which pass only because trimming comes before counting; "rude" with a greeting of 201 reports
  // the persona, so that check comes first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ValidReply(c.in);
    // A row sets either out or err. err is dereferenced only when out is empty, so a new refused
    // row must name its error.
    if (c.out) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, *c.out);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(isError(got.error(), *c.err)) << got.error().text();
    }
  }
}

TEST_F(StoreTest, NoReplyFileMeansTheDefaults) {
  auto r = store.Reply();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, (ReplyPrefs{"yukwae", "", "", "", false}));
  // Reply() has just succeeded without a file, so only ReplySaved tells the defaults from a stored
  // record, and reading must not create the file.
  EXPECT_FALSE(store.ReplySaved());
}

TEST_F(StoreTest, SaveReplyStoresTheCleanedRecordInTheFileForm) {
  ASSERT_TRUE(store.SaveReply(ReplyPrefs{"POLITE", "  <감사> & 행복  ", "", "또\u2029 와요", true}));
  EXPECT_TRUE(store.ReplySaved());
  EXPECT_EQ(read("reply.json"),
            "{\n"
            "  \"personaCode\": \"yukwae\",\n"
            "  \"goodbyeBaemin\": \"\\u003c감사\\u003e \\u0026 행복\",\n"
            "  \"goodbyeCoupangeats\": \"\",\n"
            "  \"goodbyeYogiyo\": \"또\\u2029 와요\",\n"
            "  \"ceoOnlyAllowed\": true\n"
            "}");
  EXPECT_EQ(store.Reply().value(), (ReplyPrefs{"yukwae", "<감사> & 행복", "", "또\u2029 와요", true}));

  ASSERT_TRUE(store.SaveReply(ReplyPrefs{"오글오글", "", "", "", false}));
  EXPECT_EQ(store.Reply().value().PersonaCode, "ogul");
}

TEST_F(StoreTest, RefusedRepliesWriteNothing) {
  ASSERT_TRUE(store.SaveReply(ReplyPrefs{"ogul", "hi", "", "", false}));
  std::string before = read("reply.json");
  EXPECT_TRUE(isError(store.SaveReply(ReplyPrefs{"sarcastic", "", "", "", false}), ErrBadPersona));
  EXPECT_TRUE(isError(store.SaveReply(ReplyPrefs{"", "", repeat("가", 201), "", false}), ErrTooLong));
  EXPECT_EQ(read("reply.json"), before);
  // With the file gone, a refused save must not create one either; the check above only showed
  // that an existing file is kept.
  ASSERT_TRUE(files::removeFile(file("reply.json")));
  EXPECT_TRUE(isError(store.SaveReply(ReplyPrefs{"x", "", "", "", false}), ErrBadPersona));
  EXPECT_FALSE(store.ReplySaved());
}

TEST_F(StoreTest, StoredRepliesAreReadInTheCurrentAndTheOlderForm) {
  struct Case {
    const char* name;
    std::string body;
    ReplyPrefs want;
  } cases[] = {
      {"one greeting for all", R"({"personaCode": "ogul", "goodbyeText": "  고맙습니다  "})",
       {"ogul", "고맙습니다", "고맙습니다", "고맙습니다", false}},
      {"per-platform key wins", R"({"goodbyeText": "all", "goodbyeYogiyo": "yg"})", {"yukwae", "", "", "yg", false}},
      {"even an empty one", R"({"goodbyeText": "all", "goodbyeBaemin": ""})", {"yukwae", "", "", "", false}},
      {"null greeting for all", R"({"goodbyeText": null, "ceoOnlyAllowed": true})", {"yukwae", "", "", "", true}},
      {"unknown persona", R"({"personaCode": "angry", "goodbyeBaemin": "  b  "})", {"yukwae", "b", "", "", false}},
      {"persona alias", R"({"personaCode": "오글"})", {"ogul", "", "", "", false}},
      {"keys in any case", R"({"PERSONACODE": "ogul", "goodbyeBaemin": "b", "CeoOnlyAllowed": true, "x": 1})",
       {"ogul", "b", "", "", true}},
      {"long greeting read as it is", "{\"goodbyeBaemin\": \"" + repeat("가", 300) + "\"}",
       {"yukwae", repeat("가", 300), "", "", false}},
  };
  // goodbyeText fills all three greetings only when no per-platform key is present. With "all"
  // beside goodbyeYogiyo "yg" the other two stay empty, and an empty goodbyeBaemin switches the
  // older key off just the same.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("reply.json", c.body);
    auto got = store.Reply();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(read("reply.json"), c.body);  // reading never rewrites
  }
  // The next save writes the current form.
  write("reply.json", R"({"personaCode": "ogul", "goodbyeText": "hi"})");
  // Reply() spreads "hi" over the three greetings and SaveReply writes them under their own keys,
  // so a file changes form on a save and not on a read.
  ASSERT_TRUE(store.SaveReply(store.Reply().value()));
  EXPECT_EQ(read("reply.json"), "{\n  \"personaCode\": \"ogul\",\n  \"goodbyeBaemin\": \"hi\",\n"
                                "  \"goodbyeCoupangeats\": \"hi\",\n  \"goodbyeYogiyo\": \"hi\",\n"
                                "  \"ceoOnlyAllowed\": false\n}");
}

TEST_F(StoreTest, DamagedReplyFileIsAnError) {
  const char* bodies[] = {
      "[]", "\"ogul\"", "{\"personaCode\": ", "not json", R"({"ceoOnlyAllowed": "yes"})",
      R"({"goodbyeText": 5})", R"({"goodbyeBaemin": ["a"]})",
  };
  for (const char* body : bodies) {
    write("reply.json", body);
    EXPECT_FALSE(store.Reply()) << body;
    // ReplySaved stays true for a body that Reply() refuses, so it must not be taken as a sign
    // that the record can be read.
    EXPECT_TRUE(store.ReplySaved());
    EXPECT_EQ(read("reply.json"), body);
  }
}

struct Holder {
  ReplyPrefs reply;
};
// The pointer is never read; its type alone selects this overload for Holder.
constexpr auto jsonFields(const Holder*) { return std::make_tuple(json::field("reply", &Holder::reply)); }

// Records decoded anywhere read the older form too.
TEST(ReplyPrefsJson, DecodingReadsTheOlderFormWhereverTheRecordIs) {
  auto direct = json::decode<ReplyPrefs>(R"({"goodbyeText": " x "})");
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->GoodbyeYogiyo, "x");

  auto nested = json::decode<Holder>(R"({"reply": {"personaCode": "ogul", "goodbyeText": "y"}})");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->reply, (ReplyPrefs{"ogul", "y", "y", "y", false}));
  EXPECT_FALSE(json::decode<Holder>(R"({"reply": []})"));

  // Starts with every field set, so that anything left over would show. The persona ends up empty,
  // not "yukwae": plain decoding does not fill in the default that store.Reply() gives.
  ReplyPrefs into{"ogul", "old", "old", "old", true};
  ASSERT_TRUE(UnmarshalJSON(R"({"goodbyeText": "new"})", into));
  EXPECT_EQ(into, (ReplyPrefs{"", "new", "new", "new", false}));  // replaced wholly
  EXPECT_FALSE(UnmarshalJSON("[1]", into));
}

}  // namespace
}  // namespace pelora::store::testing
