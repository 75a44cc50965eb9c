#include "commands/frame.hpp"

#include <initializer_list>

#include "core/text.hpp"

namespace tessork::app {

namespace frame {

TextResult<std::string> read_text(const core::json::Value& v, Key::Kind kind) {
  auto text = core::json::read_string(v);
  // A NUL ends the text for git, libgit2 and the file system, which would then act on a
  // shorter name than the one the page sent: only file contents may hold one.
  if (text && kind != Key::Kind::Contents && text->find('\0') != std::string::npos)
    return std::unexpected(std::string(kNulInText));
  return text;
}

namespace {

bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

}  // namespace

TextResult<std::vector<core::types::RebaseStep>> refuse_nul(
    TextResult<std::vector<core::types::RebaseStep>> steps) {
  if (!steps) return steps;
  for (const auto& s : *steps)
    if (has_nul(s.action) || has_nul(s.id) || (s.message && has_nul(*s.message)))
      return std::unexpected(std::string(kNulInText));
  return steps;
}

TextResult<core::types::GitFlowConfig> refuse_nul(TextResult<core::types::GitFlowConfig> config) {
  if (!config) return config;
  for (const std::string* t :
       {&config->master_branch, &config->develop_branch, &config->feature_prefix,
        &config->release_prefix, &config->hotfix_prefix, &config->version_tag_prefix})
    if (has_nul(*t)) return std::unexpected(std::string(kNulInText));
  return config;
}

TextResult<core::types::ShownHead> refuse_nul(TextResult<core::types::ShownHead> head) {
  if (!head) return head;
  if (has_nul(head->commit) || (head->branch && has_nul(*head->branch)))
    return std::unexpected(std::string(kNulInText));
  return head;
}

}  // namespace frame

Args::Args(std::string_view command, std::string_view payload) : command_(command) {
  // A payload that is not a JSON object has no keys: every required key is then missing.
  if (auto parsed = core::json::parse(payload);
      parsed && parsed->type == core::json::Value::Type::Object)
    payload_ = std::move(*parsed);
}

Args Args::facility(core::json::Value arguments) {
  Args args;
  if (arguments.type == core::json::Value::Type::Object) args.payload_ = std::move(arguments);
  args.facility_ = true;
  return args;
}

const core::json::Value* Args::find(std::string_view key) const {
  if (payload_.type != core::json::Value::Type::Object) return nullptr;
  // Duplicate keys at the top level: the last one counts, as a JSON object map keeps it.
  const core::json::Value* found = nullptr;
  for (const auto& [k, v] : payload_.object)
    if (k == key) found = &v;
  return found;
}

std::string Args::missing(std::string_view key) const {
  if (facility_) return core::json::missing_field(key);
  return wrap(key, "command " + command_ + " missing required key " + std::string(key));
}

std::string Args::wrap(std::string_view key, const std::string& raw) const {
  // The reader's message may repeat the value: a few hundred characters of it are enough.
  const std::string detail = core::text::excerpt(raw, 2 * core::text::kExcerptLimit);
  if (facility_) return core::text::cat("key ", key, ": ", detail);
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + detail;
}

}  // namespace tessork::app
