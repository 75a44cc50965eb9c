#include "hosting/http.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/error.hpp"
#include "core/text.hpp"
#include "hosting/url.hpp"
#include "util/file.hpp"

namespace tessork::app::hosting {

namespace {

using core::text::cat;

/// Redirects followed per request: the first URL and four more.
constexpr int kMaxRequestedUrls = 5;

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

/// Header names are tokens; values hold no control character but tab. A value that breaks
/// the rule is refused rather than sent, so nothing can be smuggled into the request.
bool valid_header(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  static constexpr std::string_view kTokenExtra = "!#$%&'*+-.^_`|~";
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) ||
          kTokenExtra.find(c) != std::string_view::npos))
      return false;
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool has_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (iequals_ascii(n, name)) return true;
  return false;
}

struct Exchange {
  Headers headers;
  std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    ex->headers.clear();  // a new response (after an interim one) starts its own headers
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t'))
      value.remove_suffix(1);
    ex->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Exchange*>(user)->body.append(data, size * count);
  return size * count;
}

// ---- Trusted roots and kept connections
//
// Parsing the built-in bundle takes tens of milliseconds, more than the whole exchange with a
// nearby server: it is parsed once per process, and every set of roots (the built-in ones, or
// those and a custom host's) becomes one certificate store that all transfers trusting that set
// share. Each set also keeps its own connections and TLS sessions, so a connection or session
// verified against one set is never reused by a transfer that trusts another.

/// The built-in roots, parsed on first use; never freed. The list itself is never destroyed
/// either, so that the roots stay reachable to the end (a leak checker then names none).
const std::vector<X509*>& builtin_certs() {
  static const std::vector<X509*>* const certs = [] {
    auto* out = new std::vector<X509*>;
    const std::string_view pem = builtin_roots();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return out;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out->push_back(cert);
    BIO_free(bio);
    ERR_clear_error();
    return out;
  }();
  return *certs;
}

/// One set of trusted roots: its store, and the connections, sessions and name lookups of
/// the transfers that trust it.
struct TrustPool {
  std::string extra_roots_pem;
  bool accept_invalid_certs = false;
  X509_STORE* store = nullptr;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  TrustPool() = default;
  TrustPool(const TrustPool&) = delete;
  TrustPool& operator=(const TrustPool&) = delete;
  /// Handles of finished transfers, kept for the next ones (a handle keeps its own state
  /// between transfers, which a new one would build again).
  std::mutex idle_mutex;
  std::vector<CURL*> idle;

  ~TrustPool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
    if (share != nullptr) curl_share_cleanup(share);
    if (store != nullptr) X509_STORE_free(store);
  }

  /// A handle with libcurl's defaults, a kept one when there is one.
  CURL* take() {
    {
      std::lock_guard guard(idle_mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }

  void give(CURL* h) {
    std::lock_guard guard(idle_mutex);
    if (idle.size() < 4)
      idle.push_back(h);
    else
      curl_easy_cleanup(h);
  }
};

/// One transfer's handle and header list, the handle handed back to its pool afterwards.
struct Easy {
  TrustPool* pool;
  CURL* h;
  curl_slist* list = nullptr;
  explicit Easy(TrustPool* p) : pool(p), h(p != nullptr ? p->take() : nullptr) {}
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  ~Easy() {
    if (list) curl_slist_free_all(list);
    if (h) pool->give(h);
  }
};

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<TrustPool*>(user)->locks[static_cast<std::size_t>(data)].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<TrustPool*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

/// The store of the built-in roots and `extra_pem` (already checked by the client's creation),
/// with the verification flags libcurl itself sets on a store it loads.
X509_STORE* make_store(const std::string& extra_pem) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  for (X509* cert : builtin_certs()) X509_STORE_add_cert(store, cert);
  if (!extra_pem.empty()) {
    BIO* bio = BIO_new_mem_buf(extra_pem.data(), static_cast<int>(extra_pem.size()));
    if (bio != nullptr) {
      while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
      }
      BIO_free(bio);
    }
  }
  ERR_clear_error();
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

/// The pool for the client's roots, made on first use. A few sets are kept (a custom host's
/// file may change between clients); a pool let go of lives on while a transfer still uses it.
std::shared_ptr<TrustPool> trust_pool(const ClientOptions& options) {
  static std::mutex mutex;
  static std::vector<std::shared_ptr<TrustPool>> pools;
  constexpr std::size_t kKept = 8;
  std::lock_guard guard(mutex);
  for (const auto& p : pools)
    if (p->accept_invalid_certs == options.accept_invalid_certs &&
        p->extra_roots_pem == options.extra_roots_pem)
      return p;
  auto pool = std::make_shared<TrustPool>();
  pool->extra_roots_pem = options.extra_roots_pem;
  pool->accept_invalid_certs = options.accept_invalid_certs;
  pool->store = make_store(options.extra_roots_pem);
  pool->share = curl_share_init();
  if (pool->store == nullptr || pool->share == nullptr) return nullptr;
  curl_share_setopt(pool->share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(pool->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(pool->share, CURLSHOPT_USERDATA, pool.get());
  curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  if (pools.size() >= kKept) pools.erase(pools.begin());
  pools.push_back(pool);
  return pool;
}

/// Hands the pool's store to each new TLS connection in place of one libcurl would load.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  auto* pool = static_cast<TrustPool*>(user);
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), pool->store);
  return CURLE_OK;
}

/// The proxy for a plain-HTTP URL: libcurl reads only the lower-case variable there.
std::optional<std::string> http_proxy_from_env(std::string_view url) {
  if (!url.starts_with("http://")) return std::nullopt;
  if (std::getenv("http_proxy")) return std::nullopt;
  if (const char* p = std::getenv("HTTP_PROXY"); p && *p) return std::string(p);
  return std::nullopt;
}

std::string openssl_error_text() {
  unsigned long code = ERR_peek_last_error();
  char buf[256] = {0};
  ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return code == 0 ? std::string("unknown PEM error") : std::string(buf);
}

/// Every certificate of a PEM text parses; a text with none is fine.
TextResult<void> check_pem(const std::string& pem) {
  ERR_clear_error();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return std::unexpected(openssl_error_text());
  while (true) {
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (cert != nullptr) {
      X509_free(cert);
      continue;
    }
    unsigned long err = ERR_peek_last_error();
    BIO_free(bio);
    if (err == 0 ||
        (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE)) {
      ERR_clear_error();
      return {};
    }
    return std::unexpected(openssl_error_text());
  }
}

/// A certificate file's contents, or why it cannot be read: only a regular file of at most
/// kMaxCertificateFileBytes is read (a device would be read for ever, a FIFO would wait for a
/// writer).
TextResult<std::string> read_certificate_file(const std::string& path) {
  auto out =
      util::read_file(path.c_str(), {.regular_only = true, .max_bytes = kMaxCertificateFileBytes});
  if (out) return std::move(*out);
  switch (out.error().kind) {
    case util::ReadFailure::Kind::System:
      return std::unexpected(core::os_error_text(out.error().errnum));
    case util::ReadFailure::Kind::NotRegular:
      return std::unexpected(std::string("not a regular file"));
    case util::ReadFailure::Kind::TooLarge:
      break;
  }
  return std::unexpected(cat("larger than ", kMaxCertificateFileBytes >> 20, " MiB"));
}

/// The words for a transfer that ran out of time: before it was connected, or stalled after.
std::string timed_out_reason(CURL* h, const ClientOptions& options) {
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  if (pretransfer == 0)
    return cat("no connection to the server within ", options.connect_limit_seconds, " seconds");
  return cat("the server sent nothing for ", options.stall_limit_seconds, " seconds");
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals_ascii(n, name)) return v;
  return std::nullopt;
}

std::string status_text(long status) {
  static const std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return cat(status, " ", phrase);
  return cat(status, " <unknown status code>");
}

bool same_origin(std::string_view first, std::string_view target) {
  auto a = parse_url(first);
  auto b = parse_url(target);
  if (!a || !b) return false;
  if (a->scheme != b->scheme) return false;
  if (!a->host || !b->host || a->host->empty() || b->host->empty()) return false;
  if (!iequals_ascii(*a->host, *b->host)) return false;
  auto effective = [](const Url& u) -> std::optional<std::uint16_t> {
    if (u.port) return u.port;
    if (u.scheme == "http") return 80;
    if (u.scheme == "https") return 443;
    return std::nullopt;
  };
  return effective(*a) == effective(*b);
}

std::expected<Response, SendError> HttpClient::send(const Request& request) const {
  init_curl_once();
  const std::shared_ptr<TrustPool> pool = trust_pool(*options_);

  std::string method = request.method;
  std::optional<std::string> body = request.json_body;
  std::string url = request.url;
  int requested = 0;
  while (true) {
    SendError failure{url, {}};
    for (const auto& [name, value] : request.headers)
      if (!valid_header(name, value)) {
        failure.detail = "invalid header";
        return std::unexpected(failure);
      }
    Easy easy(pool.get());
    if (easy.h == nullptr) {
      failure.detail = "cannot start a transfer";
      return std::unexpected(failure);
    }
    Exchange ex;
    CURL* h = easy.h;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options_->connect_limit_seconds);
    // No overall limit: a slow answer that keeps coming is waited for, one that stops is not.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options_->stall_limit_seconds);
    // Only the built-in roots and the custom host's: never the machine's store.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, pool.get());
    curl_easy_setopt(h, CURLOPT_SHARE, pool->share);
    if (options_->accept_invalid_certs) {
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (auto proxy = http_proxy_from_env(url)) curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str());

    for (const auto& [name, value] : request.headers)
      easy.list = curl_slist_append(easy.list, (name + ": " + value).c_str());
    // libcurl's own defaults are not sent unless the caller asked for them.
    if (!has_header(request.headers, "Accept")) easy.list = curl_slist_append(easy.list, "Accept:");
    easy.list = curl_slist_append(easy.list, "Expect:");
    if (method == "GET" && !body) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      const std::string& payload = body ? *body : std::string();
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, payload.c_str());
      easy.list =
          curl_slist_append(easy.list, body ? "Content-Type: application/json" : "Content-Type:");
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.list);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);

    ++requested;
    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
      failure.detail = curl_easy_strerror(rc);
      if (rc == CURLE_OPERATION_TIMEDOUT) failure.reason = timed_out_reason(h, *options_);
      return std::unexpected(failure);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (redirect && location != nullptr && requested < kMaxRequestedUrls &&
        same_origin(request.url, location)) {
      url = location;
      if (status == 301 || status == 302 || status == 303) {
        body.reset();
        if (method != "HEAD") method = "GET";
      }
      continue;
    }
    return Response{status, std::move(ex.headers), std::move(ex.body)};
  }
}

TextResult<HttpClient> create_http_client(const settings::CustomHost* custom) {
  ClientOptions options;
  if (custom != nullptr) {
    options.accept_invalid_certs = custom->accept_invalid_certs.value_or(false);
    if (custom->ca_cert_path) {
      const std::string path = core::text::trimmed(*custom->ca_cert_path);
      if (!path.empty()) {
        auto pem = read_certificate_file(path);
        if (!pem)
          return std::unexpected(cat("Failed to read CA certificate at '",
                                     core::text::excerpt(path), "': ", pem.error()));
        if (auto ok = check_pem(*pem); !ok)
          return std::unexpected(
              cat("Invalid PEM certificate at '", core::text::excerpt(path), "': ", ok.error()));
        options.extra_roots_pem = std::move(*pem);
      }
    }
  }
  return HttpClient(std::move(options));
}

}  // namespace tessork::app::hosting
