#pragma once

#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace tsr::testing {

// What a client sent: the headers as they came, without the address
// entries the server library adds.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of a header (names compared without case), or none.
  std::optional<std::string> header(const std::string& name) const;
};

// An HTTPS server on 127.0.0.1 with a certificate from a CA made for this
// run (never any system trust). Register handlers on server(), then start().
// Every request that got an answer is recorded, in order.
class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();

  httplib::SSLServer& server() { return *server_; }
  void start();
  int port() const { return port_; }
  // "https://127.0.0.1:PORT" + path.
  std::string url(const std::string& path) const;
  // The CA certificate (PEM) that clients must trust.
  const std::string& caFile() const { return caFile_; }
  std::vector<RecordedRequest> requests() const;

 private:
  std::string folder_;
  std::string caFile_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::unique_ptr<std::thread> thread_;
  int port_ = 0;
  mutable std::mutex lock_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tsr::testing
