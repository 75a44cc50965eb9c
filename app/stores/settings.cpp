/*
 * Converts the settings and their nested records to and from JSON, and loads and saves them as one
 * file. For each record type a table pairs the JSON keys with readers for the members, and a
 * read_json overload hands that table to the shared record reader. Settings holds lists of the
 * other three types, so a fault in one nested record fails the whole read. On the way out, save
 * checks the custom hosts' API addresses before it touches the file.
 */
#include "stores/settings.hpp"

#include <array>
#include <span>

#include "hosting/url.hpp"

namespace tessork::app::settings {

namespace json = core::json;
using storage::Field;
using storage::Read;
using storage::ReadError;
using storage::Source;

// The keys must match the names in kAccountFields. "host" and "username" are required there, so
// renaming one here alone would make saved accounts unreadable.
void write(json::Writer& w, const Account& a) {
  json::Object{w}("host", a.host)("username", a.username)("displayName", a.display_name)(
      "email", a.email)("avatarUrl", a.avatar_url);
}

void write(json::Writer& w, const IdentityPreset& p) {
  json::Object{w}("label", p.label)("name", p.name)("email", p.email);
}

void write(json::Writer& w, const CustomHost& h) {
  json::Object{w}("host", h.host)("provider", h.provider)("apiBaseUrl", h.api_base_url)(
      "trustedApiHost", h.trusted_api_host)("caCertPath", h.ca_cert_path)("acceptInvalidCerts",
                                                                          h.accept_invalid_certs);
}

// Unset values have to be written as null and not left out. An unset autoFetchIntervalMinutes
// reads back as unset from null, but a missing key would bring back the default of 3.
void write(json::Writer& w, const Settings& s) {
  json::Object{w}("defaultCloneDir", s.default_clone_dir)("diffFontSize", s.diff_font_size)(
      "autoOpenLast", s.auto_open_last)("autoFetch", s.auto_fetch)(
      "autoFetchIntervalMinutes", s.auto_fetch_interval_minutes)("editor", s.editor)(
      "advancedWorkingTree", s.advanced_working_tree)("autoCheckUpdates", s.auto_check_updates)(
      "accounts", s.accounts)("identities", s.identities)("customHosts", s.custom_hosts);
}

namespace {

// The type tag selects the read_json overload for the element type, so one helper serves all three
// lists. The source is passed down, and the nested records follow the same duplicate-key rule as
// the settings around them.
template <class E>
Read read_records(const json::Value& v, std::vector<E>& out, Source source) {
  return storage::read_list(v, out, source, [](const json::Value& e, Source s) {
    return read_json(e, s, std::type_identity<E>{});
  });
}

// The readers are lambdas without captures, as Field stores plain function pointers; all they need
// must come in through the arguments. A null is accepted for the three optional members and
// refused for "host" and "username".
constexpr std::array<Field<Account>, 5> kAccountFields{{
    {"host", true,
     [](const json::Value& v, Account& r, Source) { return storage::read_text(v, r.host); }},
    {"username", true,
     [](const json::Value& v, Account& r, Source) { return storage::read_text(v, r.username); }},
    {"displayName", false,
     [](const json::Value& v, Account& r, Source) {
       return storage::read_opt_text(v, r.display_name);
     }},
    {"email", false,
     [](const json::Value& v, Account& r, Source) { return storage::read_opt_text(v, r.email); }},
    {"avatarUrl", false,
     [](const json::Value& v, Account& r, Source) {
       return storage::read_opt_text(v, r.avatar_url);
     }},
}};

// A preset lacking one of these keys, or holding null there, is refused, and the settings with it.
// An empty string passes, because read_text checks the type alone.
constexpr std::array<Field<IdentityPreset>, 3> kIdentityFields{{
    {"label", true,
     [](const json::Value& v, IdentityPreset& r, Source) {
       return storage::read_text(v, r.label);
     }},
    {"name", true,
     [](const json::Value& v, IdentityPreset& r, Source) { return storage::read_text(v, r.name); }},
    {"email", true,
     [](const json::Value& v, IdentityPreset& r, Source) {
       return storage::read_text(v, r.email);
     }},
}};

// "provider" is taken as free text; its value is not compared with known names here.
constexpr std::array<Field<CustomHost>, 6> kCustomHostFields{{
    {"host", true,
     [](const json::Value& v, CustomHost& r, Source) { return storage::read_text(v, r.host); }},
    {"provider", true,
     [](const json::Value& v, CustomHost& r, Source) { return storage::read_text(v, r.provider); }},
    {"apiBaseUrl", false,
     [](const json::Value& v, CustomHost& r, Source) {
       return storage::read_opt_text(v, r.api_base_url);
     }},
    {"trustedApiHost", false,
     [](const json::Value& v, CustomHost& r, Source) {
       return storage::read_opt_text(v, r.trusted_api_host);
     }},
    {"caCertPath", false,
     [](const json::Value& v, CustomHost& r, Source) {
       return storage::read_opt_text(v, r.ca_cert_path);
     }},
    {"acceptInvalidCerts", false,
     [](const json::Value& v, CustomHost& r, Source) {
       // Three states survive a round trip: true, false, and unset, which is written as null.
       return storage::read_opt_bool(v, r.accept_invalid_certs);
     }},
}};

// Every settings key may be missing (it keeps its default); an explicit null is read by the
// field's own type, so a null interval stays null while a null boolean or list is refused.
constexpr std::array<Field<Settings>, 11> kSettingsFields{{
    {"defaultCloneDir", false,
     [](const json::Value& v, Settings& r, Source) {
       return storage::read_opt_text(v, r.default_clone_dir);
     }},
    {"diffFontSize", false,
     [](const json::Value& v, Settings& r, Source) {
       // Missing and null give the same result here, since the member has no default value; for
       // the fetch interval below they differ.
       return storage::read_opt_u32(v, r.diff_font_size);
     }},
    {"autoOpenLast", false,
     [](const json::Value& v, Settings& r, Source) {
       // Missing keeps true, the member's default, while false must be written out to be
       // remembered.
       return storage::read_bool(v, r.auto_open_last);
     }},
    {"autoFetch", false,
     [](const json::Value& v, Settings& r, Source) { return storage::read_bool(v, r.auto_fetch); }},
    {"autoFetchIntervalMinutes", false,
     [](const json::Value& v, Settings& r, Source) {
       return storage::read_opt_u32(v, r.auto_fetch_interval_minutes);
     }},
    {"editor", false,
     [](const json::Value& v, Settings& r, Source) { return storage::read_opt_text(v, r.editor); }},
    {"advancedWorkingTree", false,
     [](const json::Value& v, Settings& r, Source) {
       return storage::read_bool(v, r.advanced_working_tree);
     }},
    {"autoCheckUpdates", false,
     [](const json::Value& v, Settings& r, Source) {
       return storage::read_bool(v, r.auto_check_updates);
     }},
    {"accounts", false,
     [](const json::Value& v, Settings& r, Source s) { return read_records(v, r.accounts, s); }},
    {"identities", false,
     [](const json::Value& v, Settings& r, Source s) { return read_records(v, r.identities, s); }},
    {"customHosts", false,
     [](const json::Value& v, Settings& r, Source s) {
       // The list fields are the ones here that use their source, because their elements are
       // records with keys of their own.
       return read_records(v, r.custom_hosts, s);
     }},
}};

}  // namespace

std::expected<Account, ReadError> read_json(const json::Value& v, Source source,
                                            std::type_identity<Account>) {
  return storage::read_record<Account>(v, "struct Account", kAccountFields, source);
}

std::expected<IdentityPreset, ReadError> read_json(const json::Value& v, Source source,
                                                   std::type_identity<IdentityPreset>) {
  return storage::read_record<IdentityPreset>(v, "struct IdentityPreset", kIdentityFields, source);
}

std::expected<CustomHost, ReadError> read_json(const json::Value& v, Source source,
                                               std::type_identity<CustomHost>) {
  return storage::read_record<CustomHost>(v, "struct CustomHost", kCustomHostFields, source);
}

std::expected<Settings, ReadError> read_json(const json::Value& v, Source source,
                                             std::type_identity<Settings>) {
  // No key is required, so an empty object reads as a full set of defaults, with fetching on and
  // an interval of 3.
  return storage::read_record<Settings>(v, "struct Settings", kSettingsFields, source);
}

TextResult<Settings> read_settings(const json::Value& v) {
  // Read as an IPC argument: a key given twice keeps its last value, and the error text carries no
  // line or column. The API addresses are not checked at this point; save does that.
  return storage::read_page_record<Settings>(v);
}

std::optional<std::filesystem::path> store_path(const std::filesystem::path& config_dir) {
  return storage::config_file(config_dir, "settings.json");
}

TextResult<Settings> load_result(const std::filesystem::path& config_dir) {
  auto path = store_path(config_dir);
  // An unknown folder yields the defaults and no error, although save refuses to write in the same
  // situation.
  if (!path) return Settings{};
  return storage::load_json_with_backup<Settings>(*path);
}

Settings load(const std::filesystem::path& config_dir) {
  auto path = store_path(config_dir);
  if (!path) return Settings{};
  // The caller cannot tell whether it got the file's settings or the defaults after a failed load,
  // so code that must know the difference needs load_result.
  return storage::load_or_default<Settings>(*path);
}

TextResult<void> save(const std::filesystem::path& config_dir, const Settings& settings) {
  // Runs before the path is worked out and before anything is written: the first bad address ends
  // the save and leaves the existing file as it was. It is also reported ahead of an unknown
  // folder.
  for (const auto& h : settings.custom_hosts) {
    // An unset address has nothing to check; an empty string counts as set and goes to the
    // validator.
    if (!h.api_base_url) continue;
    // Only success or failure is used. The normalized address is dropped and the file keeps the
    // text as given, so code that loads the settings cannot count on the normalized form.
    auto checked =
        hosting::validate_and_normalize_api_url(*h.api_base_url, h.host, h.trusted_api_host);
    if (!checked) return std::unexpected(checked.error());
  }
  auto path = store_path(config_dir);
  if (!path) return std::unexpected("unable to determine app config directory");
  return storage::atomic_save(*path, settings);
}

}  // namespace tessork::app::settings
