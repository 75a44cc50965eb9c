// The parts of the shell that need no window: the embedded page, its policy, the facility
// allow-list and the event scripts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/rendering.hpp"
#include "shell/scheme.hpp"
#include "shell/session_bus.hpp"
#include "shell/shell_context.hpp"
#include "shell/shell_facility.hpp"

namespace tessork::app {
namespace {

// Checks the shell's rules that are plain functions, by giving them tables of inputs and comparing
// the results, with no window or page started. The asset tests take a path through assets::serve
// and read status, body and headers from the response, with a small lookup for the headers. The
// facility tests go through facility::parse_call, which yields either a checked call or a refusal
// text; none of the parsed calls is run. The tests share no fixture and need no order, but the
// last drawing test works on the process environment and so sets up the variables it depends on.
std::string header(const assets::Response& r, const std::string& name) {
  // Names are compared with their exact case and the first match wins. An absent header gives an
  // empty string, which the tests below use to tell that no policy was sent.
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return {};
}

TEST(ShellScheme, DarkThemeNames) {
  // The word counts in either case, but as a part set off by '-' or ':', at the end or in the
  // middle: Yaru-Dark is dark, while Darkly is not.
  const std::pair<const char*, bool> cases[] = {
      {"Adwaita-dark", true}, {"Adwaita:dark", true},   {"Materia-dark-compact", true},
      {"Yaru-Dark", true},    {"Adwaita", false},       {"HighContrast", false},
      {"Darkly", false},      {"Adwaita:light", false}, {"", false},
  };
  for (auto [name, dark] : cases) EXPECT_EQ(shell::dark_theme_name(name), dark) << name;
}

TEST(ShellAssets, PageDocumentIsServedWithPolicyAndType) {
  // A query or fragment takes no part in the lookup, so "/index.html?x=1" and "/#frag" both give
  // the page.
  for (const char* path : {"/", "/index.html", "/index.html?x=1", "/#frag"}) {
    const auto r = assets::serve(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(header(r, "Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_EQ(header(r, "Content-Security-Policy"), assets::content_security_policy()) << path;
    EXPECT_NE(r.body.find("<div id=\"app\">"), std::string::npos) << path;
  }
}

TEST(ShellAssets, EveryFileDecompressesAndScriptsAreHashedIntoThePolicy) {
  // With an empty table the loop below would pass without checking anything.
  ASSERT_FALSE(assets::files().empty());
  const std::string policy = assets::content_security_policy();
  int scripts = 0;
  for (const auto& f : assets::files()) {
    const auto body = assets::contents(f);
    // Stops the test here, since the next line dereferences the body.
    ASSERT_TRUE(body) << f.path;
    // The size in the table is that of the decompressed content.
    EXPECT_EQ(body->size(), f.size) << f.path;
    const auto r = assets::serve(f.path);
    EXPECT_EQ(r.status, 200) << f.path;
    EXPECT_EQ(header(r, "Content-Type"), assets::mime_type(f.path)) << f.path;
    if (f.path.ends_with(".js")) ++scripts;
    // Only HTML pages carry the policy.
    EXPECT_EQ(header(r, "Content-Security-Policy").empty(), !f.path.ends_with(".html")) << f.path;
  }
  // Without a script the count comparison that follows would hold trivially.
  EXPECT_GT(scripts, 0);
  // A lower bound: the list may hold more hashes than there are .js files.
  EXPECT_GE(assets::script_hashes().size(), static_cast<std::size_t>(scripts));
  for (const auto h : assets::script_hashes()) {
    // A SHA-256 digest has 32 bytes, which base64 writes as 44 characters with one '=' of padding.
    // The single quotes belong to the policy's syntax for a hash source.
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='")) << h;
    EXPECT_NE(policy.find(h), std::string::npos) << h;
  }
  // The hashes go into script-src and nowhere else.
  EXPECT_TRUE(policy.starts_with("default-src 'self'; script-src 'self' 'sha256-"));
  // Matched as one run from the semicolon before style-src, so a hash added there would fail.
  // Browsers ignore 'unsafe-inline' in a directive that also has a hash, and inline styles would
  // then stop working.
  EXPECT_NE(
      policy.find("; style-src 'self' 'unsafe-inline'; img-src 'self' asset: https: data: blob:; "
                  "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost;"),
      std::string::npos);
  // Pins the length of the fixed policy text, so an edit that makes it longer or shorter has to be
  // made here too.
  EXPECT_EQ(assets::kBasePolicy.size(), 183u);
}

TEST(ShellAssets, UnknownPathsAreNotFound) {
  // Paths are matched as they stand: no case folding, no resolving of "..", no merging of doubled
  // slashes and no match on a part of a name.
  for (const char* path :
       {"/missing.js", "/index.htm", "/../index.html", "//index.html", "/INDEX.HTML"}) {
    const auto r = assets::serve(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_TRUE(header(r, "Content-Security-Policy").empty()) << path;
  }
}

TEST(ShellAssets, MimeTypes) {
  // The type follows the extension of the last path component: in "/dir.js/file" the dot belongs
  // to a folder, so the file gets the fallback type, as a name without an extension does.
  const std::pair<const char*, const char*> cases[] = {
      {"/a.js", "text/javascript; charset=utf-8"},
      {"/a.css", "text/css; charset=utf-8"},
      {"/x/y.svg", "image/svg+xml"},
      {"/favicon.png", "image/png"},
      {"/a.woff2", "font/woff2"},
      {"/a.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(assets::mime_type(path), type) << path;
}

TEST(ShellContext, DescribesTheApplicationAndItsWindow) {
  const auto c = shell::build_app_context();
  EXPECT_EQ(c.product_name, "Tessork");
  EXPECT_EQ(c.version, "0.2.0");
  EXPECT_EQ(c.identifier, "com.tessork.app");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Tessork");
  EXPECT_EQ(c.window.width, 1200);
  EXPECT_EQ(c.window.height, 800);
  EXPECT_FALSE(c.window.native_drag_and_drop);
  // The context and the served page must give the same policy text, so both are held against the
  // one function.
  EXPECT_EQ(c.content_security_policy, assets::content_security_policy());
}

TEST(ShellFacility, OnlyListedNamesAreAllowed) {
  // Besides unlisted names, the empty name, another case and a trailing space are refused: names
  // are compared exactly.
  for (const char* name : {"close_window", "set_size", "eval", "", "APP_VERSION", "app_version "}) {
    auto call = facility::parse_call(name, "{}");
    ASSERT_FALSE(call) << name;
    // The arguments here are a valid empty object, so the refusal comes from the name alone, with
    // the full text of not_allowed.
    EXPECT_EQ(call.error(), facility::not_allowed(name));
  }
  for (const auto name : facility::allowed_names()) EXPECT_TRUE(facility::is_allowed(name)) << name;
}

TEST(ShellFacility, OpenerTakesOnlyWebMailAndPhoneUrls) {
  // The scheme is compared without regard to case, and a web URL needs something after "//". A
  // line break refuses a URL even when its scheme is allowed.
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/x", true},
      {"HTTP://example.com", true},
      {"mailto:a@b.c", true},
      {"tel:+123", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"tessork://localhost/", false},
      {"https:", false},
      {"http://", false},
      {"no-scheme", false},
      {"https://a.b/\nX", false},
      {"smb://host/share", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(facility::url_allowed(url), ok) << url;
}

// One call and its expected outcome. For an accepted call error_part stays empty and is not looked
// at.
struct ParseCase {
  const char* name;
  const char* args;
  bool ok;
  const char* error_part;  // part of the refusal text
};

TEST(ShellFacility, ArgumentsAreCheckedBeforeAnythingRuns) {
  // The refusals differ by cause: a zoom factor of 0.01 has the right type but is out of range,
  // while -1 and "2" are refused for their type. Empty argument text is accepted for app_version,
  // which needs none, but an array is not.
  const ParseCase cases[] = {
      {"set_title", R"({"title":"Repo — main"})", true, ""},
      {"set_title", R"({})", false, "missing field `title`"},
      {"set_title", R"({"title":5})", false, "invalid type"},
      {"set_zoom", R"({"factor":1.25})", true, ""},
      {"set_zoom", R"({"factor":2})", true, ""},
      {"set_zoom", R"({"factor":0.01})", false, "zoom factor"},
      {"set_zoom", R"({"factor":-1})", false, "invalid type"},
      {"set_zoom", R"({"factor":"2"})", false, "invalid type"},
      {"open_url", R"({"url":"https://example.com"})", true, ""},
      {"open_url", R"({"url":"file:///etc/passwd"})", false, "is not allowed"},
      {"open_path", R"({"path":"/tmp/x"})", true, ""},
      {"open_path", R"({"path":"relative/x"})", false, "not an absolute path"},
      {"reveal_item", R"({"path":""})", false, "not an absolute path"},
      {"dialog_open", R"({"directory":true,"title":"Open"})", true, ""},
      {"dialog_open", R"({"filters":[{"name":"Patch","extensions":["patch",".diff"]}]})", true, ""},
      {"dialog_open", R"({"filters":[{"name":"All","extensions":["*"]}]})", false,
       "file extension"},
      {"dialog_open", R"({"directory":"yes"})", false, "invalid type"},
      {"dialog_save", R"({"defaultPath":"/tmp/a.patch"})", true, ""},
      {"dialog_message", R"({"message":"Sure?","buttons":"yes-no","kind":"warning"})", true, ""},
      {"dialog_message", R"({"message":"x","kind":"fatal"})", false, "invalid value"},
      {"dialog_message", R"({})", false, "missing field `message`"},
      {"app_version", "", true, ""},
      {"app_version", "[1]", false, "invalid type"},
      {"set_title", "{bad", false, "invalid args for shell facility set_title"},
  };
  for (const auto& c : cases) {
    auto call = facility::parse_call(c.name, c.args);
    // The message reads error() just for a refused call, as an accepted one holds no error.
    EXPECT_EQ(call.has_value(), c.ok)
        << c.name << " " << c.args << " " << (call ? "" : call.error());
    // A call refused against expectation has already been reported above, so its text is not
    // compared.
    if (!call && !c.ok) {
      EXPECT_NE(call.error().find(c.error_part), std::string::npos) << call.error();
    }
  }
  auto open = facility::parse_call(
      "dialog_open", R"({"filters":[{"name":"Patch","extensions":["patch",".diff"]}]})");
  // The checks below read through the call and its first filter, so the test stops if either is
  // absent.
  ASSERT_TRUE(open);
  ASSERT_EQ(open->open.filters.size(), 1u);
  // The leading dot is dropped: ".diff" arrives as "diff".
  EXPECT_EQ(open->open.filters[0].extensions, (std::vector<std::string>{"patch", "diff"}));
}

TEST(ShellFacility, PickedPathsAsThePageReceivesThem) {
  // The second argument chooses between a single string and an array. With nothing picked the
  // answer is null in both forms, not an empty array.
  EXPECT_EQ(facility::picked_json({}, false), "null");
  EXPECT_EQ(facility::picked_json({}, true), "null");
  EXPECT_EQ(facility::picked_json({"/a b"}, false), R"("/a b")");
  EXPECT_EQ(facility::picked_json({"/a", "/b"}, true), R"(["/a","/b"])");
  EXPECT_EQ(facility::app_version_json(),
            R"({"name":"Tessork","version":"0.2.0","identifier":"com.tessork.app"})");
}

TEST(ShellEvents, EventScriptCarriesTheEventOnlyInsideOneStringLiteral) {
  const std::string prefix =
      "window.dispatchEvent(new CustomEvent(\"tessork:event\",{detail:JSON.parse(\"";
  const std::string suffix = "\")}));";
  // The second payload holds the text that would close the literal and the call if it went in
  // unescaped. The third holds U+2028 and U+2029 as UTF-8 bytes; its literal is split after them
  // because a C++ hex escape would take the following b or c as another digit.
  const std::string payloads[] = {
      R"("zoom-in")",
      R"({"path":"/r","op":"fetch","line":"\"); alert(1); (\""})",
      "{\"line\":\"a\xE2\x80\xA8"
      "b\xE2\x80\xA9"
      "c</script>\"}",
  };
  for (const auto& p : payloads) {
    const std::string s = shell::event_script("op-progress", p);
    ASSERT_TRUE(s.starts_with(prefix)) << s;
    ASSERT_TRUE(s.ends_with(suffix)) << s;
    // Cutting off the known start and end leaves just what stands between the literal's outer
    // quotes.
    const std::string literal = s.substr(prefix.size(), s.size() - prefix.size() - suffix.size());
    // Inside the literal every quote is escaped, so nothing can end it early.
    for (std::size_t i = 0; i < literal.size(); ++i)
      if (literal[i] == '"') {
        EXPECT_EQ(literal[i - 1], '\\') << literal;
      }
    // JSON allows these two separators raw in a string, but older JavaScript engines take them as
    // line ends, which would break the literal.
    EXPECT_EQ(literal.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(literal.find("\xE2\x80\xA9"), std::string::npos);
  }
  // The separator is escaped, not dropped, so the page still receives it.
  EXPECT_NE(shell::event_script("m", "{\"l\":\"a\xE2\x80\xA8\"}").find("\\u2028"),
            std::string::npos);
}

TEST(SessionBus, OnlyAMissingOrEmptyAddressIsReplaced) {
  // An empty set means the given address is left as it is; a null given stands for a variable that
  // is not set.
  struct Case {
    const char* given;
    std::optional<std::string> set;
  };
  for (const Case& c :
       {Case{nullptr, shell::kNoSessionBus}, Case{"", shell::kNoSessionBus},
        Case{"unix:path=/run/user/0/bus", std::nullopt}, Case{"disabled:", std::nullopt}}) {
    EXPECT_EQ(shell::session_bus_override(c.given), c.set) << (c.given ? c.given : "(unset)");
  }
}

TEST(Drawing, TheGpuIsUsedOnlyWhereThereIsOneAndGlIsNotForcedToSoftware) {
  struct Case {
    bool render_node;
    const char* libgl_always_software;
    bool gpu;
  };
  // Without a render node the answer is no, whatever the variable says. With one, an unset or
  // empty variable, "0" and "false" leave the GPU in use, and "1", "true" and "yes" rule it out.
  for (const Case& c :
       {Case{true, nullptr, true}, Case{true, "0", true}, Case{true, "false", true},
        Case{true, "", true}, Case{true, "1", false}, Case{true, "true", false},
        Case{true, "yes", false}, Case{false, nullptr, false}, Case{false, "0", false}}) {
    EXPECT_EQ(shell::gpu_drawing(c.render_node, c.libgl_always_software), c.gpu)
        << c.render_node << " " << (c.libgl_always_software ? c.libgl_always_software : "(unset)");
  }
}

TEST(Drawing, WithoutAGpuTheCpuIsChosenAndTheUsersOwnSettingsStay) {
  // Forcing software GL makes the outcome the same on machines with and without a GPU.
  ASSERT_EQ(setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1), 0);
  // Stands for a value the user chose, which must survive the choice of drawing.
  ASSERT_EQ(setenv("GDK_GL", "always", 1), 0);
  // Cleared first, so that a value found below was set by choose_drawing and not inherited.
  ASSERT_EQ(unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), 0);
  EXPECT_TRUE(shell::choose_drawing());
  EXPECT_TRUE(shell::cpu_drawing());
  EXPECT_STREQ(std::getenv("GDK_GL"), "always");
  for (const auto& [name, value] : shell::cpu_drawing_environment()) {
    // This one keeps the user's value, checked above, and not the one in the list.
    if (name == "GDK_GL") continue;
    const char* set = std::getenv(std::string(name).c_str());
    // A null pointer must not become a string_view, so an unset variable is compared as a text of
    // its own.
    EXPECT_EQ(set ? std::string_view(set) : std::string_view("(unset)"), value) << name;
  }
  // The environment belongs to the whole process, so the two values set here are removed before
  // other tests run.
  unsetenv("GDK_GL");
  unsetenv("LIBGL_ALWAYS_SOFTWARE");
}

}  // namespace
}  // namespace tessork::app
