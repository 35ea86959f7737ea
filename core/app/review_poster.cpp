/*
 * Turns a testimonial's values into text and sends its JSON as one HTTP POST. The poster fills in
 * an HttpRequest, awaits the transport and hands back status and body unjudged; choosing a
 * TestimonialOutcome from them is left to the caller.
 */
#include "core/app/review_poster.h"

#include "core/foundation/raw_value_table.h"

namespace tsr {

namespace {

constexpr RawValueTable<TestimonialVia, 2> kVias{{
    {TestimonialVia::ask, "ask"},
    {TestimonialVia::settings, "settings"},
}};

constexpr RawValueTable<TestimonialFailure, 4> kFailures{{
    {TestimonialFailure::network, "network"},
    {TestimonialFailure::limit, "limit"},
    {TestimonialFailure::server, "server"},
    {TestimonialFailure::rejected, "rejected"},
}};

}  // namespace

std::string_view rawValue(TestimonialVia via) { return rawValueIn(kVias, via); }
std::string_view rawValue(TestimonialFailure failure) { return rawValueIn(kFailures, failure); }
std::optional<TestimonialFailure> testimonialFailureFromRawValue(std::string_view raw) {
  return valueIn(kFailures, raw);
}

std::string TestimonialOutcome::text() const {
  return failure_ ? std::string(rawValue(*failure_)) : std::string("sent");
}

Task<std::optional<ReviewPostReply>> URLSessionReviewPoster::post(std::string url,
                                                                 std::string json) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(json);
  request.timeoutSeconds = kTimeoutSeconds;
  request.replyCap = kReplyCap;
  // This local reference keeps the transport alive while the coroutine is suspended, even if the
  // poster is destroyed meanwhile.
  std::shared_ptr<HttpTransport> session = session_;
  Task<std::optional<HttpReply>> sent = session->send(std::move(request));
  std::optional<HttpReply> reply = co_await sent;
  // None means that no reply came. A reply with an error status, such as 500, is still returned as
  // a reply.
  if (!reply) co_return std::nullopt;
  co_return ReviewPostReply{reply->status, std::move(reply->body)};
}

}  // namespace tsr
