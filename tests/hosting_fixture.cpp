/*
 * Runs a Python HTTPS server as a child process and talks to it through files in a temporary
 * directory. The constructor hands the script its certificate, key and directory, then blocks
 * until the child prints its port, so origin() and route() can be used as soon as construction
 * returns. route() rewrites the complete route table as routes.json, and requests() parses
 * requests.jsonl, one JSON object a line, back into Recorded values. The certificate is made on
 * first use with openssl and shared by the instances of one process.
 */
#include "hosting_fixture.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/process.hpp"

namespace tessork::test {

namespace fs = std::filesystem;

namespace {

std::string script_path() {
  return fs::path(TESSORK_TESTS_SOURCE_DIR) / "hosting" / "fake_service.py";
}

/// One certificate for the whole test run, valid for 127.0.0.1 and localhost.
const TempDir& cert_dir() {
  // If the lambda throws, the static stays uninitialised and the next caller runs openssl again.
  static TempDir* dir = [] {
    auto* d = new TempDir;
    core::process::Command cmd{.program = "openssl"};
    // Both names that tests pass to origin() must be listed here: a client checks the URL's host
    // against them besides trusting the root.
    for (const char* a : {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                          "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                          "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"})
      cmd.arg(a);
    cmd.arg("-keyout")
        .arg((d->path() / "key.pem").string())
        .arg("-out")
        .arg((d->path() / "cert.pem").string());
    auto r = core::process::run(cmd, std::nullopt);
    if (!r.finished || !r.finished->success())
      throw std::runtime_error("openssl could not make the test certificate: " +
                               (r.finished ? r.finished->err : std::string("not started")));
    return d;
  }();
  return *dir;
}

}  // namespace

std::string Recorded::header(std::string_view name) const {
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // The first match wins, so a repeated header shows its first value.
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(std::string(name))) return v;
  return "<absent>";
}

std::string FakeService::cert_path() {
  return (cert_dir().path() / "cert.pem").string();
}

FakeService::FakeService() {
  core::process::Command cmd{.program = "python3"};
  cmd.arg(script_path())
      .arg(cert_path())
      .arg((cert_dir().path() / "key.pem").string())
      .arg(dir_.str());
  auto child = core::process::spawn_piped(cmd);
  if (!child) throw std::runtime_error("python3 could not be started");
  pid_ = child->pid;
  out_fd_ = child->out_fd;
  err_fd_ = child->err_fd;
  std::string line;
  // A child that exits early closes the pipe: the loop ends, atoi gives 0 and the constructor
  // throws.
  char c;
  while (read(out_fd_, &c, 1) == 1 && c != '\n') line += c;
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) throw std::runtime_error("the fake service did not start: " + line);
}

FakeService::~FakeService() {
  if (pid_ > 0) {
    // Waiting blocks until the child has ended, so dir_, destroyed after this body, outlives the
    // server.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

std::string FakeService::origin(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(port_);
}

void FakeService::route(const std::string& method, const std::string& path, int status,
                        const std::string& body,
                        std::vector<std::pair<std::string, std::string>> headers) {
  std::erase_if(routes_, [&](const Route& r) { return r.method == method && r.path == path; });
  routes_.push_back({method, path, status, body, std::move(headers)});
  write_routes();
}

void FakeService::write_routes() const {
  core::json::Writer w;
  w.raw("[");
  bool first = true;
  for (const auto& r : routes_) {
    if (!first) w.raw(",");
    first = false;
    w.raw("{\"method\":");
    w.string(r.method);
    w.raw(",\"path\":");
    w.string(r.path);
    w.raw(",\"status\":");
    w.u64(static_cast<std::uint64_t>(r.status));
    w.raw(",\"body\":");
    w.string(r.body);
    w.raw(",\"headers\":{");
    for (std::size_t i = 0; i < r.headers.size(); ++i) {
      if (i) w.raw(",");
      w.string(r.headers[i].first);
      w.raw(":");
      w.string(r.headers[i].second);
    }
    w.raw("}}");
  }
  w.raw("]");
  // Written beside its target and then renamed, which replaces the file in one step: a reader
  // finds the old table or the new one, not a half-written one.
  const fs::path tmp = dir_.path() / "routes.json.tmp";
  std::ofstream(tmp) << w.out;
  fs::rename(tmp, dir_.path() / "routes.json");
}

// Without a file, before the first request or after forget_requests(), the list is empty. Lines
// that do not parse are skipped.
std::vector<Recorded> FakeService::requests() const {
  std::vector<Recorded> out;
  std::ifstream in(dir_.path() / "requests.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    auto v = core::json::parse(line);
    if (!v) continue;
    Recorded r;
    r.method = v->find("method")->str;
    r.path = v->find("path")->str;
    r.body = v->find("body")->str;
    if (const auto* peer = v->find("peer")) r.peer = static_cast<int>(peer->uint);
    for (const auto& h : v->find("headers")->array)
      r.headers.emplace_back(h.array[0].str, h.array[1].str);
    out.push_back(std::move(r));
  }
  return out;
}

void FakeService::forget_requests() const {
  std::error_code ec;
  // The error code is ignored because there may be no file to remove.
  fs::remove(dir_.path() / "requests.jsonl", ec);
}

}  // namespace tessork::test
