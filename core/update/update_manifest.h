#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/foundation/task.h"
#include "core/platform/http_transport.h"

namespace tsr {

// The maker's web host: the manifest's host, and the only host a download may
// come from. A build setting.
std::string makerHost();

// The host part of a URL, as written; none when it does not parse.
std::optional<std::string> urlHost(const std::string& url);

// The offered build, from the maker's version.json.
struct UpdateManifest {
  std::string version;
  int64_t build = 0;
  std::string url;  // has passed the download-URL check
  std::string sha256;
  std::string minimumSystemVersion;
  std::string published;

  bool operator==(const UpdateManifest&) const = default;
};

enum class UpdateCheckFailure { network, httpStatus, badJSON, missingField, badURL };

// "network", "http_status", "bad_json", "missing_field", "bad_url".
std::string_view rawValue(UpdateCheckFailure failure);
std::optional<UpdateCheckFailure> updateCheckFailureFromRawValue(std::string_view raw);

namespace UpdateManifestParser {

struct Parsed {
  std::variant<UpdateManifest, UpdateCheckFailure> result;
  std::optional<int64_t> build;  // whenever "build" decoded, also on failure

  bool operator==(const Parsed&) const = default;
};

Parsed parse(std::span<const uint8_t> body, std::string_view host = makerHost());
// The URL when it is https (scheme exactly as written), on the maker's host,
// without user or password; otherwise none.
std::optional<std::string> allowedURL(std::string_view text, std::string_view host = makerHost());

}  // namespace UpdateManifestParser

class [[nodiscard]] UpdateCheckOutcome {
 public:
  enum class Kind { none, available, failed, skipped };

  static UpdateCheckOutcome none(int64_t remoteBuild);
  static UpdateCheckOutcome available(UpdateManifest manifest);
  static UpdateCheckOutcome failed(UpdateCheckFailure failure);
  static UpdateCheckOutcome skipped();

  Kind kind() const { return kind_; }
  int64_t remoteBuild() const { return remoteBuild_; }
  const UpdateManifest& manifest() const { return manifest_; }
  UpdateCheckFailure failure() const { return failure_; }

  bool operator==(const UpdateCheckOutcome&) const = default;

 private:
  Kind kind_ = Kind::skipped;
  int64_t remoteBuild_ = 0;
  UpdateManifest manifest_;
  UpdateCheckFailure failure_ = UpdateCheckFailure::network;
};

struct UpdateFetchReply {
  long status = 0;
  std::vector<uint8_t> body;

  bool operator==(const UpdateFetchReply&) const = default;
};

// Thrown by a fetch that got no HTTP answer.
struct UpdateFetchError : std::exception {
  const char* what() const noexcept override { return "update fetch failed"; }
};

class UpdateFetcher {
 public:
  virtual ~UpdateFetcher() = default;
  // Any status comes back as a reply; no HTTP answer throws UpdateFetchError.
  virtual Task<UpdateFetchReply> fetch(const std::string& url) = 0;
};

// Fetches over an HTTPS transport in background work, 15 seconds of silence at most.
class TransportUpdateFetcher final : public UpdateFetcher {
 public:
  explicit TransportUpdateFetcher(std::shared_ptr<HttpTransport> transport);
  Task<UpdateFetchReply> fetch(const std::string& url) override;

 private:
  std::shared_ptr<HttpTransport> transport_;
};

}  // namespace tsr
