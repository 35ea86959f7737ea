/*
 * Sends telemetry events and the sign-in request as JSON over one shared HTTP path. An event goes
 * from send through telemetryBody into a detached upload, while signIn is awaited by its caller;
 * both then ask validToken for a bearer token and hand it to post. The constructor settles the
 * install id and the telemetry window once and puts the rest into an immutable Config. The
 * coroutines hold that Config, and uploads also the in-flight counter, by shared_ptr, so they can
 * finish after the service is gone.
 */
#include "core/app/brackwell_service.h"

#include <unicode/calendar.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "core/foundation/character_counter.h"
#include "core/foundation/json.h"
#include "core/foundation/log.h"
#include "core/foundation/telemetry_guard.h"
#include "core/platform/uuid.h"

namespace tsr {

namespace {

constexpr size_t kSupportIdLength = 8;
constexpr size_t kReplyLogCharacters = 200;

// Takes the bytes as unsigned char because std::tolower is undefined for negative values other
// than EOF.
std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// An https URL of a host alone, to which a path is appended.
bool isBaseURL(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  // The scheme alone is refused, as no host follows it. The character test below also refuses a
  // trailing slash, since the appended path brings its own, and "@", which would turn the text
  // before it into user info; a port passes.
  if (url.substr(0, scheme.size()) != scheme || url.size() == scheme.size()) return false;
  return std::none_of(url.begin() + scheme.size(), url.end(), [](char c) {
    return c == '/' || c == '?' || c == '#' || c == '@' || static_cast<unsigned char>(c) <= 0x20 ||
           static_cast<unsigned char>(c) >= 0x7F;
  });
}

// Minutes east of GMT at this moment, truncated toward zero.
int64_t offsetMinutes(const std::string& zoneId) {
  // The caller owns the zone ICU creates. For an unknown id ICU gives a zone that behaves like
  // GMT, not null, so the offset is then 0.
  std::unique_ptr<icu::TimeZone> zone(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId)));
  int32_t raw = 0;
  int32_t dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  // The false says that the time passed is UTC, not local. Both results are milliseconds: raw
  // 19800000 with dst 0 gives 19800 seconds, hence 330 minutes.
  zone->getOffset(icu::Calendar::getNow(), false, raw, dst, status);
  if (U_FAILURE(status)) return 0;
  const int64_t seconds = (static_cast<int64_t>(raw) + dst) / 1000;
  return seconds / 60;
}

// A server that echoes what it got must not put a token into the log.
std::string withoutTokens(std::string text, const std::vector<std::string>& tokens) {
  for (const std::string& token : tokens) {
    // An empty token would be found at every position, and the loop below would never end.
    if (token.empty()) continue;
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
      text.replace(at, token.size(), "[token]");
    }
  }
  return text;
}

}  // namespace

BrackwellService::BrackwellService(UserDefaults& defaults, std::shared_ptr<HttpTransport> session,
                                   std::string appVersion, Date now, IdTokenSource idToken,
                                   Device device, const MakerAddresses& addresses,
                                   double timeoutSeconds) {
  // The id is made once and read back on later launches, so it stays the same across updates while
  // the window starts again.
  if (auto stored = defaults.string(kAttrIdKey)) {
    attrId_ = *stored;
  } else {
    attrId_ = lowerCased(newUUIDString());
    defaults.set(kAttrIdKey, attrId_);
  }
  const double nowSeconds = now.unixSeconds();
  // A missing version compares unequal to any text, so a first launch opens the window just as a
  // changed version does, be it newer or older.
  if (defaults.string(kWindowVersionKey) != appVersion) {
    defaults.set(kWindowVersionKey, appVersion);
    defaults.set(kWindowStartKey, nowSeconds);
  }
  // A missing start counts as 1970, which leaves the window closed. The bound is exclusive:
  // 1209599 seconds after the start telemetry is still on, at 1209600 it is off.
  const double start = defaults.doubleValue(kWindowStartKey).value_or(0);
  // A start after now (a clock set back) counts as inside the window.
  telemetryOn_ = nowSeconds - start < kWindowSeconds;
  // Must be built before the Config below, which moves appVersion away.
  Json context = telemetryJson(
      TelemetryGuard::scrub(TelemetryProperties{{"appVersion", appVersion}, {"client", "macos"}}));
  config_ = std::make_shared<const Config>(Config{std::move(session), std::move(appVersion),
                                                  std::move(idToken), std::move(device),
                                                  addresses.apiURL, timeoutSeconds,
                                                  std::move(context)});
}

std::string BrackwellService::supportId() const { return characterPrefix(attrId_, kSupportIdLength); }

// Reads a run of token characters, then optional "=" padding, and accepts only if that reaches the
// end: "abc==" passes, while "a=b" stops at the "b" and fails.
bool BrackwellService::isBearerToken(std::string_view token) {
  // b64token = 1*( ALPHA / DIGIT / "-" / "." / "_" / "~" / "+" / "/" ) *"="
  size_t at = 0;
  while (at < token.size()) {
    const auto c = static_cast<unsigned char>(token[at]);
    if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/')) break;
    ++at;
  }
  // Padding alone, or an empty text, is no token.
  if (at == 0) return false;
  while (at < token.size() && token[at] == '=') ++at;
  return at == token.size();
}

std::optional<std::string> BrackwellService::telemetryBody(std::string_view name,
                                            const TelemetryProperties& properties) const {
  Json body = Json::object();
  body["attr_id"] = attrId_;
  body["event"] = std::string(name);
  // Scrubbed on each call, unlike the context, which the constructor has already scrubbed.
  body["properties"] = telemetryJson(TelemetryGuard::scrub(properties));
  body["context"] = config_->context;
  body["device"] = Json{{"platform", "macos"}};
  return dumpStrictJson(body);
}

std::string BrackwellService::signInBody() const {
  const Device& d = config_->device;
  Json info = Json::object();
  info["client"] = "macos";
  info["appVersion"] = config_->appVersion;
  info["platform"] = "macOS";
  info["osVersion"] = d.facts.osVersion.text();
  info["deviceModel"] = d.facts.model;
  // A fixed word, so the name the user gave the computer is not sent.
  info["deviceName"] = "Mac";
  info["locale"] = std::string(d.locale.getName());
  info["language"] = std::string(d.locale.getLanguage());
  info["countryCode"] = std::string(d.locale.getCountry());
  info["timezone"] = d.timeZone;
  // Computed at each call, so it follows a change to or from daylight saving time.
  info["timezoneOffsetMin"] = offsetMinutes(d.timeZone);
  return dumpJson(Json{{"deviceInfo", info}});
}

std::optional<Task<long>> BrackwellService::send(std::string_view name,
                                                 const TelemetryProperties& properties) {
  if (!telemetryOn_) return std::nullopt;
  std::optional<std::string> body = telemetryBody(name, properties);
  if (!body) return std::nullopt;  // not UTF-8: the event is dropped
  // fetch_add returns the count before the addition: 63 lets the 64th upload in, 64 turns the next
  // away and the addition is undone. Adding before testing keeps two threads from both taking the
  // last place.
  if (inFlight_->fetch_add(1) >= kMaxUploads) {
    inFlight_->fetch_sub(1);
    return std::nullopt;
  }
  std::shared_ptr<const Config> config = config_;
  std::shared_ptr<std::atomic<int>> inFlight = inFlight_;
  // From here on the place in the count belongs to upload, which gives it back. The lambda is
  // mutable so that the captured body can be moved out, which makes it good for one run.
  return detached([config, inFlight, body = std::move(*body)]() mutable {
    return upload(std::move(config), std::move(inFlight), std::move(body));
  });
}

void BrackwellService::track(std::string_view name, const TelemetryProperties& properties) {
  (void)send(name, properties);
}

Task<std::optional<std::string>> BrackwellService::validToken(std::shared_ptr<const Config> config) {
  Task<std::optional<std::string>> asked = config->idToken();
  std::optional<std::string> token = co_await asked;
  // Anything else could put a line break into the header: as good as none.
  if (token && !isBearerToken(*token)) token.reset();
  co_return token;
}

Task<long> BrackwellService::upload(std::shared_ptr<const Config> config,
                                    std::shared_ptr<std::atomic<int>> inFlight, std::string body) {
  // Gives the place back however the coroutine ends, by return or by exception. The reference
  // stays valid because the inFlight parameter outlives the locals of the coroutine.
  struct Release {
    std::atomic<int>& count;
    ~Release() { count.fetch_sub(1); }
  } release{*inFlight};
  Task<std::optional<std::string>> token = validToken(config);
  // No token does not stop an event: it is posted without an Authorization header, whereas signIn
  // gives up.
  std::optional<std::string> bearer = co_await token;
  Task<Answer> posted = post(config, "/v1/telemetry", std::move(body), std::move(bearer));
  Answer answer = co_await posted;
  co_return answer.status;
}

Task<BrackwellService::Answer> BrackwellService::post(std::shared_ptr<const Config> config,
                                                      std::string path, std::string body,
                                                      std::optional<std::string> token) {
  // With an unusable base address nothing is sent, and the status stays -1, the same as for no
  // reply.
  if (!isBaseURL(config->apiURL)) co_return Answer{};
  HttpRequest request;
  request.method = "POST";
  request.url = config->apiURL + path;
  request.headers = {{"X-App-Id", "tsr"}, {"Content-Type", "application/json"}};
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
  request.body = std::move(body);
  request.timeoutSeconds = config->timeoutSeconds;
  request.replyCap = kReplyCap;
  Task<std::optional<HttpReply>> sent = config->session->send(std::move(request));
  std::optional<HttpReply> reply = co_await sent;
  if (!reply) co_return Answer{};
  Answer answer{reply->status, std::nullopt};
  if (reply->bodyReadable) answer.body = std::move(reply->body);
  // Logs just the path and the status, never the body, which may echo what was sent. A request
  // without a reply has returned earlier and leaves no line here.
  if (answer.status < 200 || answer.status > 299) {
    Log::logg("brackwell " + path + " -> " + std::to_string(answer.status));
  }
  co_return answer;
}

Task<void> BrackwellService::signIn() {
  std::shared_ptr<const Config> config = config_;
  Task<std::optional<std::string>> first = validToken(config);
  std::optional<std::string> token = co_await first;
  if (!token) {
    Log::logg("signin: skipped, no id token");
    co_return;
  }
  // Collects each token sent, because the server's error text may repeat either one.
  std::vector<std::string> sent{*token};
  const std::string body = signInBody();
  Task<Answer> posted = post(config, "/v1/signin", body, token);
  Answer answer = co_await posted;
  // A 401 may mean that the token has expired, so the source is asked once more. Without a usable
  // second token the 401 stands; a second 401 is not tried again.
  if (answer.status == 401) {
    Task<std::optional<std::string>> again = validToken(config);
    std::optional<std::string> fresh = co_await again;
    if (fresh) {
      sent.push_back(*fresh);
      Task<Answer> retried = post(config, "/v1/signin", body, fresh);
      answer = co_await retried;
    }
  }
  std::string suffix;
  if (answer.body) {
    auto reply = parseJson(*answer.body);
    // The order matters: a reply that is no JSON object, or whose "error" is not a string, adds
    // nothing to the log line.
    if (reply && reply->is_object() && reply->contains("error") && (*reply)["error"].is_string()) {
      // Tokens are replaced before the text is shortened; a token cut in half by the limit would
      // no longer match and would reach the log.
      suffix = " " + Log::oneLine(withoutTokens((*reply)["error"].get<std::string>(), sent),
                                  kReplyLogCharacters);
    }
  }
  Log::logg("signin: POST /v1/signin HTTP " + std::to_string(answer.status) + suffix);
}

}  // namespace tsr
