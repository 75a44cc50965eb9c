/*
 * Checks that an index file stays recognised as the program's own until something else writes it.
 * note_write records the file as it stands and unchanged_since_own_write compares against that
 * record, so each check needs a note before it. Adding and removing a second link must keep the
 * answer true, while a git add or a rewrite in place must make it false.
 */
#include "state/own_index.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace fs = std::filesystem;
namespace own_index = tessork::app::own_index;
using tessork::test::TempRepo;

TEST(OwnIndex, ASecondNameMadeAndRemovedKeepsTheOwnWriteAnotherWriteEndsIt) {
  // A status reads the index through a second name it links and unlinks at once, which moves
  // the file's change time and nothing else: the index is still the one the program wrote.
  TempRepo repo;
  repo.commit("one", "a.txt", "a\n");
  repo.write("a.txt", "a changed\n");
  repo.git({"add", "a.txt"});
  const fs::path index = repo.path() / ".git" / "index";
  own_index::note_write(index);
  ASSERT_TRUE(own_index::unchanged_since_own_write(index));

  const fs::path second = repo.path() / ".git" / "index.second.lock";
  ASSERT_EQ(::link(index.c_str(), second.c_str()), 0);
  EXPECT_TRUE(own_index::unchanged_since_own_write(index));
  ASSERT_EQ(::unlink(second.c_str()), 0);
  EXPECT_TRUE(own_index::unchanged_since_own_write(index));

  struct Case {
    const char* what;
    std::function<void()> write;
  };
  const std::vector<Case> writes = {
      {"git writes a new index by a rename",
       [&] {
         repo.write("a.txt", "a again\n");
         repo.git({"add", "a.txt"});
       }},
      {"the same file rewritten in place with new content, its times put back",
       [&] {
         const auto modified = fs::last_write_time(index);
         std::string bytes;
         {
           std::ifstream in(index, std::ios::binary);
           bytes.assign(std::istreambuf_iterator<char>(in), {});
         }
         // Flipping bits with a non-zero mask surely changes the byte while the length stays the
         // same.
         bytes[bytes.size() - 1] ^= 0x5a;
         // `in` keeps the open from truncating, so the same file is overwritten at its old size.
         std::ofstream(index, std::ios::binary | std::ios::in) << bytes;
         fs::last_write_time(index, modified);
       }},
  };
  for (const Case& c : writes) {
    SCOPED_TRACE(c.what);
    // A fresh note for each case, as the previous case's write has ended the last one.
    own_index::note_write(index);
    ASSERT_TRUE(own_index::unchanged_since_own_write(index));
    c.write();
    EXPECT_FALSE(own_index::unchanged_since_own_write(index));
  }
}
