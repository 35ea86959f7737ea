/*
 * Turns the bytes of a version manifest into either a checked UpdateManifest or a named failure,
 * and supplies the fetcher that brings those bytes in. TransportUpdateFetcher collects status and
 * body in background work, and parse then takes the body through UTF-8, JSON, field and URL checks
 * in that order. The URL step relies on libcurl's parser and hands back libcurl's own spelling of
 * the address. UpdateCheckOutcome wraps the final answer.
 */
#include "core/update/update_manifest.h"

#include <curl/curl.h>

#include <array>

#include "core/foundation/raw_value_table.h"
#include "core/foundation/utf8.h"
#include "core/foundation/json.h"

#ifndef TSR_MAKER_HOST
#define TSR_MAKER_HOST "tessarine.app"
#endif

namespace tsr {

std::string makerHost() { return TSR_MAKER_HOST; }

namespace {

constexpr RawValueTable<UpdateCheckFailure, 5> kFailureNames{{
    {UpdateCheckFailure::network, "network"},
    {UpdateCheckFailure::httpStatus, "http_status"},
    {UpdateCheckFailure::badJSON, "bad_json"},
    {UpdateCheckFailure::missingField, "missing_field"},
    {UpdateCheckFailure::badURL, "bad_url"},
}};

// Frees its libcurl handle on destruction, so keep it as a local: a copy would free the same
// handle twice. part() answers nullopt for an absent component, which allowedURL uses to tell that
// no user or password was given.
struct CurlURL {
  CURLU* handle = curl_url();
  ~CurlURL() { curl_url_cleanup(handle); }
  std::optional<std::string> part(CURLUPart which) const {
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
  }
};

}  // namespace

std::optional<std::string> urlHost(const std::string& url) {
  CurlURL parsed;
  if (curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return parsed.part(CURLUPART_HOST);
}

std::string_view rawValue(UpdateCheckFailure failure) {
  return rawValueIn(kFailureNames, failure, "network");
}

std::optional<UpdateCheckFailure> updateCheckFailureFromRawValue(std::string_view raw) {
  return valueIn(kFailureNames, raw);
}

namespace UpdateManifestParser {

std::optional<std::string> allowedURL(std::string_view text, std::string_view host) {
  // The parser below lowercases schemes, so the scheme is compared as written first.
  auto colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(0, colon) != "https") return std::nullopt;
  // The text goes to libcurl as a C string, which ends at the first NUL; anything after it would
  // go unchecked.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string url(text);
  CurlURL parsed;
  if (curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto parsedHost = parsed.part(CURLUPART_HOST);
  if (!parsedHost || *parsedHost != host) return std::nullopt;
  if (parsed.part(CURLUPART_USER) || parsed.part(CURLUPART_PASSWORD)) return std::nullopt;
  auto whole = parsed.part(CURLUPART_URL);
  if (!whole) return std::nullopt;
  // The caller gets the rebuilt string, not the input, so the rebuilt string must pass the host
  // check too.
  auto again = urlHost(*whole);
  if (!again || *again != host) return std::nullopt;
  return *whole;
}

Parsed parse(std::span<const uint8_t> body, std::string_view host) {
  std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  if (!isValidUTF8(text)) return Parsed{UpdateCheckFailure::badJSON, std::nullopt};
  // A byte order mark is valid UTF-8 but not part of JSON's grammar, so it goes after the first
  // check and before the parser.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  auto json = parseJson(text);
  if (!json || !json->is_object()) return Parsed{UpdateCheckFailure::badJSON, std::nullopt};

  std::optional<int64_t> build;
  std::array<std::optional<std::string>, 5> strings;
  constexpr std::array<const char*, 5> kStringKeys = {"version", "url", "sha256",
                                                       "minimumSystemVersion", "published"};
  // A null counts as absent and ends as missingField further down, while a value that jsonInt64
  // cannot convert is badJSON.
  if (auto it = json->find("build"); it != json->end() && !it->is_null()) {
    build = jsonInt64(*it);
    if (!build) return Parsed{UpdateCheckFailure::badJSON, std::nullopt};
  }
  for (size_t i = 0; i < kStringKeys.size(); ++i) {
    auto it = json->find(kStringKeys[i]);
    if (it == json->end() || it->is_null()) continue;
    if (!it->is_string()) return Parsed{UpdateCheckFailure::badJSON, std::nullopt};
    strings[i] = it->get<std::string>();
  }
  // Strings are checked before the build, so a manifest with build 42 but no "sha256" gives
  // missingField together with 42.
  for (const auto& s : strings)
    if (!s) return Parsed{UpdateCheckFailure::missingField, build};
  if (!build) return Parsed{UpdateCheckFailure::missingField, std::nullopt};
  auto url = allowedURL(*strings[1], host);
  if (!url) return Parsed{UpdateCheckFailure::badURL, build};
  // The indexes follow the order of kStringKeys; reordering the keys means changing them here and
  // in the allowedURL call.
  return Parsed{UpdateManifest{*strings[0], *build, *url, *strings[2], *strings[3], *strings[4]},
                build};
}

}  // namespace UpdateManifestParser

UpdateCheckOutcome UpdateCheckOutcome::none(int64_t remoteBuild) {
  UpdateCheckOutcome o;
  o.kind_ = Kind::none;
  o.remoteBuild_ = remoteBuild;
  return o;
}

// remoteBuild_ stays 0 here; the offered build number is in the manifest.
UpdateCheckOutcome UpdateCheckOutcome::available(UpdateManifest manifest) {
  UpdateCheckOutcome o;
  o.kind_ = Kind::available;
  o.manifest_ = std::move(manifest);
  return o;
}

UpdateCheckOutcome UpdateCheckOutcome::failed(UpdateCheckFailure failure) {
  UpdateCheckOutcome o;
  o.kind_ = Kind::failed;
  o.failure_ = failure;
  return o;
}

UpdateCheckOutcome UpdateCheckOutcome::skipped() { return UpdateCheckOutcome(); }

TransportUpdateFetcher::TransportUpdateFetcher(std::shared_ptr<HttpTransport> transport)
    : transport_(std::move(transport)) {}

Task<UpdateFetchReply> TransportUpdateFetcher::fetch(const std::string& url) {
  auto transport = transport_;
  // The work holds its own transport and URL, so it does not depend on the fetcher staying alive.
  return detached([transport, url]() -> UpdateFetchReply {
    UpdateFetchReply reply;
    auto result = transport->get(
        url, 15,
        [&](const HttpTransport::Head& head) {
          reply.status = head.status;
          return true;
        },
        [&](std::span<const uint8_t> block) {
          reply.body.insert(reply.body.end(), block.begin(), block.end());
          return true;
        });
    // A transfer that breaks off discards the partial body, so a truncated manifest never reaches
    // the caller as a reply.
    if (result != HttpTransport::Result::completed) throw UpdateFetchError();
    return reply;
  });
}

}  // namespace tsr
