// A hosting service stand-in: a real HTTPS server on 127.0.0.1 (tests/hosting/fake_service.py)
// with a certificate the real openssl makes for the test run, answering from routes the test
// sets and recording every request it gets.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "fixture.hpp"

namespace tessork::test {

struct Recorded {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int peer = 0;  ///< the client's port: the same for requests on one connection
  /// The header's value, or "<absent>" (names compared ignoring case).
  std::string header(std::string_view name) const;
};

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  /// Answers METHOD PATH (with its query) with the status, body and headers; a later route for
  /// the same request replaces the earlier.
  void route(const std::string& method, const std::string& path, int status,
             const std::string& body,
             std::vector<std::pair<std::string, std::string>> headers = {
                 {"Content-Type", "application/json"}});
  std::vector<Recorded> requests() const;
  void forget_requests() const;

  int port() const { return port_; }
  /// "https://127.0.0.1:PORT"
  std::string origin(const std::string& host = "127.0.0.1") const;
  /// The PEM file of the server's certificate (its own root).
  static std::string cert_path();

 private:
  struct Route {
    std::string method, path;
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  void write_routes() const;
  TempDir dir_;
  std::vector<Route> routes_;
  int pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  int port_ = 0;
};

}  // namespace tessork::test
