#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tsr {

// An HTTPS GET that streams its body. Redirects are never followed and TLS
// peers are always verified.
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
};

// libcurl. caFile replaces the system's trust store (tests pass their own CA).
class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(std::optional<std::string> caFile = std::nullopt);
  Result get(const std::string& url, double timeoutSeconds,
             const std::function<bool(const Head&)>& onHead,
             const std::function<bool(std::span<const uint8_t>)>& onData) override;

 private:
  std::optional<std::string> caFile_;
};

}  // namespace tsr
