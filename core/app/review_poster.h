#pragma once

// The review service's one request, and the values of a testimonial's send.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/task.h"
#include "core/platform/http_transport.h"

namespace tsr {

// Where the form was opened from: the "via" of "review_open".
enum class TestimonialVia { ask, settings };
std::string_view rawValue(TestimonialVia via);

enum class TestimonialFailure { network, limit, server, rejected };
// The case names; and back, none for any other text.
std::string_view rawValue(TestimonialFailure failure);
std::optional<TestimonialFailure> testimonialFailureFromRawValue(std::string_view raw);

class TestimonialOutcome {
 public:
  static TestimonialOutcome sent() { return TestimonialOutcome(std::nullopt); }
  static TestimonialOutcome failed(TestimonialFailure failure) { return TestimonialOutcome(failure); }
  bool isSent() const { return !failure_; }
  // None when sent.
  std::optional<TestimonialFailure> failure() const { return failure_; }
  // "sent" or the failure's raw value.
  std::string text() const;
  bool operator==(const TestimonialOutcome&) const = default;

 private:
  explicit TestimonialOutcome(std::optional<TestimonialFailure> failure) : failure_(failure) {}
  std::optional<TestimonialFailure> failure_;
};

struct ReviewPostReply {
  long status = 0;
  std::string body;
  bool operator==(const ReviewPostReply&) const = default;
};

class ReviewPoster {
 public:
  virtual ~ReviewPoster() = default;
  // None (or a throw) when no HTTP reply was had.
  virtual Task<std::optional<ReviewPostReply>> post(std::string url, std::string json) = 0;
};

// POST over the general HTTPS request: "Content-Type" only, 20 s, a reply
// body capped at 64 KiB (the form never reads it).
class URLSessionReviewPoster final : public ReviewPoster {
 public:
  static constexpr double kTimeoutSeconds = 20;
  static constexpr size_t kReplyCap = 64 * 1024;

  explicit URLSessionReviewPoster(std::shared_ptr<HttpTransport> session)
      : session_(std::move(session)) {}
  Task<std::optional<ReviewPostReply>> post(std::string url, std::string json) override;

 private:
  std::shared_ptr<HttpTransport> session_;
};

}  // namespace tsr
