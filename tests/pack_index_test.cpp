// A pack index searched by reading its file (a page's few scattered commits) must find exactly
// what the search through its mapping finds, wherever the ids stand in their ranges.
#include "core/pack_index.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <vector>

#include "fixture.hpp"

namespace tessork::test {
namespace {

namespace fs = std::filesystem;
namespace pack_index = core::pack_index;
using Id = std::array<unsigned char, GIT_OID_RAWSZ>;

void put32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(char((v >> s) & 0xff));
}

/// A version-2 index of `ids` (sorted, distinct) at `offsets`, beside a pack file of
/// `pack_size` bytes that holds nothing but its header (the rest a hole): enough for the
/// index's search, which reads no entry.
void write_pack(const fs::path& dir, const std::vector<Id>& ids,
                const std::vector<std::uint64_t>& offsets, std::uint64_t pack_size) {
  fs::create_directories(dir / "pack");
  std::string idx = "\xfftOc";
  put32(idx, 2);
  std::uint32_t counts[256] = {};
  for (const Id& id : ids) ++counts[id[0]];
  std::uint32_t total = 0;
  for (std::uint32_t c : counts) put32(idx, total += c);
  for (const Id& id : ids) idx.append(reinterpret_cast<const char*>(id.data()), id.size());
  for (std::size_t k = 0; k < ids.size(); ++k) put32(idx, 0);  // CRCs, not read
  std::string large;
  for (const std::uint64_t offset : offsets) {
    if (offset < 0x80000000u) {
      put32(idx, std::uint32_t(offset));
      continue;
    }
    put32(idx, 0x80000000u | std::uint32_t(large.size() / 8));
    put32(large, std::uint32_t(offset >> 32));
    put32(large, std::uint32_t(offset));
  }
  idx += large + std::string(40, '\0');
  std::ofstream(dir / "pack/pack-test.idx", std::ios::binary) << idx;
  std::string head = "PACK";
  put32(head, 2);
  put32(head, std::uint32_t(ids.size()));
  std::ofstream(dir / "pack/pack-test.pack", std::ios::binary) << head;
  fs::resize_file(dir / "pack/pack-test.pack", pack_size);
}

git_oid oid_of(const Id& id) {
  git_oid out;
  std::memcpy(out.id, id.data(), id.size());
  return out;
}

TEST(PackIndex, SearchByReadingFindsWhatTheMappedSearchFinds) {
  struct Case {
    const char* name;
    std::size_t count;
    /// Makes id number k from random bytes.
    void (*shape)(Id& id, std::size_t k);
    bool large_offsets;
  };
  const Case cases[] = {
      // Ranges of over a thousand ids each: the read around the estimated place finds them.
      {"evenly spread", 300'000, [](Id&, std::size_t) {}, false},
      // A third of each range crowded at its start and a third at its end: estimates fall
      // hundreds of entries off either way, so the reads move on beside the first one.
      {"crowded", 300'000,
       [](Id& id, std::size_t k) {
         if (k % 3 < 2) id[1] = id[2] = k % 3 == 0 ? 0x00 : 0xff;
       },
       false},
      // Fewer ids per range than one read takes, half the ranges empty: each range is read
      // whole.
      {"sparse", 20'000, [](Id& id, std::size_t) { id[0] &= 0xf7; }, false},
      // Offsets from 2 GiB on come from the index's table of 64-bit offsets.
      {"large pack", 20'000, [](Id&, std::size_t) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(42);
    std::set<Id> made;
    while (made.size() < c.count) {
      Id id;
      for (auto& b : id) b = static_cast<unsigned char>(random());
      c.shape(id, made.size());
      made.insert(id);
    }
    const std::vector<Id> ids(made.begin(), made.end());
    const std::uint64_t pack_size = c.large_offsets ? (std::uint64_t(6) << 30) : (1u << 30);
    std::vector<std::uint64_t> offsets(ids.size());
    for (auto& offset : offsets) offset = 12 + random() % (pack_size - 64);
    TempDir dir;
    write_pack(dir.path(), ids, offsets, pack_size);
    const auto packs = pack_index::map_all(dir.str());
    ASSERT_EQ(packs.size(), 1u);
    const pack_index::MappedPack& pack = *packs[0];
    ASSERT_GE(pack.idx_fd, 0);  // else the search by reading is the mapped one

    std::size_t checked = 0;
    for (std::size_t k = 0; k < ids.size(); k += 7, ++checked) {
      const git_oid id = oid_of(ids[k]);
      ASSERT_EQ(pack_index::offset_in_by_reading(pack, id), offsets[k]) << k;
      ASSERT_EQ(pack_index::offset_in(pack, id), offsets[k]) << k;
    }
    EXPECT_GT(checked, 700u);
    // Ids the index lacks: beside present ones, at the ends of ranges, in empty ranges.
    std::vector<Id> absent;
    for (std::size_t k = 0; k < ids.size(); k += ids.size() / 500 + 1) {
      Id near = ids[k];
      near[19] ^= 1;
      absent.push_back(near);
    }
    for (int first = 0; first < 256; ++first) {
      Id low{}, high;
      high.fill(0xff);
      low[0] = high[0] = static_cast<unsigned char>(first);
      absent.push_back(low);
      absent.push_back(high);
    }
    for (const Id& id : absent) {
      if (made.count(id) != 0) continue;
      EXPECT_FALSE(pack_index::offset_in_by_reading(pack, oid_of(id)));
    }
  }
}

}  // namespace
}  // namespace tessork::test
