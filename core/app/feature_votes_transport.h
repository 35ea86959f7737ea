#pragma once

// The wire side of the feature votes: the list request and the vote
// requests, through a transport that any fake can stand in for.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/task.h"
#include "core/platform/http_transport.h"

namespace tsr {

enum class FeatureVotesMethod { get, put, delete_ };
// "GET", "PUT", "DELETE": the HTTP method sent.
std::string_view rawValue(FeatureVotesMethod method);

struct FeatureVotesReply {
  long status = 0;
  std::string body;  // as received, possibly empty

  bool operator==(const FeatureVotesReply&) const = default;
};

class FeatureVotesTransport {
 public:
  virtual ~FeatureVotesTransport() = default;
  // Every HTTP status comes back as a reply; none means no HTTP reply was
  // had (the model counts it, or a thrown error, as a network failure).
  virtual Task<std::optional<FeatureVotesReply>> send(FeatureVotesMethod method, std::string url,
                                                     std::optional<std::string> bearer) = 0;
};

// Over the general HTTPS request: 20 s, "Accept" and, with a token,
// "Authorization" only, no body. A body past the reader's cap arrives empty.
class URLSessionFeatureVotesTransport final : public FeatureVotesTransport {
 public:
  static constexpr double kTimeoutSeconds = 20;

  explicit URLSessionFeatureVotesTransport(std::shared_ptr<HttpTransport> session)
      : session_(std::move(session)) {}
  Task<std::optional<FeatureVotesReply>> send(FeatureVotesMethod method, std::string url,
                                             std::optional<std::string> bearer) override;

 private:
  std::shared_ptr<HttpTransport> session_;
};

}  // namespace tsr
