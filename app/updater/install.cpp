#include "updater/install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "updater/https.hpp"
#include "updater/minisign.hpp"
#include "updater/program_check.hpp"

namespace tessork::app::updater {

namespace fs = std::filesystem;
using core::text::cat;
using core::text::excerpt;
using Clock = std::chrono::steady_clock;

namespace {

/// The compressed executable is tens of megabytes; far more is not a release of this program.
constexpr std::uint64_t kMaxPayload = 512ull << 20;
constexpr std::uint64_t kMaxUnpacked = 1024ull << 20;

std::string not_installed(std::string_view why) {
  return cat("The update was not installed: ", why, ".");
}

std::string os_error() {
  return core::os_error_text(errno);
}

/// What every temporary file of an install beside `executable` is called, up to mkstemp's six
/// characters.
std::string temp_prefix(const fs::path& executable) {
  return cat(".", executable.filename().string(), ".update-");
}

bool is_temp_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

/// A temporary file beside the executable, locked while this install uses it (flock on a
/// read-only descriptor, which leaves the file executable): the next install or check of this
/// or another process removes it only when no lock is held, that is after a kill. Removed when
/// dropped unless it was put in place.
class TempFile {
 public:
  static TextResult<TempFile> create(const fs::path& executable) {
    const fs::path dir = executable.parent_path();
    for (int attempt = 0; attempt < 3; ++attempt) {
      TempFile t;
      t.path_ = (dir / (temp_prefix(executable) + "XXXXXX")).string();
      t.fd_ = mkostemp(t.path_.data(), O_CLOEXEC);
      if (t.fd_ < 0)
        return Fail(
            not_installed(cat("cannot write beside ", executable.string(), ": ", os_error())));
      t.lock_fd_ = open(t.path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (t.lock_fd_ < 0 || flock(t.lock_fd_, LOCK_EX) != 0)
        return Fail(not_installed(cat("cannot lock ", t.path_, ": ", os_error())));
      // Another process's clean-up may have taken the file between its creation and the lock.
      struct stat held {
      }, named{};
      if (fstat(t.lock_fd_, &held) == 0 && lstat(t.path_.c_str(), &named) == 0 &&
          held.st_ino == named.st_ino && held.st_dev == named.st_dev)
        return t;
      t.path_.clear();  // not ours any more: not to be removed
    }
    return Fail(not_installed(cat("cannot keep a temporary file beside ", executable.string())));
  }

  TempFile() = default;
  TempFile(TempFile&& o) noexcept { *this = std::move(o); }
  TempFile& operator=(TempFile&& o) noexcept {
    std::swap(path_, o.path_);
    std::swap(fd_, o.fd_);
    std::swap(lock_fd_, o.lock_fd_);
    return *this;
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
    if (lock_fd_ >= 0) close(lock_fd_);
  }

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  /// Closes the writing descriptor: a file open for writing cannot be run.
  bool close_for_writing() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

  /// After the rename: the file is the executable now.
  void placed() { path_.clear(); }

 private:
  std::string path_;
  int fd_ = -1;
  int lock_fd_ = -1;
};

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string seconds_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 1000 == 0) return cat(ms / 1000, ms == 1000 ? " second" : " seconds");
  return cat(ms / 1000, ".", (ms % 1000) / 100, " seconds");
}

std::string bytes_text(std::uint64_t n) {
  if (n >= 1024 && n % 1024 == 0) return cat(n / 1024, " KiB");
  return cat(n, " bytes");
}

struct Download {
  CURL* curl = nullptr;
  const ProgressSink* progress = nullptr;
  const InstallLimits* limits = nullptr;
  int fd = -1;
  Blake2b hash;
  std::uint64_t received = 0;
  long status = 0;
  bool started = false;
  bool refused = false;  ///< not a 200 answer
  bool too_large = false;
  bool write_failed = false;
  int write_errno = 0;
  std::string too_slow;  ///< why the limits ended it
  Clock::time_point begun = Clock::now();
  Clock::time_point deadline = begun;
  /// (when, how much had come in): enough to know what came in over the last window.
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples;

  void start() {
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0 && static_cast<std::uint64_t>(length) > kMaxPayload) too_large = true;
    set_deadline(length >= 0 ? static_cast<std::uint64_t>(length) : kMaxPayload);
    if (*progress)
      (*progress)({DownloadEvent::Kind::Started,
                   length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                               : std::nullopt});
  }

  void set_deadline(std::uint64_t size) {
    const auto rate = std::max<std::uint64_t>(limits->overall_rate, 1);
    deadline = begun + limits->grace + std::chrono::milliseconds(size * 1000 / rate);
  }

  /// Whether the download keeps to the limits; when not, `too_slow` says how it failed them.
  bool keeps_pace() {
    const auto now = Clock::now();
    if (now > deadline) {
      too_slow = cat(
          "it did not finish within ",
          seconds_text(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - begun)));
      return false;
    }
    samples.emplace_back(now, received);
    const auto window_start = now - limits->floor_window;
    // The newest sample at or before the window's start is where the window's count begins.
    while (samples.size() > 1 && samples[1].first <= window_start) samples.pop_front();
    if (now - begun >= limits->floor_window && samples.front().first <= window_start &&
        received - samples.front().second < limits->floor_bytes) {
      too_slow = cat("it brought in less than ", bytes_text(limits->floor_bytes), " in ",
                     seconds_text(limits->floor_window));
      return false;
    }
    return true;
  }
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  const std::size_t n = size * count;
  if (!d->started) {
    curl_easy_getinfo(d->curl, CURLINFO_RESPONSE_CODE, &d->status);
    if (d->status != 200) {
      d->refused = true;
      return 0;
    }
    d->start();
    if (d->too_large) return 0;
  }
  if (d->received + n > kMaxPayload) {
    d->too_large = true;
    return 0;
  }
  if (!write_all(d->fd, data, n)) {
    d->write_failed = true;
    d->write_errno = errno;
    return 0;
  }
  d->hash.update(std::string_view(data, n));
  d->received += n;
  if (*d->progress) (*d->progress)({DownloadEvent::Kind::Progress, n});
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Download*>(user)->keeps_pace() ? 0 : 1;
}

/// Downloads `url` into `file`, hashing it as it comes: the file's BLAKE2b-512.
TextResult<Digest> download(const Channel& channel, const std::string& url, const TempFile& file,
                            const ProgressSink& progress, const InstallLimits& limits) {
  char error[CURL_ERROR_SIZE] = {};
  CurlHandle h = https_handle(channel, url, error);
  if (!h) return Fail("The update download failed: cannot start the HTTP client.");
  Download d;
  d.curl = h.get();
  d.progress = &progress;
  d.limits = &limits;
  d.fd = file.fd();
  d.set_deadline(kMaxPayload);
  CURL* c = h.get();
  // Redirects are followed, to HTTPS only (release files often sit behind one); the signature,
  // not the server, is what makes the file trusted.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // The floor rate and the overall limit: a line that crawls ends with a reason, and the next
  // install can run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &d);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &d);
  const CURLcode rc = curl_easy_perform(c);
  if (d.too_large)
    return Fail("The update download failed: the file is too large; nothing was installed.");
  if (d.refused)
    return Fail(cat("The update download failed: the server answered HTTP ", d.status,
                    "; nothing was installed."));
  if (!d.too_slow.empty())
    return Fail(cat("The update download was too slow: ", d.too_slow, "; nothing was installed."));
  if (d.write_failed)
    return Fail(
        not_installed(cat("cannot write ", file.path(), ": ", core::os_error_text(d.write_errno))));
  const std::string_view why =
      error[0] ? std::string_view(error) : std::string_view(curl_easy_strerror(rc));
  if (rc == CURLE_PARTIAL_FILE)
    return Fail(cat("The update download was interrupted (", why, "); nothing was installed."));
  if (rc != CURLE_OK)
    return Fail(cat("The update download failed: ", why, "; nothing was installed."));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &d.status);
  if (d.status != 200)
    return Fail(cat("The update download failed: the server answered HTTP ", d.status,
                    "; nothing was installed."));
  if (!d.started) d.start();
  auto digest = d.hash.finish();
  if (!digest) return Fail(not_installed("cannot compute the file's BLAKE2b-512 digest"));
  if (progress) progress({DownloadEvent::Kind::Finished, std::nullopt});
  return *digest;
}

/// The file's signature, from the file on disk: the digest taken as it streamed in the
/// prehashed form; the legacy form signs the whole file, read through a mapping of it.
TextResult<void> verify_download(const PublicKey& key, const Signature& signature,
                                 const TempFile& file, const Digest& digest) {
  if (signature.prehashed) return verify_file(key, signature, {}, &digest);
  struct stat st {};
  if (fstat(file.fd(), &st) != 0) return Fail(cat("cannot read ", file.path(), ": ", os_error()));
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size == 0) return verify_file(key, signature, {}, nullptr);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
  if (map == MAP_FAILED) return Fail(cat("cannot read ", file.path(), ": ", os_error()));
  auto ok =
      verify_file(key, signature, std::string_view(static_cast<const char*>(map), size), nullptr);
  munmap(map, size);
  return ok;
}

/// Unpacks the gzip file `packed` into `out`, a piece at a time.
TextResult<void> gunzip(const TempFile& packed, const TempFile& out) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
    return Fail(not_installed("cannot start unpacking it"));
  std::vector<char> in(1 << 16), buf(1 << 16);
  std::uint64_t written = 0;
  off_t at = 0;
  int rc = Z_OK;
  std::string failure;
  while (rc != Z_STREAM_END && failure.empty()) {
    const ssize_t got = pread(packed.fd(), in.data(), in.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = cat("cannot read ", packed.path(), ": ", os_error());
      break;
    }
    if (got == 0) {
      rc = Z_DATA_ERROR;  // the stream ended early
      break;
    }
    at += got;
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(got);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_BUF_ERROR) {  // nothing more to give before more input
        rc = Z_OK;
        break;
      }
      if (rc != Z_OK && rc != Z_STREAM_END) break;
      const std::size_t n = buf.size() - z.avail_out;
      written += n;
      if (written > kMaxUnpacked) {
        failure = "it unpacks to more than any release of this program";
        break;
      }
      if (!write_all(out.fd(), buf.data(), n)) {
        failure = cat("cannot write ", out.path(), ": ", os_error());
        break;
      }
    } while (rc == Z_OK && (z.avail_in != 0 || z.avail_out == 0));
    if (rc != Z_OK && rc != Z_STREAM_END) break;
  }
  inflateEnd(&z);
  if (!failure.empty()) return Fail(not_installed(failure));
  if (rc != Z_STREAM_END) return Fail(not_installed("the signed file is not a whole gzip file"));
  return {};
}

/// The trusted comment the release maker writes: "tessork VERSION tessork-VERSION-linux-ARCH.gz".
/// Only a comment naming exactly the version offered lets the payload in: a correctly signed
/// older release offered under a newer number is a downgrade.
TextResult<void> comment_names(std::string_view comment, std::string_view version) {
  const std::string head = cat("tessork ", version, " ");
  const std::string file_start = cat("tessork-", version, "-linux-");
  const auto refused = [&] {
    return Fail(cat("its signed trusted comment \"", excerpt(comment),
                    "\" does not name the version offered, ", version));
  };
  if (version.empty() || !comment.starts_with(head)) return refused();
  const std::string_view file = comment.substr(head.size());
  if (!file.starts_with(file_start) || !file.ends_with(".gz")) return refused();
  const std::string_view arch = file.substr(file_start.size(), file.size() - file_start.size() - 3);
  if (arch.empty() || !std::ranges::all_of(arch, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      }))
    return refused();
  return {};
}

bool has_control_character(std::string_view s) {
  return std::ranges::any_of(s, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

/// Puts the checked file in place of the executable with the executable's mode, by one rename;
/// the folder is synced so that the rename lasts.
TextResult<void> replace_file(const fs::path& executable, TempFile& file) {
  if (rename(file.path().c_str(), executable.c_str()) != 0)
    return Fail(
        not_installed(cat("cannot put it in place of ", executable.string(), ": ", os_error())));
  file.placed();
  const int dfd = open(executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return {};
}

bool installed_by_package(const InstallTarget& target) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(target.executable, ec);
  if (ec) return false;
  const fs::path root = fs::weakly_canonical(target.package_root, ec);
  if (ec) return false;
  auto under = [&](const fs::path& folder) {
    const auto rel = real.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
  };
  return under(root) && !under(root / "local");
}

std::string use_package_manager(std::string_view why) {
  return cat(
      "Tessork cannot update itself here: ", why,
      ". Update it through the package manager instead (apt install ./tessork_<version>_amd64.deb "
      "with the new release's package).");
}

}  // namespace

std::string event_json(const DownloadEvent& event) {
  switch (event.kind) {
    case DownloadEvent::Kind::Started:
      return cat(R"({"event":"Started","data":{"contentLength":)",
                 event.length ? std::to_string(*event.length) : std::string("null"), "}}");
    case DownloadEvent::Kind::Progress:
      return cat(R"({"event":"Progress","data":{"chunkLength":)", event.length.value_or(0), "}}");
    case DownloadEvent::Kind::Finished:
      break;
  }
  return R"({"event":"Finished"})";
}

TextResult<void> can_replace(const InstallTarget& target) {
  struct stat st {};
  if (lstat(target.executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return Fail(cat("Tessork cannot update itself: its executable ",
                    excerpt(target.executable.string()), " is not a regular file."));
  if (installed_by_package(target))
    return Fail(use_package_manager(
        cat("it was installed by the package manager (", target.executable.string(), ")")));
  const fs::path dir = target.executable.parent_path();
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    return Fail(use_package_manager(cat("its folder ", dir.string(), " is not writable for you")));
  return {};
}

void remove_leftovers(const fs::path& executable) {
  const std::string prefix = temp_prefix(executable);
  const int dfd = open(executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* dir = fdopendir(dfd);
  if (!dir) {
    close(dfd);
    return;
  }
  while (const dirent* e = readdir(dir)) {
    const std::string_view name = e->d_name;
    if (!is_temp_name(name, prefix)) continue;
    struct stat named {};
    if (fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_uid != geteuid())
      continue;
    const int fd = openat(dfd, e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat held {};
    // In use while an install holds its lock; the name must still be the file locked.
    if (fstat(fd, &held) == 0 && held.st_ino == named.st_ino && held.st_dev == named.st_dev &&
        flock(fd, LOCK_EX | LOCK_NB) == 0)
      unlinkat(dfd, e->d_name, 0);
    close(fd);
  }
  closedir(dir);
}

TextResult<void> download_and_install(const Channel& channel, const Release& release,
                                      std::string_view current, const InstallTarget& target,
                                      const ProgressSink& progress, const InstallLimits& limits) {
  if (channel.endpoint.empty()) return Fail("This build has no update channel.");
  if (channel.public_key.empty())
    return Fail("This build has no key to check updates with, so it installs none.");
  auto key = parse_public_key(channel.public_key);
  if (!key)
    return Fail(cat("This build's update key is not a minisign public key: ", key.error(), "."));
  auto newer = is_newer(release.version, current);
  if (!newer) return Fail(not_installed(newer.error()));
  if (!*newer)
    return Fail(not_installed(
        cat("its version ", excerpt(release.version), " is not newer than this one, ", current)));
  if (!release.url || release.url->empty())
    return Fail(not_installed("the release description names no file to download"));
  // libcurl would read the address only up to a NUL, and a line break could end a request line.
  if (has_control_character(*release.url))
    return Fail(not_installed("its address holds a control character"));
  if (!release.url->starts_with("https://"))
    return Fail(
        not_installed(cat("its address is not an https:// address: ", excerpt(*release.url))));
  if (!release.signature || release.signature->empty())
    return Fail(not_installed("the release description carries no signature"));
  auto signature = parse_signature(*release.signature);
  if (!signature)
    return Fail(
        not_installed(cat("its signature is not a minisign signature: ", signature.error())));
  // The key, the trusted comment and the version it names are known before any download.
  auto comment = verify_comment(*key, *signature);
  if (!comment) return Fail(not_installed(comment.error()));
  auto named = comment_names(signature->trusted_comment, release.version);
  if (!named) return Fail(not_installed(named.error()));
  auto replaceable = can_replace(target);
  if (!replaceable) return Fail(replaceable.error());
  remove_leftovers(target.executable);

  auto packed = TempFile::create(target.executable);
  if (!packed) return Fail(packed.error());
  auto digest = download(channel, *release.url, *packed, progress, limits);
  if (!digest) return Fail(digest.error());
  auto verified = verify_download(*key, *signature, *packed, *digest);
  if (!verified) return Fail(not_installed(verified.error()));

  auto unpacked = TempFile::create(target.executable);
  if (!unpacked) return Fail(unpacked.error());
  auto whole = gunzip(*packed, *unpacked);
  if (!whole) return Fail(whole.error());
  *packed = TempFile();  // no longer needed: its room is given back before the check runs

  struct stat st {};
  if (stat(target.executable.c_str(), &st) != 0)
    return Fail(not_installed(cat("cannot read ", target.executable.string(), ": ", os_error())));
  if (fchmod(unpacked->fd(), (st.st_mode & 07777) | S_IRUSR | S_IXUSR) != 0 ||
      fsync(unpacked->fd()) != 0 || !unpacked->close_for_writing())
    return Fail(not_installed(cat("cannot finish ", unpacked->path(), ": ", os_error())));
  auto runs = check_program(unpacked->path(), release.version, limits.version_timeout);
  if (!runs) return Fail(not_installed(runs.error()));
  return replace_file(target.executable, *unpacked);
}

}  // namespace tessork::app::updater
