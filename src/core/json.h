#pragma once
// JSON in the form our files and peers expect:
//  - records list their fields once (`jsonFields`) and are written with keys in that order;
//  - "<", ">", "&", U+2028 and U+2029 are escaped inside strings;
//  - store files use a 2-space indent, everything else is compact; no trailing newline;
//  - reading matches keys case-insensitively, ignores unknown keys, leaves a field untouched
//    for null or absence, and reports a wrong JSON type as an error.
//
// A record opts in with a free function found by argument-dependent lookup:
//   constexpr auto jsonFields(const PosProfile*) {
//     return std::make_tuple(json::field("bizNo", &PosProfile::BizNo), ...);
//   }
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/timefmt.h"

namespace pelora::json {

using Value = nlohmann::ordered_json;

// Containers nested deeper than this are refused: no text this program reads comes near it.
inline constexpr std::size_t maxDepth = 64;

// Parses one JSON text; trailing non-space, invalid UTF-8 and nesting beyond maxDepth are errors.
Result<Value> parse(std::string_view text);

// Go-compatible output of any value (ordered or sorted-key objects).
std::string compact(const Value& v);
std::string compact(const nlohmann::json& v);
std::string indented(const Value& v);

// The member of `obj` named `key`, matched case-insensitively (the last match wins), or null.
const Value* find(const Value& obj, std::string_view key);
// The member of `obj` named exactly `key`, or null: for peers that write their keys one way.
const Value* member(const Value& obj, std::string_view key);
// The text of `v` when it is a JSON string (`v` may be null), else nothing.
std::optional<std::string> text(const Value* v);
// The text of the member named exactly `key` when it is a JSON string, else nothing.
std::optional<std::string> textAt(const Value& obj, std::string_view key);

enum class Omit { never, empty };

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Omit omit = Omit::never;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Omit omit = Omit::never) {
  return {key, member, omit};
}

template <class T>
concept Record = requires(const T* p) { jsonFields(p); };

// ---- encoding ---------------------------------------------------------------------------

template <class T>
Value toJson(const T& v);

namespace detail {
template <class T> struct isVector : std::false_type {};
template <class T> struct isVector<std::vector<T>> : std::true_type {};
template <class T> struct isOptional : std::false_type {};
template <class T> struct isOptional<std::optional<T>> : std::true_type {};
template <class T> struct isMap : std::false_type {};
template <class T> struct isMap<std::map<std::string, T>> : std::true_type {};

template <class T>
bool emptyValue(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || isVector<T>::value || isMap<T>::value) return v.empty();
  else if constexpr (isOptional<T>::value) return !v.has_value();
  else if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (std::is_arithmetic_v<T>) return v == 0;
  else if constexpr (std::is_same_v<T, Time>) return false;  // a struct is never empty
  else if constexpr (std::is_same_v<T, Value>) return v.is_null();
  else return false;
}
}  // namespace detail

template <class T>
Value toJson(const T& v) {
  if constexpr (Record<T>) {
    Value out = Value::object();
    std::apply([&](const auto&... f) {
      ((f.omit == Omit::empty && detail::emptyValue(v.*(f.member)) ? void()
                                                                   : void(out[std::string(f.key)] = toJson(v.*(f.member)))),
       ...);
    }, jsonFields(static_cast<const T*>(nullptr)));
    return out;
  } else if constexpr (detail::isVector<T>::value) {
    Value out = Value::array();
    for (const auto& e : v) out.push_back(toJson(e));
    return out;
  } else if constexpr (detail::isMap<T>::value) {
    Value out = Value::object();
    for (const auto& [k, e] : v) out[k] = toJson(e);
    return out;
  } else if constexpr (detail::isOptional<T>::value) {
    return v ? toJson(*v) : Value(nullptr);
  } else if constexpr (std::is_same_v<T, Time>) {
    return timefmt::utc(v);
  } else {
    return Value(v);
  }
}

template <class T>
std::string encodeCompact(const T& v) { return compact(toJson(v)); }
template <class T>
std::string encodeIndented(const T& v) { return indented(toJson(v)); }

// ---- decoding ---------------------------------------------------------------------------

Error typeError(std::string_view key, const Value& v, std::string_view want);

template <class T>
Status fromJson(const Value& v, T& out, std::string_view key = "");

template <class T>
Status fromJson(const Value& v, T& out, std::string_view key) {
  if (v.is_null()) return {};
  if constexpr (Record<T>) {
    if (!v.is_object()) return fail(typeError(key, v, "object"));
    Status first;
    std::apply([&](const auto&... f) {
      ((void)[&] {
        if (const Value* m = find(v, f.key)) {
          auto r = fromJson(*m, out.*(f.member), f.key);
          if (!r && first) first = r;
        }
      }(), ...);
    }, jsonFields(static_cast<const T*>(nullptr)));
    return first;
  } else if constexpr (detail::isVector<T>::value) {
    if (!v.is_array()) return fail(typeError(key, v, "array"));
    T items;
    items.reserve(v.size());
    for (const auto& e : v) {
      typename T::value_type item{};
      if (auto r = fromJson(e, item, key); !r) return r;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  } else if constexpr (detail::isMap<T>::value) {
    if (!v.is_object()) return fail(typeError(key, v, "object"));
    for (const auto& [k, e] : v.items()) {
      typename T::mapped_type item{};
      if (auto r = fromJson(e, item, k); !r) return r;
      out[k] = std::move(item);
    }
    return {};
  } else if constexpr (detail::isOptional<T>::value) {
    typename T::value_type inner{};
    if (auto r = fromJson(v, inner, key); !r) return r;
    out = std::move(inner);
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return fail(typeError(key, v, "string"));
    out = v.get<std::string>();
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return fail(typeError(key, v, "bool"));
    out = v.get<bool>();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    if (!v.is_number_integer()) return fail(typeError(key, v, "integer"));
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return fail(typeError(key, v, "integer"));
      out = static_cast<T>(u);
    } else {
      auto s = v.get<std::int64_t>();
      if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (s > 0 && static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        return fail(typeError(key, v, "integer"));
      out = static_cast<T>(s);
    }
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return fail(typeError(key, v, "number"));
    out = v.get<T>();
    return {};
  } else if constexpr (std::is_same_v<T, Time>) {
    if (!v.is_string()) return fail(typeError(key, v, "time"));
    auto t = timefmt::parse(v.get<std::string>());
    if (!t) return fail(t.error());
    out = *t;
    return {};
  } else if constexpr (std::is_same_v<T, Value>) {
    out = v;
    return {};
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form");
  }
}

// Parses `text` and decodes it into a new T (fields that decoded before an error are kept in
// `into` when given).
template <class T>
Result<T> decode(std::string_view text) {
  auto v = parse(text);
  if (!v) return fail(v.error());
  T out{};
  if (auto r = fromJson(*v, out); !r) return fail(r.error());
  return out;
}

template <class T>
Status decodeInto(std::string_view text, T& out) {
  auto v = parse(text);
  if (!v) return fail(v.error());
  return fromJson(*v, out);
}

}  // namespace pelora::json
