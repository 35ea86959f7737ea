#include "core/platform/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace tsr {

namespace {

void stopEveryNetwork();

// Network threads still waiting at exit are stopped before the TLS library's
// own exit handlers free what they use; this value is made after curl's
// initialization, so its destructor runs before them.
struct NetworkRegistry {
  std::mutex lock;
  // Each network, and how to stop it while it lives.
  std::vector<std::pair<std::weak_ptr<void>, std::function<void()>>> stops;
  bool closed = false;
  ~NetworkRegistry() { stopEveryNetwork(); }
};

NetworkRegistry& registry() {
  static NetworkRegistry r;
  return r;
}

void initializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    registry();
  });
}

struct Transfer {
  CURL* curl;
  const std::function<bool(const HttpTransport::Head&)>* onHead;
  const std::function<bool(std::span<const uint8_t>)>* onData;
  bool headSeen = false;
  bool stopped = false;
  bool notHTTP = false;
};

// The status, once a header line ends the reply's final head; none for
// other lines and for interim (1xx) heads, which the real one follows.
std::optional<long> finalHeadStatus(CURL* curl, std::string_view line) {
  if (line != "\r\n" && line != "\n") return std::nullopt;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return std::nullopt;
  return status;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t length = size * count;
  std::optional<long> head = finalHeadStatus(t->curl, {data, length});
  if (!head) return length;
  const long status = *head;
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

// What every transfer shares: https only, no redirects, verified peers, and
// a time-out of silence, as for the platform's requests.
void configure(CURL* curl, const std::string& url, const std::optional<std::string>& caFile,
               double timeoutSeconds) {
  long seconds = timeoutSeconds > 1 ? static_cast<long>(timeoutSeconds) : 1;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (caFile) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile->c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, seconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
}

bool isHeaderText(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One request on its way: owned by the network thread from the hand-over
// until it resumes the waiting coroutine.
struct Exchange {
  HttpRequest request;
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  long status = 0;
  bool headSeen = false;
  bool notHTTP = false;
  bool overCap = false;
  std::string body;
  std::optional<HttpReply> reply;
  std::coroutine_handle<> waiter;
  Executor* executor = nullptr;
  CancelToken token;
  // Silence is counted from the last byte either way.
  curl_off_t moved = 0;
  std::chrono::steady_clock::time_point lastMoved = std::chrono::steady_clock::now();

  ~Exchange() {
    if (curl != nullptr) curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
  }
};

size_t onRequestHeader(char* data, size_t size, size_t count, void* user) {
  auto* e = static_cast<Exchange*>(user);
  size_t length = size * count;
  std::optional<long> head = finalHeadStatus(e->curl, {data, length});
  if (!head) return length;
  e->status = *head;
  e->headSeen = true;
  return length;
}

size_t onRequestBody(char* data, size_t size, size_t count, void* user) {
  auto* e = static_cast<Exchange*>(user);
  size_t length = size * count;
  if (!e->headSeen) {
    e->notHTTP = true;
    return 0;
  }
  if (e->body.size() + length > e->request.replyCap) {
    // Not read further: a reply this long is none the client understands.
    e->overCap = true;
    e->body.clear();
    return 0;
  }
  e->body.append(data, length);
  return length;
}

// curl's own low-speed check averages over several seconds, so a body sent
// at the start keeps a silent server alive well past the time-out; this
// counts the silence itself.
int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* e = static_cast<Exchange*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (received + sent != e->moved) {
    e->moved = received + sent;
    e->lastMoved = now;
    return 0;
  }
  const double silent = std::chrono::duration<double>(now - e->lastMoved).count();
  return silent > std::max(1.0, e->request.timeoutSeconds) ? 1 : 0;
}

// Sets up the easy handle on the caller's thread; false refuses the request.
bool prepare(Exchange& e, const std::optional<std::string>& caFile) {
  const HttpRequest& r = e.request;
  if (r.method.empty() || !isHeaderText(r.method) || !isHeaderText(r.url)) return false;
  for (const auto& [name, value] : r.headers) {
    if (name.empty() || !isHeaderText(name) || !isHeaderText(value) ||
        name.find(':') != std::string::npos) {
      return false;
    }
  }
  initializeOnce();
  e.curl = curl_easy_init();
  if (e.curl == nullptr) return false;
  configure(e.curl, r.url, caFile, r.timeoutSeconds);
  curl_easy_setopt(e.curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  if (!r.body.empty() || r.method == "POST" || r.method == "PUT") {
    curl_easy_setopt(e.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(e.curl, CURLOPT_POSTFIELDS, r.body.data());
  }
  for (const auto& [name, value] : r.headers) {
    e.headers = curl_slist_append(e.headers, (name + ": " + value).c_str());
  }
  // Headers curl would add on its own are taken out unless the caller set them.
  for (const char* own : {"Accept", "Content-Type", "Expect"}) {
    const bool given = std::any_of(r.headers.begin(), r.headers.end(),
                                   [&](const auto& h) { return sameName(h.first, own); });
    if (!given) e.headers = curl_slist_append(e.headers, (std::string(own) + ":").c_str());
  }
  curl_easy_setopt(e.curl, CURLOPT_HTTPHEADER, e.headers);
  curl_easy_setopt(e.curl, CURLOPT_HEADERFUNCTION, onRequestHeader);
  curl_easy_setopt(e.curl, CURLOPT_HEADERDATA, &e);
  curl_easy_setopt(e.curl, CURLOPT_WRITEFUNCTION, onRequestBody);
  curl_easy_setopt(e.curl, CURLOPT_WRITEDATA, &e);
  curl_easy_setopt(e.curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(e.curl, CURLOPT_XFERINFODATA, &e);
  curl_easy_setopt(e.curl, CURLOPT_NOPROGRESS, 0L);
  return true;
}

void finish(Exchange& e, CURLcode code) {
  if (e.overCap && e.headSeen) {
    e.reply = HttpReply{e.status, std::string(), false};
  } else if (code == CURLE_OK && e.headSeen && !e.notHTTP) {
    e.reply = HttpReply{e.status, std::move(e.body), true};
  }
}

void stopEveryNetwork() {
  NetworkRegistry& r = registry();
  std::vector<std::pair<std::weak_ptr<void>, std::function<void()>>> stops;
  {
    std::lock_guard guard(r.lock);
    r.closed = true;
    stops.swap(r.stops);
  }
  for (auto& [network, stop] : stops) stop();
}

}  // namespace

// The thread that runs every request of one transport through curl's multi
// interface: transfers wait on sockets here, never on a pool's thread.
class CurlTransport::Network {
 public:
  Network() = default;
  ~Network() { stop(); }

  // Until the process exits, the registry can stop this network.
  static std::shared_ptr<Network> make() {
    initializeOnce();
    auto network = std::make_shared<Network>();
    NetworkRegistry& r = registry();
    std::lock_guard guard(r.lock);
    if (!r.closed) {
      std::erase_if(r.stops, [](const auto& entry) { return entry.first.expired(); });
      std::weak_ptr<Network> weak = network;
      r.stops.emplace_back(weak, [weak] {
        if (auto alive = weak.lock()) alive->stop();
      });
    }
    return network;
  }

  // Takes the exchange, or resumes its waiter at once when stopped.
  void add(std::shared_ptr<Exchange> exchange) {
    {
      std::lock_guard guard(lock_);
      if (!stopping_) {
        if (!thread_.joinable()) {
          multi_ = curl_multi_init();
          thread_ = std::thread([this] { loop(); });
        }
        incoming_.push_back(std::move(exchange));
        if (multi_ != nullptr) curl_multi_wakeup(multi_);
        return;
      }
    }
    resume(*exchange);
  }

  void stop() {
    {
      std::lock_guard guard(lock_);
      if (stopping_) return;
      stopping_ = true;
      if (multi_ != nullptr) curl_multi_wakeup(multi_);
    }
    if (!thread_.joinable()) return;
    // A waiter resumed here may drop the last owner of the transport.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  // Hands the exchange to the network thread and suspends until it is done.
  struct Handover {
    // Pointers only: g++ 12 may destroy an awaiter temporary twice.
    Network* network;
    const std::shared_ptr<Exchange>* exchange;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
      Exchange& e = **exchange;
      e.waiter = handle;
      e.executor = currentExecutor();
      e.token = currentCancel();
      network->add(*exchange);  // may resume the caller at once, on another thread
    }
    void await_resume() const noexcept {}
  };

 private:
  static void resume(Exchange& e) {
    std::coroutine_handle<> waiter = std::exchange(e.waiter, {});
    if (waiter) detail::resumeOnExecutor(e.executor, waiter, e.token);
  }

  void loop() {
    std::map<CURL*, std::shared_ptr<Exchange>> running;
    for (;;) {
      std::deque<std::shared_ptr<Exchange>> added;
      bool stopping;
      {
        std::lock_guard guard(lock_);
        added.swap(incoming_);
        stopping = stopping_;
      }
      if (stopping) {
        for (auto& e : added) running.emplace(e->curl, e);
        break;
      }
      for (auto& e : added) {
        if (curl_multi_add_handle(multi_, e->curl) == CURLM_OK) {
          running.emplace(e->curl, e);
        } else {
          resume(*e);
        }
      }
      int active = 0;
      curl_multi_perform(multi_, &active);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto it = running.find(message->easy_handle);
        if (it == running.end()) continue;
        std::shared_ptr<Exchange> e = std::move(it->second);
        running.erase(it);
        curl_multi_remove_handle(multi_, e->curl);
        finish(*e, message->data.result);
        resume(*e);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    for (auto& [curl, e] : running) {
      curl_multi_remove_handle(multi_, curl);
      resume(*e);
    }
    curl_multi_cleanup(multi_);
  }

  std::mutex lock_;
  std::deque<std::shared_ptr<Exchange>> incoming_;
  CURLM* multi_ = nullptr;
  bool stopping_ = false;
  std::thread thread_;
};

CurlTransport::CurlTransport(std::optional<std::string> caFile)
    : caFile_(std::move(caFile)), network_(Network::make()) {}

CurlTransport::~CurlTransport() { network_->stop(); }

Task<std::optional<HttpReply>> CurlTransport::send(HttpRequest request) {
  auto exchange = std::make_shared<Exchange>();
  exchange->request = std::move(request);
  if (!prepare(*exchange, caFile_)) co_return std::nullopt;
  std::shared_ptr<Network> network = network_;
  co_await Network::Handover{network.get(), &exchange};
  co_return std::move(exchange->reply);
}

HttpTransport::Result CurlTransport::get(const std::string& url, double timeoutSeconds,
                                         const std::function<bool(const Head&)>& onHead,
                                         const std::function<bool(std::span<const uint8_t>)>& onData) {
  initializeOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Result::failed;
  Transfer transfer{curl, &onHead, &onData};
  configure(curl, url, caFile_, timeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  // No cached data.
  struct curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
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
