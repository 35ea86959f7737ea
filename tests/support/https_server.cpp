/*
 * Runs a local TLS server for client tests, with keys and certificates made by the openssl command
 * in a temporary folder. The constructor prepares the certificates and the server, start() binds a
 * free port and serves from a thread, and the destructor stops it and deletes the folder. Serving
 * threads append to the request list that requests() copies, both under lock_.
 */
#include "support/https_server.h"

#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tsr::testing {

namespace {

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("test CA: command failed: " + command);
  }
}

}  // namespace

HttpsServer::HttpsServer() {
  std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::string pattern = base + "/tsr-https-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  folder_ = pattern;
  caFile_ = folder_ + "/ca.pem";
  // Quoted for the shell, as TMPDIR may contain spaces.
  const std::string f = "'" + folder_ + "'";
  // Clients match an IP address against the certificate's subjectAltName, so the URL's host has to
  // be listed there.
  std::ofstream(folder_ + "/ext.cnf") << "subjectAltName=IP:127.0.0.1\n";
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=tsr-test-ca -keyout " + f + "/ca.key -out " + f + "/ca.pem");
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1"
      " -keyout " + f + "/server.key -out " + f + "/server.csr");
  run("openssl x509 -req -days 2 -in " + f + "/server.csr -CA " + f + "/ca.pem -CAkey " + f +
      "/ca.key -CAcreateserial -extfile " + f + "/ext.cnf -out " + f + "/server.pem");
  server_ = std::make_unique<httplib::SSLServer>((folder_ + "/server.pem").c_str(),
                                                 (folder_ + "/server.key").c_str());
}

HttpsServer::~HttpsServer() {
  // stop() makes the listening call return, so the join can finish. The thread is absent if
  // start() was never called.
  server_->stop();
  if (thread_) thread_->join();
  std::filesystem::remove_all(folder_);
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // The sizes are compared first because std::equal reads as many characters of `name` as `key`
    // has. With a repeated header the first value wins.
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return value;
    }
  }
  return std::nullopt;
}

std::vector<RecordedRequest> HttpsServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

// Call once, after the handlers are registered; it replaces any post-routing handler set on
// server().
void HttpsServer::start() {
  // Recorded before the answer is written, so a client that has its answer
  // finds its request here.
  server_->set_post_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    RecordedRequest recorded{request.method, request.path, {}, request.body};
    for (const auto& [key, value] : request.headers) {
      if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT") {
        continue;
      }
      recorded.headers.emplace_back(key, value);
    }
    std::lock_guard guard(lock_);
    requests_.push_back(std::move(recorded));
  });
  // Binding comes before the thread starts, so port() and url() are valid once start() returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::make_unique<std::thread>([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace tsr::testing
