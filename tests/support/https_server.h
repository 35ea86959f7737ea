#pragma once

#include <memory>
#include <thread>
#include <string>

namespace httplib {
class SSLServer;
}

namespace tsr::testing {

// An HTTPS server on 127.0.0.1 with a certificate from a CA made for this
// run (never any system trust). Register handlers on server(), then start().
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

 private:
  std::string folder_;
  std::string caFile_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::unique_ptr<std::thread> thread_;
  int port_ = 0;
};

}  // namespace tsr::testing
