#include "commands/frame.hpp"

namespace tessork::app {

Args::Args(std::string_view command, std::string_view payload) : command_(command) {
  // A payload that is not a JSON object has no keys: every required key is then missing.
  if (auto parsed = core::json::parse(payload); parsed && parsed->type == core::json::Value::Type::Object)
    payload_ = std::move(*parsed);
}

const core::json::Value* Args::find(std::string_view key) const {
  if (payload_.type != core::json::Value::Type::Object) return nullptr;
  // Duplicate keys at the top level: the last one counts, as a JSON object map keeps it.
  const core::json::Value* found = nullptr;
  for (const auto& [k, v] : payload_.object)
    if (k == key) found = &v;
  return found;
}

std::string Args::wrap(std::string_view key, const std::string& detail) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + detail;
}

}  // namespace tessork::app
