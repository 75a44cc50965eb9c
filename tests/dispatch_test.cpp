/*
 * Sends named commands with JSON payloads to a TestApp and compares the whole Answer, a success
 * flag plus a text, so the exact wording is under test too. The Dispatch tests end in an error
 * before a program is started: first the name has to match, then the arguments have to parse. The
 * ExternalCommands tests go further and launch a script written by recording_editor. Its output is
 * picked up through wait_for_file, because the answer may arrive before the script has written
 * anything.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fixture.hpp"
#include "ipc_fixture.hpp"

using tessork::test::Answer;
using tessork::test::TempDir;
using tessork::test::TestApp;

// The names are near misses: other case, a trailing blank, one letter short, one letter long. The
// empty name is echoed like the others, which leaves two blanks in "Command  not found".
TEST(Dispatch, NamesMatchExactly) {
  TestApp app;
  for (const char* name : {"Open_in_editor", "open_in_editor ", "open_in_edito", "open_in_editors",
                           "", "abc", "abcde", "an_unknown_command_name_xx"})
    EXPECT_EQ(app.call(name), (Answer{false, std::string("Command ") + name + " not found"}))
        << name;
}

// Payloads that are no JSON object, such as [1] or plain text, give the same answer as {}. The
// path is judged before the editor: {"editor":3} reports the missing path, and the wrong editor
// type shows up once a valid path is there.
TEST(Dispatch, ArgumentErrorsNameTheKeyAndTheCommand) {
  TestApp app;
  const std::string frame = "invalid args `path` for command `open_in_editor`: ";
  struct Case {
    std::string payload;
    std::string error;
  } cases[] = {
      {"{}", frame + "command open_in_editor missing required key path"},
      {"[1]", frame + "command open_in_editor missing required key path"},
      {"not json", frame + "command open_in_editor missing required key path"},
      {R"({"path":null})", frame + "invalid type: null, expected a string"},
      {R"({"path":5})", frame + "invalid type: integer `5`, expected a string"},
      {R"({"path":1.5})", frame + "invalid type: floating point `1.5`, expected a string"},
      {R"({"path":[]})", frame + "invalid type: sequence, expected a string"},
      {R"({"editor":3})", frame + "command open_in_editor missing required key path"},
      {R"({"path":"/x","editor":3})",
       "invalid args `editor` for command `open_in_editor`: invalid type: integer `3`, expected a "
       "string"},
      {R"({"path":"/x","editor":{"a":1}})",
       "invalid args `editor` for command `open_in_editor`: invalid type: map, expected a string"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app.call("open_in_editor", c.payload), (Answer{false, c.error})) << c.payload;
}

namespace {

/// A stand-in editor that records its arguments, one per line.
std::string recording_editor(const TempDir& dir) {
  // The script writes to "$0.out", so the output follows the name it is started under. After a
  // rename to "x y" the arguments land in "x y.out".
  const std::string script = dir.str() + "/record-args";
  // The temporary stream closes at the end of this statement. The script must not be open for
  // writing when it is executed, or the system may refuse to start it.
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$0.out\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

// Tries 200 times with 25 ms between, about 5 seconds in all. A missing file and an empty one both
// count as not ready, since the shell creates the output file before the first echo fills it. On
// timeout the empty result makes the caller's comparison fail instead of hanging.
std::string wait_for_file(const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!all.empty()) return all;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return "";
}

}  // namespace

// The editor value is one program name, used exactly as given: a name with a blank in it is
// that program, and "touch FILE" is no program at all (nothing runs, FILE is not made).
TEST(ExternalCommands, EditorIsOneProgramNameAndGetsAnAbsolutePath) {
  TestApp app;
  TempDir dir;
  const std::string editor = recording_editor(dir);
  const std::string spaced = dir.str() + "/record args --wait";
  std::filesystem::rename(editor, spaced);
  // A directory name with a leading dash could be taken for an option if it were passed on its
  // own. The expected output is the absolute path with the "/./" removed.
  std::filesystem::create_directories(dir.path() / "-repo");
  const std::string payload =
      R"({"path":")" + dir.str() + R"(/./-repo","editor":")" + spaced + R"("})";
  EXPECT_EQ(app.call("open_in_editor", payload), (Answer{true, "null"}));
  EXPECT_EQ(wait_for_file(spaced + ".out"), dir.str() + "/-repo\n");

  const std::string victim = dir.str() + "/made-by-touch";
  // Split at the blank, this would run touch and create the file. Taken whole, it names no
  // existing program, hence os error 2.
  const std::string touch = "touch " + victim;
  EXPECT_EQ(
      app.call("open_in_editor", R"({"path":")" + dir.str() + R"(","editor":")" + touch + R"("})"),
      (Answer{false, "Failed to launch " + touch + ": No such file or directory (os error 2)"}));
  EXPECT_FALSE(std::filesystem::exists(victim));
}

TEST(ExternalCommands, StartFailuresAreReported) {
  TestApp app;
  const std::string missing = R"("/nonexistent/tessork/editor")";
  EXPECT_EQ(
      app.call("open_in_editor", R"({"path":"/tmp","editor":)" + missing + "}"),
      (Answer{
          false,
          "Failed to launch /nonexistent/tessork/editor: No such file or directory (os error 2)"}));
  EXPECT_EQ(app.call("open_in_terminal", R"({"path":"/nonexistent/tessork/dir"})"),
            (Answer{false, "Failed to open terminal: No such file or directory (os error 2)"}));
}
