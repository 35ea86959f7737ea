#include "core/platform/http_transport.h"

#include <curl/curl.h>

#include <mutex>

namespace tsr {

namespace {

void initializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl;
  const std::function<bool(const HttpTransport::Head&)>* onHead;
  const std::function<bool(std::span<const uint8_t>)>* onData;
  bool headSeen = false;
  bool stopped = false;
  bool notHTTP = false;
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t length = size * count;
  std::string_view line(data, length);
  if (line != "\r\n" && line != "\n") return length;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return length;  // an interim block; the real one follows
  curl_off_t expected = -1;
  curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
  t->headSeen = true;
  if (!(*t->onHead)(HttpTransport::Head{status, expected >= 0 ? expected : -1})) {
    t->stopped = true;
    return 0;  // makes curl stop with a write error
  }
  return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t length = size * count;
  if (!t->headSeen) {
    t->notHTTP = true;
    return 0;
  }
  if (!(*t->onData)({reinterpret_cast<const uint8_t*>(data), length})) {
    t->stopped = true;
    return 0;
  }
  return length;
}

}  // namespace

CurlTransport::CurlTransport(std::optional<std::string> caFile) : caFile_(std::move(caFile)) {}

HttpTransport::Result CurlTransport::get(const std::string& url, double timeoutSeconds,
                                         const std::function<bool(const Head&)>& onHead,
                                         const std::function<bool(std::span<const uint8_t>)>& onData) {
  initializeOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Result::failed;
  Transfer transfer{curl, &onHead, &onData};
  long seconds = timeoutSeconds > 1 ? static_cast<long>(timeoutSeconds) : 1;

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (caFile_) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_->c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  // No cached data; the time-out is one of silence, as for the platform's requests.
  struct curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, seconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (transfer.stopped) return Result::stopped;
  if (code != CURLE_OK || transfer.notHTTP || !transfer.headSeen) return Result::failed;
  return Result::completed;
}

}  // namespace tsr
