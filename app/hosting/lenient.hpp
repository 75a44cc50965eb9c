// Reading the hosting services' JSON leniently: a member that is missing, null or of another
// type than wanted gives the field's default, never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tessork::app::hosting::lenient {

using core::json::Value;

/// The member of an object, or null when `v` is no object or lacks it.
inline const Value* member(const Value* v, std::string_view key) {
  if (v == nullptr || v->type != Value::Type::Object) return nullptr;
  return v->find(key);
}
inline const Value* member(const Value* v, std::string_view key, std::string_view inner) {
  return member(member(v, key), inner);
}

inline std::optional<std::string> opt_text(const Value* v) {
  if (v == nullptr || v->type != Value::Type::String) return std::nullopt;
  return v->str;
}
inline std::string text(const Value* v) {
  return opt_text(v).value_or(std::string());
}

inline std::optional<bool> opt_bool(const Value* v) {
  if (v == nullptr || v->type != Value::Type::Bool) return std::nullopt;
  return v->boolean;
}

/// A non-negative JSON integer; anything else (negative, fractional, a string) is 0.
inline std::uint64_t count(const Value* v) {
  if (v == nullptr || v->type != Value::Type::Unsigned) return 0;
  return v->uint;
}

}  // namespace tessork::app::hosting::lenient
