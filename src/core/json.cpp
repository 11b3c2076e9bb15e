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

// The library's own reader of whole values, stopped at the first container nested deeper than
// `maxDepth`: a text of nothing but brackets would otherwise cost far more memory than its size.
class BoundedReader {
public:
  explicit BoundedReader(Value& out) : dom_(out, true) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Value::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Value::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Value::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Value::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool key(std::string& v) { return dom_.key(v); }
  bool end_object() { return --depth_, dom_.end_object(); }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() { return --depth_, dom_.end_array(); }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(at, token, e);
  }
  bool tooDeep() const { return tooDeep_; }

private:
  bool deeper() {
    if (++depth_ <= maxDepth) return true;
    tooDeep_ = true;
    return false;
  }
  nlohmann::detail::json_sax_dom_parser<Value> dom_;
  std::size_t depth_ = 0;
  bool tooDeep_ = false;
};

}  // namespace

Result<Value> parse(std::string_view text) {
  try {
    Value out;
    BoundedReader reader(out);
    if (!Value::sax_parse(text.begin(), text.end(), &reader)) {
      if (reader.tooDeep()) return fail("invalid JSON: nested deeper than " + std::to_string(maxDepth));
      return fail("invalid JSON");
    }
    return out;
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
