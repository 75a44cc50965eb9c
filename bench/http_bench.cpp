// The hosting client against plain libcurl: the same requests to the local HTTPS stand-in of
// the tests, in one run. "close": the stand-in ends every connection (each request connects and
// handshakes; plain libcurl trusts the stand-in's root alone, a new handle per request). "kept":
// the stand-in keeps connections (plain libcurl keeps one handle). Ours makes a new client per
// request, as each hosting operation does, with the built-in roots and the stand-in's root.
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench.hpp"
#include "core/process.hpp"
#include "hosting/http.hpp"
#include "stores/settings.hpp"

namespace tessork::bench {

namespace {

namespace fs = std::filesystem;
namespace hosting = app::hosting;

/// The tests' stand-in in a folder of its own, with a certificate made for the run.
struct StandIn {
  fs::path dir;
  int pid = -1;
  int port = 0;

  StandIn() {
    dir = fs::temp_directory_path() / ("tessork-http-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    core::process::Command openssl{.program = "openssl"};
    for (const char* a :
         {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
          "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"})
      openssl.arg(a);
    openssl.arg("-keyout").arg(key()).arg("-out").arg(cert());
    auto made = core::process::run(openssl, std::nullopt);
    if (!made.finished || !made.finished->success())
      throw std::runtime_error("openssl could not make a certificate");
    core::process::Command python{.program = "python3"};
    python.arg(std::string(TESSORK_SOURCE_DIR) + "/tests/hosting/fake_service.py")
        .arg(cert())
        .arg(key())
        .arg(dir.string());
    auto child = core::process::spawn_piped(python);
    if (!child) throw std::runtime_error("python3 could not be started");
    pid = child->pid;
    std::string line;
    char c;
    while (read(child->out_fd, &c, 1) == 1 && c != '\n') line += c;
    port = std::atoi(line.c_str());
    if (port <= 0) throw std::runtime_error("the stand-in did not start");
  }
  ~StandIn() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string cert() const { return (dir / "cert.pem").string(); }
  std::string key() const { return (dir / "key.pem").string(); }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port) + "/api/v3/user"; }
  void answer(bool keep) const {
    const char* connection = keep ? R"(,"Connection":"keep-alive")" : "";
    std::ofstream(dir / "routes.json")
        << R"([{"method":"GET","path":"/api/v3/user","status":200,"headers":{"Content-Type":"application/json")"
        << connection << R"(},"body":"{\"login\":\"octo\",\"name\":\"Octo Cat\"}"}])";
  }
};

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

void plain_options(CURL* h, const StandIn& s) {
  curl_easy_setopt(h, CURLOPT_URL, s.url().c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, s.cert().c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
}

/// Seconds for `count` requests through plain libcurl; a kept handle reuses its connection.
double plain_libcurl(const StandIn& s, int count, bool kept) {
  const auto start = std::chrono::steady_clock::now();
  CURL* h = kept ? curl_easy_init() : nullptr;
  for (int i = 0; i < count; ++i) {
    CURL* one = kept ? h : curl_easy_init();
    if (!kept || i == 0) plain_options(one, s);
    if (curl_easy_perform(one) != CURLE_OK) throw std::runtime_error("plain libcurl failed");
    if (!kept) curl_easy_cleanup(one);
  }
  if (h != nullptr) curl_easy_cleanup(h);
  return seconds_since(start);
}

/// Seconds for `count` requests through our client, a new one per request; the first one's
/// seconds apart.
std::pair<double, double> ours(const StandIn& s, int count) {
  app::settings::CustomHost host;
  host.host = "127.0.0.1";
  host.provider = "github";
  host.ca_cert_path = s.cert();
  const auto start = std::chrono::steady_clock::now();
  double first = 0;
  for (int i = 0; i < count; ++i) {
    auto client = hosting::create_http_client(&host);
    if (!client) throw std::runtime_error(client.error());
    auto r = client->send({"GET", s.url(), {{"Accept", "application/vnd.github+json"}}, {}});
    if (!r || r->status != 200) throw std::runtime_error("our client failed");
    if (i == 0) first = seconds_since(start);
  }
  return {seconds_since(start), first};
}

/// The middle timing, the upper of the middle two when there are an even number.
double upper_median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int run_http(const std::string& count_text) {
  const int count = std::max(1, std::atoi(count_text.c_str()));
  constexpr int kRounds = 5;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  StandIn s;
  double first_ever = -1;
  for (bool keep : {false, true}) {
    s.answer(keep);
    // Rounds alternate which side goes first; the medians are compared. The one parse of the
    // built-in roots falls into our first round (its first request is shown apart).
    std::vector<double> mine, plain;
    for (int round = 0; round < kRounds; ++round) {
      auto run_ours = [&] {
        const auto [total, first] = ours(s, count);
        if (first_ever < 0) first_ever = first;
        mine.push_back(total);
      };
      if (round % 2 == 0) {
        run_ours();
        plain.push_back(plain_libcurl(s, count, keep));
      } else {
        plain.push_back(plain_libcurl(s, count, keep));
        run_ours();
      }
    }
    const double m = upper_median(mine), p = upper_median(plain);
    std::printf(
        R"({"area":"http","connections":"%s","requests":%d,"rounds":%d,"oursMs":%.1f,"libcurlMs":%.1f,"ratio":%.2f,"firstRequestOfProcessMs":%.1f})"
        "\n",
        keep ? "kept" : "close", count, kRounds, m * 1000, p * 1000, m / p, first_ever * 1000);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

Area http_area() {
  return {"http", run_http};
}

}  // namespace tessork::bench
