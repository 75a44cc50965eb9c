#include "updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <fstream>

#include "core/error.hpp"
#include "core/text.hpp"
#include "updater/https.hpp"
#include "updater/minisign.hpp"

namespace tessork::app::updater {

namespace fs = std::filesystem;
using core::text::cat;
using core::text::excerpt;
using Fail = std::unexpected<std::string>;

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

struct Download {
  CURL* curl = nullptr;
  const ProgressSink* progress = nullptr;
  std::string body;
  long status = 0;
  bool started = false;
  bool refused = false;  ///< not a 200 answer
  bool too_large = false;

  void start() {
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0 && static_cast<std::uint64_t>(length) > kMaxPayload) too_large = true;
    if (*progress)
      (*progress)({DownloadEvent::Kind::Started,
                   length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                               : std::nullopt});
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
  if (d->body.size() + n > kMaxPayload) {
    d->too_large = true;
    return 0;
  }
  d->body.append(data, n);
  if (*d->progress) (*d->progress)({DownloadEvent::Kind::Progress, n});
  return n;
}

std::expected<std::string, std::string> download(const Channel& channel, const std::string& url,
                                                 const ProgressSink& progress) {
  char error[CURL_ERROR_SIZE] = {};
  CurlHandle h = https_handle(channel, url, error);
  if (!h) return Fail("The update download failed: cannot start the HTTP client.");
  Download d;
  d.curl = h.get();
  d.progress = &progress;
  CURL* c = h.get();
  // Redirects are followed, to HTTPS only (release files often sit behind one); the signature,
  // not the server, is what makes the file trusted.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // A slow line may take long; a stalled one ends after a minute.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &d);
  const CURLcode rc = curl_easy_perform(c);
  if (d.too_large)
    return Fail("The update download failed: the file is too large; nothing was installed.");
  if (d.refused)
    return Fail(cat("The update download failed: the server answered HTTP ", d.status,
                    "; nothing was installed."));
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
  if (progress) progress({DownloadEvent::Kind::Finished, std::nullopt});
  return std::move(d.body);
}

std::expected<std::string, std::string> gunzip(std::string_view packed) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
    return Fail(not_installed("cannot start unpacking it"));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buf[1 << 16];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buf, sizeof buf - z.avail_out);
    if (out.size() > kMaxUnpacked) {
      rc = Z_MEM_ERROR;
      break;
    }
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      rc = Z_DATA_ERROR;  // the stream ended early
      break;
    }
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return Fail(not_installed("the signed file is not a whole gzip file"));
  return out;
}

/// Writes `bytes` beside `executable` under a temporary name, syncs it, and renames it over
/// the executable with the executable's mode; the folder is synced so the rename lasts.
std::expected<void, std::string> replace_file(const fs::path& executable, std::string_view bytes) {
  struct stat st {};
  if (stat(executable.c_str(), &st) != 0)
    return Fail(not_installed(cat("cannot read ", executable.string(), ": ", os_error())));
  const fs::path dir = executable.parent_path();
  std::string temp = (dir / ("." + executable.filename().string() + ".update-XXXXXX")).string();
  const int fd = mkstemp(temp.data());
  if (fd < 0)
    return Fail(not_installed(cat("cannot write beside ", executable.string(), ": ", os_error())));
  auto fail = [&](std::string_view what) {
    const std::string why = cat(what, ": ", os_error());
    unlink(temp.c_str());
    return Fail(not_installed(why));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return fail(cat("cannot write ", temp));
    }
    done += static_cast<std::size_t>(n);
  }
  if (fchmod(fd, (st.st_mode & 07777) | S_IRUSR | S_IXUSR) != 0 || fsync(fd) != 0) {
    close(fd);
    return fail(cat("cannot finish ", temp));
  }
  if (close(fd) != 0) return fail(cat("cannot finish ", temp));
  if (rename(temp.c_str(), executable.c_str()) != 0)
    return fail(cat("cannot put it in place of ", executable.string()));
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return {};
}

bool listed_by_package(const InstallTarget& target) {
  std::ifstream list(target.package_lists / "tessork.list");
  if (!list) return false;
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(target.executable, ec);
  std::string line;
  while (std::getline(list, line)) {
    if (line.empty()) continue;
    if (fs::path(line) == target.executable || (!ec && fs::weakly_canonical(line, ec) == real))
      return true;
  }
  return false;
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

std::expected<void, std::string> can_replace(const InstallTarget& target) {
  struct stat st {};
  if (lstat(target.executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return Fail(cat("Tessork cannot update itself: its executable ",
                    excerpt(target.executable.string()), " is not a regular file."));
  if (listed_by_package(target))
    return Fail(use_package_manager(
        cat("it was installed by the package manager (", target.executable.string(), ")")));
  const fs::path dir = target.executable.parent_path();
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    return Fail(use_package_manager(cat("its folder ", dir.string(), " is not writable for you")));
  return {};
}

std::expected<void, std::string> download_and_install(const Channel& channel,
                                                      const Release& release,
                                                      const InstallTarget& target,
                                                      const ProgressSink& progress) {
  if (channel.endpoint.empty()) return Fail("This build has no update channel.");
  if (channel.public_key.empty())
    return Fail("This build has no key to check updates with, so it installs none.");
  auto key = parse_public_key(channel.public_key);
  if (!key)
    return Fail(cat("This build's update key is not a minisign public key: ", key.error(), "."));
  if (!release.url || release.url->empty())
    return Fail(not_installed("the release description names no file to download"));
  if (!release.url->starts_with("https://"))
    return Fail(
        not_installed(cat("its address is not an https:// address: ", excerpt(*release.url))));
  if (!release.signature || release.signature->empty())
    return Fail(not_installed("the release description carries no signature"));
  auto signature = parse_signature(*release.signature);
  if (!signature)
    return Fail(
        not_installed(cat("its signature is not a minisign signature: ", signature.error())));
  if (signature->key_id != key->id)
    return Fail(not_installed(cat("it was signed with the key ", key_id_text(signature->key_id),
                                  ", not with this build's key ", key_id_text(key->id))));
  auto replaceable = can_replace(target);
  if (!replaceable) return Fail(replaceable.error());

  auto packed = download(channel, *release.url, progress);
  if (!packed) return Fail(packed.error());
  auto verified = verify(*key, *signature, *packed);
  if (!verified) return Fail(not_installed(verified.error()));
  auto unpacked = gunzip(*packed);
  if (!unpacked) return Fail(unpacked.error());
  return replace_file(target.executable, *unpacked);
}

}  // namespace tessork::app::updater
