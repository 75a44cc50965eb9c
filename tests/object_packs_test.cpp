// What the reader of whole objects gives from a pack: the first bytes of an object (all that a
// walk reads of a tree or a commit) must be exactly those of the whole object, however it is
// stored and whatever the same scratch resolved before.
#include "core/object_packs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace tessork::test {
namespace {

namespace object_packs = core::object_packs;

struct Listed {
  git_oid id;
  git_object_t type;
  std::size_t size;
};

/// Every object of the repository's packs, with its type and size.
std::vector<Listed> objects_of(const TempRepo& repo) {
  const Run run = repo.git({"cat-file", "--batch-all-objects", "--batch-check"});
  std::vector<Listed> out;
  std::istringstream lines(run.out);
  std::string hex, type;
  std::size_t size = 0;
  while (lines >> hex >> type >> size) {
    Listed l{};
    EXPECT_EQ(git_oid_fromstr(&l.id, hex.c_str()), 0);
    l.type = git_object_string2type(type.c_str());
    l.size = size;
    out.push_back(l);
  }
  return out;
}

TEST(ObjectPacks, AnObjectsFirstBytesAreThoseOfTheWholeObject) {
  TempRepo repo;
  // A text of some thousands of lines and a folder of many files, changed a little at a time
  // at either end and in the middle, so that blobs and trees are stored in chains of deltas
  // whose copies reach all over their bases.
  std::string text;
  for (int k = 0; k < 2000; ++k) text += "line " + std::to_string(k) + "\n";
  for (int n = 0; n < 40; ++n) {
    const std::size_t at = std::size_t(n * 7919) % text.size();
    text.insert(at, "change " + std::to_string(n) + "\n");
    if (n % 3 == 0) text = "head " + std::to_string(n) + "\n" + text;
    repo.write("big.txt", text);
    for (int k = 0; k < 5; ++k)
      repo.write("dir/f" + std::to_string((n * 37 + k * 11) % 300) + ".txt", std::to_string(n));
    repo.commit("change " + std::to_string(n), "small.txt", std::to_string(n));
  }
  repo.git({"repack", "-q", "-a", "-d", "-f", "--depth=50", "--window=50"});
  const auto listed = objects_of(repo);
  ASSERT_GT(listed.size(), 100u);
  const auto packs = object_packs::Packs::open(repo.str() + "/.git/objects");

  struct Case {
    const char* name;
    std::size_t slots, most_bytes;
    bool newest_first;
  };
  const Case cases[] = {
      {"the default scratch", 4096, std::size_t(16) << 20, false},
      {"the default scratch, the other way", 4096, std::size_t(16) << 20, true},
      // Bases evicted all the time, so that chains are resolved from far down.
      {"a small scratch", 4, 32 << 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Listed> order = listed;
    if (c.newest_first) std::reverse(order.begin(), order.end());
    object_packs::Scratch scratch(c.slots, c.most_bytes);
    std::string whole, part;
    for (const Listed& l : order) {
      object_packs::Scratch fresh;
      ASSERT_TRUE(packs.read(l.id, l.type, whole, fresh));
      ASSERT_EQ(whole.size(), l.size);
      // Parts short, then longer, then all of it and more, with the same scratch, which then
      // holds parts of the bases of what follows.
      for (const std::size_t want : {std::size_t(0), std::size_t(1), std::size_t(100), l.size / 3,
                                     l.size - 1, l.size, l.size + 10, std::size_t(50)}) {
        bool all = false;
        ASSERT_TRUE(packs.read_prefix(l.id, l.type, want, part, all, scratch)) << want;
        EXPECT_EQ(part, whole.substr(0, std::min(want, l.size))) << want;
        EXPECT_EQ(all, want >= l.size) << want;
      }
      ASSERT_TRUE(packs.read(l.id, l.type, part, scratch));
      EXPECT_EQ(part, whole);
    }
  }
}

}  // namespace
}  // namespace tessork::test
