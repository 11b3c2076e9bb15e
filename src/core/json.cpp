/*
 * Wraps nlohmann::json for parsing, dumping and looking up members, and supplies the error text
 * for the decoding templates in the header. Parse exceptions are turned into a Result, and dumped
 * text passes through one escaping step before it is returned. Lookups return pointers into the
 * given object, so they hold only while that object lives unchanged.
 */
#include "core/json.h"

#include "core/text.h"

namespace pelora::json {
namespace {

// Go's encoder escapes these so that JSON can sit inside HTML; they never occur outside
// strings in a dump, so a pass over the dumped text is enough.
std::string htmlSafe(std::string s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else out += c;
  }
  return out;
}

const char* typeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::object: return "object";
    case Value::value_t::array: return "array";
    case Value::value_t::string: return "string";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::null: return "null";
    default: return "number";
  }
}

}  // namespace

Result<Value> parse(std::string_view text) {
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("invalid JSON: ") + e.what());
  }
}

// The replace handler puts U+FFFD in place of invalid UTF-8, where the default would throw.
std::string compact(const Value& v) { return htmlSafe(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)); }
std::string compact(const nlohmann::json& v) {
  return htmlSafe(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
std::string indented(const Value& v) { return htmlSafe(v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)); }

// Walks all members without stopping at a hit, which is what lets the last match win. A value that
// is not an object has no members and gives null.
const Value* find(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const Value* hit = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (text::equalFold(it.key(), key)) hit = &it.value();
  return hit;
}

const Value* member(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> text(const Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::string> textAt(const Value& obj, std::string_view key) { return text(member(obj, key)); }

// For a number under "bizNo" where a string was wanted: json: cannot read number as string for
// "bizNo".
Error typeError(std::string_view key, const Value& v, std::string_view want) {
  std::string where = key.empty() ? "" : " for \"" + std::string(key) + "\"";
  return Error("json: cannot read " + std::string(typeName(v)) + " as " + std::string(want) + where);
}

}  // namespace pelora::json
