#include <gtest/gtest.h>

#include "core/json.h"

namespace pelora {
namespace {

struct Inner {
  std::string name;
  int count = 0;
};
constexpr auto jsonFields(const Inner*) {
  // The order here is the order in the output. Omit::empty leaves count out when it is 0.
  return std::make_tuple(json::field("name", &Inner::name), json::field("count", &Inner::count, json::Omit::empty));
}

struct Outer {
  std::string text;
  bool flag = false;
  std::vector<std::string> list;
  std::vector<Inner> items;
  std::optional<std::string> note;
  Time at{};
};
constexpr auto jsonFields(const Outer*) {
  return std::make_tuple(json::field("text", &Outer::text), json::field("flag", &Outer::flag),
                         json::field("list", &Outer::list), json::field("items", &Outer::items),
                         json::field("note", &Outer::note, json::Omit::empty), json::field("at", &Outer::at));
}

TEST(Json, WritesFieldsInOrderWithHtmlSafeEscapes) {
  Outer o;
  o.text = "a<b>&c\u2028\u2029d \"q\"";
  // The first item's count of 0 disappears while the second's 2 is written. The unset note is left
  // out as well, but the empty list, which has no Omit, is written as [].
  o.items = {{"x", 0}, {"y", 2}};
  EXPECT_EQ(json::encodeCompact(o),
            R"({"text":"a\u003cb\u003e\u0026c\u2028\u2029d \"q\"","flag":false,"list":[],)"
            R"("items":[{"name":"x"},{"name":"y","count":2}],"at":"0001-01-01T00:00:00Z"})");
}

TEST(Json, IndentedFormHasTwoSpacesAndNoTrailingNewline) {
  Inner i{"한글", 1};
  EXPECT_EQ(json::encodeIndented(i), "{\n  \"name\": \"한글\",\n  \"count\": 1\n}");
}

TEST(Json, ReadsKeysCaseInsensitivelyAndIgnoresUnknownOnes) {
  auto o = json::decode<Outer>(R"({"TEXT":"t","Flag":true,"other":1,"items":[{"NAME":"n","count":3}],"note":"z"})");
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(o->text, "t");
  EXPECT_TRUE(o->flag);
  ASSERT_EQ(o->items.size(), 1u);
  EXPECT_EQ(o->items[0].name, "n");
  EXPECT_EQ(o->items[0].count, 3);
  EXPECT_EQ(o->note, "z");
}

TEST(Json, NullLeavesTheZeroValue) {
  auto o = json::decode<Outer>(R"({"text":null,"list":null,"at":null})");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->text, "");
  EXPECT_TRUE(o->list.empty());
}

TEST(Json, RefusesWrongTypesAndBrokenText) {
  // One case each for a wrong type per field, a fraction for an int, an array for an object, an
  // unclosed object, empty input, text after the value and invalid UTF-8.
  const char* bad[] = {R"({"text":1})", R"({"flag":"yes"})", R"({"list":"a"})", R"({"items":[{"count":1.5}]})",
                       R"([1,2])", R"({"text":"a")", "", "{} x", "{\"text\":\"\xff\"}"};
  for (const char* b : bad) EXPECT_FALSE(json::decode<Outer>(b)) << b;
}

TEST(Json, NestingIsBoundedAsItIsRead) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto deepest = json::parse(nested(json::maxDepth));
  ASSERT_TRUE(deepest) << deepest.error().text();
  EXPECT_EQ(json::compact(*deepest), nested(json::maxDepth));
  EXPECT_TRUE(json::parse(R"({"a":{"b":[1,{"c":"d"}]}})"));
  for (const std::string& deep : {nested(json::maxDepth + 1), std::string(1u << 20, '['),
                                  std::string(json::maxDepth, '[') + "{\"a\":1}" + std::string(json::maxDepth, ']')}) {
    auto r = json::parse(deep);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("nested deeper"), std::string::npos) << r.error().text();
  }
}

TEST(Json, RoundTripsTimes) {
  Outer o;
  // The half second shows that fractions survive the round trip.
  o.at = *timefmt::parse("2026-12-14T04:58:57.5Z");
  auto back = json::decode<Outer>(json::encodeCompact(o));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at, o.at);
}

TEST(Json, SortedObjectsComeOutInByteOrder) {
  // nlohmann::json keeps object keys sorted by default, so the insertion order status, message, a
  // is lost.
  nlohmann::json m = {{"status", "ok"}, {"message", "<x>"}, {"a", 1}};
  EXPECT_EQ(json::compact(m), R"({"a":1,"message":"\u003cx\u003e","status":"ok"})");
}

}  // namespace
}  // namespace pelora
