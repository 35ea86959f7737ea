// The maker's web service on the caller's side, each figure beside its
// reference measured in the same run:
// - BM_Scrub: TelemetryGuard::scrub of a typical event's properties, the
//   reference.
// - BM_Track/0: track of the same event, every upload answered at once (a
//   transport that replies without a network); BM_Track/1: the same while 64
//   uploads wait on a silent server (a loopback socket that never answers
//   the TLS hello), so each further event drops. x_scrub: track over scrub.
// - BM_ParallelMap/0: a parallel map over the compute pool when idle; /1 the
//   same while 64 uploads are held. x_idle: held over idle (target <= 1.05).
// - BM_Spin15: 15 threads spinning for a wall-clock slice; cpus: the
//   processors they got, for reading the all-core figures.
//
// usage: bench_maker_service [benchmark flags]

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/reference_file.h"
#include "bench/spin_loop.h"
#include "core/app/brackwell_service.h"
#include "core/foundation/parallel_map.h"
#include "core/foundation/telemetry_guard.h"

namespace {

using Clock = std::chrono::steady_clock;

const tsr::TelemetryProperties kProperties{
    {"rows", "10k-100k"}, {"columns", 12}, {"via", "menu"},
    {"sorted", true}, {"delimiter", "comma"}, {"file", "/home/ann/salaries.csv"}};

// Replies at once, as a server on the same machine that never waits.
class InstantTransport final : public tsr::HttpTransport {
 public:
  Result get(const std::string&, double, const std::function<bool(const Head&)>&,
             const std::function<bool(std::span<const uint8_t>)>&) override {
    return Result::failed;
  }
  tsr::Task<std::optional<tsr::HttpReply>> send(tsr::HttpRequest) override {
    co_return tsr::HttpReply{204, {}, true};
  }
};

// A loopback socket that accepts connections into its backlog and never
// speaks: each TLS handshake waits there until its time-out.
int silentServer(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 256) != 0) {
    std::perror("silent server");
    std::exit(1);
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

tsr::BrackwellService::Device device() {
  return {tsr::DeviceFacts{{6, 1, 0}, "bench"}, icu::Locale("en_US"), "Etc/UTC"};
}

tsr::IdTokenSource token() {
  return []() -> tsr::Task<std::optional<std::string>> { co_return std::string("bench.token"); };
}

struct Held {
  int socket = -1;
  tsr::MemoryUserDefaults defaults;
  std::unique_ptr<tsr::BrackwellService> service;
  std::vector<tsr::Task<long>> uploads;

  Held() {
    int port = 0;
    socket = silentServer(port);
    tsr::MakerAddresses addresses = tsr::MakerAddresses::build();
    addresses.apiURL = "https://127.0.0.1:" + std::to_string(port);
    service = std::make_unique<tsr::BrackwellService>(
        defaults, std::make_shared<tsr::CurlTransport>(), "bench", tsr::Date::now(), token(), device(),
        addresses, 30);
    while (auto upload = service->send("held", kProperties)) uploads.push_back(*upload);
  }
  // Ends the held uploads before the process's statics go.
  ~Held() {
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    for (auto& upload : uploads) upload.wait();
  }
};

double gScrubNs = 0;
double gTrackNs[2] = {0, 0};
double gMapNs[2] = {0, 0};

void BM_Scrub(benchmark::State& state) {
  auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(tsr::TelemetryGuard::scrub(kProperties));
  gScrubNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
             static_cast<double>(state.iterations());
}
BENCHMARK(BM_Scrub)->MinTime(tsr::bench::minSeconds(0.5));

void BM_Track(benchmark::State& state) {
  const bool held = state.range(0) == 1;
  tsr::MemoryUserDefaults defaults;
  std::unique_ptr<Held> silent;
  std::unique_ptr<tsr::BrackwellService> instant;
  if (held) {
    silent = std::make_unique<Held>();
  } else {
    instant = std::make_unique<tsr::BrackwellService>(defaults, std::make_shared<InstantTransport>(),
                                                      "bench", tsr::Date::now(), token(), device());
  }
  tsr::BrackwellService& service = held ? *silent->service : *instant;
  auto start = Clock::now();
  for (auto _ : state) service.track("document_opened", kProperties);
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                    static_cast<double>(state.iterations());
  gTrackNs[held ? 1 : 0] = ns;
  if (gScrubNs > 0) state.counters["x_scrub"] = ns / gScrubNs;
  tsr::ThreadPool::shared().waitUntilIdle(10);
}
BENCHMARK(BM_Track)->Arg(0)->Arg(1)->MinTime(tsr::bench::minSeconds(0.5));

uint64_t work(int64_t chunk) {
  uint64_t x = static_cast<uint64_t>(chunk) + 1;
  for (int i = 0; i < 200000; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
  return x;
}

void BM_ParallelMap(benchmark::State& state) {
  const bool held = state.range(0) == 1;
  std::unique_ptr<Held> silent;
  if (held) silent = std::make_unique<Held>();
  const int64_t chunks = tsr::bench::scaled(4000);
  auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(tsr::parallelMap(chunks, work));
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                    static_cast<double>(state.iterations());
  gMapNs[held ? 1 : 0] = ns;
  if (held && gMapNs[0] > 0) state.counters["x_idle"] = ns / gMapNs[0];
}
BENCHMARK(BM_ParallelMap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(tsr::bench::minSeconds(1));

const bool kSpin15 = tsr::bench::registerSpin15();

}  // namespace

BENCHMARK_MAIN();
