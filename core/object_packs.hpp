// Objects of any type read straight from a repository's pack files, deltas resolved, by
// several threads at once: libgit2 1.5 reads every pack behind one process-wide lock, and a
// history of one path reads a tree of nearly every commit.
#pragma once

#include <git2.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pack_index.hpp"

namespace tessork::core::object_packs {

/// What one thread keeps between its readings: its inflate stream and the delta bases it
/// resolved last (consecutive versions of a tree share their bases).
class Scratch {
 public:
  /// Keeps up to `slots` resolved bases (a power of two) within `most_bytes`: trees and
  /// blobs want many large ones, commits a few small ones.
  explicit Scratch(std::size_t slots = 4096, std::size_t most_bytes = std::size_t(16) << 20);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

 private:
  friend class Packs;
  friend bool read_entry_prefix(pack_index::Bytes&, std::uint64_t, std::uint64_t, std::uint64_t,
                                int&, std::uint64_t&, std::string&, Scratch&,
                                const std::function<bool(std::uint64_t, std::string_view)>*, bool*);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The object whose entry starts at `offset` in `pack`, deltas resolved within that pack:
/// its type number (pack_index::kPackCommit … kPackTag) into `type` and its content into
/// `out`. Not hashed: every stream's zlib checksum and every size the entries state are
/// checked, and anything off (a base in another pack included) gives false, for the caller
/// to ask the object database.
bool read_entry(const pack_index::MappedPack& pack, std::uint64_t offset, int& type,
                std::string& out, Scratch& scratch);
/// The same with the pack's bytes taken from `bytes` (read from the file or mapped).
bool read_entry(pack_index::Bytes& bytes, std::uint64_t offset, int& type, std::string& out,
                Scratch& scratch);

/// The first `want` bytes of the object whose entry starts at `offset` (all of it when it is no
/// longer; at least `least` of them when the scratch holds that many of the object itself)
/// into `out`, and its whole size into `size`: as read_entry, but only as much of each
/// delta's base is made as the part needs, and a stream is inflated only as far as it is
/// wanted (zlib checks the checksum of a stream read to its end; a part's is not checked).
/// The instructions of a delta (as a pack stores it, inflated), one at a time, each checked
/// against the sizes the delta states.
class DeltaReader {
 public:
  explicit DeltaReader(std::string_view delta);
  /// False when the delta's sizes cannot be read.
  bool ok() const { return ok_; }
  std::uint64_t base_size() const { return base_size_; }
  std::uint64_t result_size() const { return result_size_; }
  /// One instruction: `size` bytes of the result from `out` on, copied from the base at
  /// `from`, or (`from` UINT64_MAX) given by the delta itself at `bytes`.
  struct Op {
    std::uint64_t out = 0, size = 0, from = 0;
    const char* bytes = nullptr;
  };
  /// The next instruction; false at the end or at one that is off (then ok() turns false).
  bool next(Op& op);

 private:
  const unsigned char* at_;
  const unsigned char* end_;
  std::uint64_t base_size_ = 0, result_size_ = 0, made_ = 0;
  bool ok_ = false;
};

/// With `settled_by_base`, asked (when the object is stored as a delta and a part of it is
/// wanted) with its delta's base's offset and the delta itself, inflated: when it answers
/// true, nothing more is read and `settled` is set.
using SettledByBase = std::function<bool(std::uint64_t base_offset, std::string_view delta)>;
bool read_entry_prefix(pack_index::Bytes& bytes, std::uint64_t offset, std::uint64_t want,
                       std::uint64_t least, int& type, std::uint64_t& size, std::string& out,
                       Scratch& scratch, const SettledByBase* settled_by_base = nullptr,
                       bool* settled = nullptr);

/// `size` bytes inflated from the zlib stream that starts at offset `data` of the pack of
/// `bytes`, into `out`, with `z` (initialised by the caller, reset here); false unless the
/// stream ends exactly there with its checksum right.
bool inflate_entry(z_stream& z, pack_index::Bytes& bytes, std::uint64_t data, std::uint64_t size,
                   std::string& out);

/// The first `want` bytes of the `size` that the stream at `data` inflates to, into `out`: all
/// of them through inflate_entry when `want` reaches `size`; otherwise false only when the
/// stream ends or fails before it gives them.
bool inflate_prefix(z_stream& z, pack_index::Bytes& bytes, std::uint64_t data, std::uint64_t size,
                    std::uint64_t want, std::string& out);

/// The packs of one objects folder, mapped read-only for as long as this value lives (git
/// never rewrites a pack: it writes new ones and removes old ones, whose bytes stay valid);
/// the mappings are shared with the process's other readers of the same packs. The pages
/// read through it are given back when it goes.
class Packs {
 public:
  /// Maps the version-2 packs of `objects_dir`; with none readable the set is empty.
  static Packs open(const std::string& objects_dir);
  /// The packs of several objects folders (a repository's own and those it borrows from),
  /// looked through in that order.
  static Packs open(const std::vector<std::string>& objects_dirs);

  Packs() = default;
  Packs(Packs&&) noexcept;
  Packs& operator=(Packs&&) noexcept;
  Packs(const Packs&) = delete;
  Packs& operator=(const Packs&) = delete;
  ~Packs();

  /// The content of object `id` into `out` when a pack holds it and it has type `type`;
  /// false when no pack holds it or anything about its entry is off (the caller then asks
  /// the object database). Not hashed: the bytes are what the pack says. Safe to call from
  /// several threads at once, each with its own scratch.
  bool read(const git_oid& id, git_object_t type, std::string& out, Scratch& scratch) const;
  /// The first `want` bytes of object `id` as read gives all of it (all of it when it is no
  /// longer), with `whole` set when `out` holds all of it.
  bool read_prefix(const git_oid& id, git_object_t type, std::size_t want, std::string& out,
                   bool& whole, Scratch& scratch) const;

  /// Where an object's entry stands in the packs: what a reader keeps what it learnt of an
  /// object by, to know it again as the base of another object's delta.
  struct Place {
    std::uint32_t pack = 0;  ///< among the packs of this value
    std::uint64_t offset = 0;
    bool operator==(const Place&) const = default;
  };
  /// The place of object `id`; absent when no pack holds it.
  std::optional<Place> place(const git_oid& id) const;
  /// Answers, for an object stored as a delta, whether what its reader wants of it follows
  /// from what it knows of the delta's base (at the place given) and the delta (inflated).
  using SettledByBase = std::function<bool(const Place& base, std::string_view delta)>;
  /// read_prefix of the object at `place`, or fewer of its first bytes, but at least `least`
  /// of them (at most `want`), when the scratch holds those already; when `settled_by_base`
  /// answers true, nothing is read and `settled` is set.
  bool read_prefix(const Place& place, git_object_t type, std::size_t want, std::size_t least,
                   std::string& out, bool& whole, Scratch& scratch,
                   const SettledByBase& settled_by_base, bool& settled) const;

  /// The most leading hexadecimal digits `id` shares with another object of the packs.
  std::size_t shared_digits(const git_oid& id) const;

  /// Gives back the pages read so far (they stay in the kernel's page cache and a later
  /// read maps them in again). Safe while other threads read.
  void release_pages() const;

 private:
  using Pack = pack_index::MappedPack;
  bool find(const git_oid& id, std::size_t& pack, std::uint64_t& offset) const;
  std::vector<pack_index::SharedPack> packs_;
};

}  // namespace tessork::core::object_packs
