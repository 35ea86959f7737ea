#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/foundation/task.h"

namespace tsr {

// One request of a web-service client. Only these headers are sent (beside
// the ones HTTP itself needs: Host, Content-Length); a name or value holding
// a line break or NUL refuses the request.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  double timeoutSeconds = 8;  // of silence, as get counts it
  size_t replyCap = 64 * 1024;
};

// What came back. A body longer than the request's cap is not read:
// bodyReadable is false and body empty, the status still holds.
struct HttpReply {
  long status = 0;
  std::string body;
  bool bodyReadable = true;
};

// HTTPS requests. Redirects are never followed and TLS peers are always
// verified.
class HttpTransport {
 public:
  struct Head {
    long status = 0;
    int64_t expectedLength = -1;  // -1 when the server gives none
  };
  enum class [[nodiscard]] Result {
    completed,  // the body ended normally
    stopped,    // a callback asked to stop
    failed,     // no connection, time-out, TLS failure, not HTTP, broken transfer
  };

  virtual ~HttpTransport() = default;
  // onHead runs once when the headers end; returning false stops the
  // transfer. onData runs per block of the body; returning false stops.
  // Blocks the calling thread until the transfer ends.
  virtual Result get(const std::string& url, double timeoutSeconds,
                     const std::function<bool(const Head&)>& onHead,
                     const std::function<bool(std::span<const uint8_t>)>& onData) = 0;

  // Sends the request on the transport's own network thread, so that no
  // pool thread waits on a silent server; the task ends with the reply, or
  // none when there was none (no connection, time-out, TLS failure, not
  // HTTP, a transfer cut before its end). Any thread.
  virtual Task<std::optional<HttpReply>> send(HttpRequest request) = 0;
};

// libcurl. caFile replaces the system's trust store (tests pass their own CA).
class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(std::optional<std::string> caFile = std::nullopt);
  // Ends the transfers still running (they end with no reply).
  ~CurlTransport() override;
  Result get(const std::string& url, double timeoutSeconds,
             const std::function<bool(const Head&)>& onHead,
             const std::function<bool(std::span<const uint8_t>)>& onData) override;
  Task<std::optional<HttpReply>> send(HttpRequest request) override;

 private:
  class Network;
  std::optional<std::string> caFile_;
  std::shared_ptr<Network> network_;
};

}  // namespace tsr
