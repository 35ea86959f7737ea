// Replacing the reference file (see reference_file.h) with three edited
// cells, timed against `cp` + `sync FILE` of the same file in the same run.
// Inside the timed replace, the system-call seam times the swap itself (the
// exchange) and the syncs before and after it; the fingerprint and the write
// of the new file (writer output, write, fsync) are also timed on their own.
//
// Copies go to a fresh folder beside the reference that is removed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/reference_file.h"
#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/drafts/csv_writer.h"
#include "core/platform/file_io.h"
#include "core/drafts/change_summary.h"
#include "core/drafts/draft_store.h"
#include "core/drafts/overlay.h"
#include "core/drafts/replacer.h"
#include "core/foundation/task.h"
#include "core/platform/system_calls.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsOf(const std::function<void()>& work) {
  const auto began = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - began).count();
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Calls through to the system, adding up the time spent in the exchange and in
// the syncs on either side of it.
class TimedCalls : public tsr::SystemCalls {
 public:
  double swapSeconds = 0, syncBeforeSeconds = 0, syncAfterSeconds = 0;

  int renameat2(int a, const char* from, int b, const char* to, unsigned int flags) override {
    int result = 0;
    swapSeconds += secondsOf([&] { result = SystemCalls::renameat2(a, from, b, to, flags); });
    swapped_ = swapped_ || result == 0;
    return result;
  }
  int rename(const char* from, const char* to) override {
    int result = 0;
    swapSeconds += secondsOf([&] { result = SystemCalls::rename(from, to); });
    swapped_ = swapped_ || result == 0;
    return result;
  }
  int fsync(int fd) override { return synced([&] { return SystemCalls::fsync(fd); }); }
  int fdatasync(int fd) override { return synced([&] { return SystemCalls::fdatasync(fd); }); }

 private:
  int synced(const std::function<int()>& call) {
    int result = 0;
    (swapped_ ? syncAfterSeconds : syncBeforeSeconds) += secondsOf([&] { result = call(); });
    return result;
  }
  bool swapped_ = false;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const fs::path source = tsr::bench::requireReferenceCsv();
  const fs::path folder = tsr::bench::scratchFolder("replacer-bench");
  const fs::path original = folder / "original.csv";
  tsr::DraftStore store(folder / "Drafts");

  tsr::bench::warmPageCache(source);
  std::vector<double> copy, fingerprint, write, total, swap, syncBefore, syncAfter;
  for (int run = 0; run < 3; ++run) {
    const fs::path copied = folder / "copy.csv";
    copy.push_back(secondsOf([&] { shell("cp " + quoted(source) + " " + quoted(copied) + " && sync " + quoted(copied)); }));
    fs::rename(copied, original);

    const tsr::CSVTable table = tsr::blockOn(tsr::CSVFile::open(original)->index(std::nullopt));
    tsr::Overlay overlay;
    const int64_t rows = overlay.rowCount(table);
    for (int64_t row : {int64_t{1}, rows / 2, rows - 2}) {
      overlay.apply(tsr::Edit::operation(tsr::Operation::setCell(row, 0, "edited")), table);
    }
    tsr::Fingerprint print;
    fingerprint.push_back(secondsOf([&] { print = tsr::Fingerprint::of(original.string()); }));
    // The write step alone, into a sibling file as the replacer writes it.
    const fs::path sibling = folder / "sibling.csv";
    write.push_back(secondsOf([&] {
      const auto output = tsr::CSVWriter::output(table, overlay, std::nullopt, std::nullopt);
      const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      tsr::CSVWriter::writeOutput(output, fd);
      tsr::FileIO::sync(fd, false, "file");
      ::close(fd);
    }));
    fs::remove(sibling);
    const tsr::Draft draft = store.create(original, print, std::nullopt, [](const tsr::AppError&) {});
    const tsr::ReplaceConsent consent{print, tsr::summary(overlay), std::nullopt, tsr::editsDigest(overlay)};
    TimedCalls timed;
    {
      tsr::ScopedSystemCalls scope(timed);
      total.push_back(secondsOf([&] {
        (void)tsr::Replacer::replace(original, table, overlay, consent, store, draft.info.id);
      }));
    }
    swap.push_back(timed.swapSeconds);
    syncBefore.push_back(timed.syncBeforeSeconds);
    syncAfter.push_back(timed.syncAfterSeconds);
    fs::remove(original);
  }
  fs::remove_all(folder);

  const double cp = median(copy), fp = median(fingerprint), wr = median(write), all = median(total);
  std::printf("file %s, %.2f GiB, medians of %zu runs\n", source.c_str(),
              static_cast<double>(fs::file_size(source)) / (1 << 30), total.size());
  std::printf("cp + sync           %8.3f s\n", cp);
  std::printf("replace (3 cells)   %8.3f s   ratio to cp + sync %.2f\n", all, all / cp);
  std::printf("  in the replace: fsync of the new file %8.3f s, swap %8.6f s, syncs after %8.3f s\n",
              median(syncBefore), median(swap), median(syncAfter));
  std::printf("  on their own: fingerprint %8.3f s, write + fsync %8.3f s\n", fp, wr);
  return 0;
}
