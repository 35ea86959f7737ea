// Replacing the reference file (see reference_file.h) with three edited
// cells, timed against `cp` + `sync FILE` of the same file right before it in
// the same run: the replacer as it runs (the original hashed on a thread of
// its own while the new file is written) and, for comparison, with the hash
// before the write. Inside each timed replace, the system-call seam times the
// swap itself (the exchange), the syncs after it and the drop of the draft
// (the removals after the swap); the fingerprint and the write of the new
// file (writer output, write, fsync) are also timed on their own.
//
// Copies go to a fresh folder beside the reference that is removed at the
// end; the disk is synced before each timed step, so that no write-back of an
// earlier step (the draft's base copy) lands in it.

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
#include <utility>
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

// Calls through to the system, adding up the time spent in the exchange, in
// the syncs after it and in the removals after it (the draft's drop and the
// replacement folder's).
class TimedCalls : public tsr::SystemCalls {
 public:
  double swapSeconds = 0, syncAfterSeconds = 0, dropSeconds = 0;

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
  int unlink(const char* path) override { return removed([&] { return SystemCalls::unlink(path); }); }
  int unlinkat(int fd, const char* path, int flags) override {
    return removed([&] { return SystemCalls::unlinkat(fd, path, flags); });
  }
  int rmdir(const char* path) override { return removed([&] { return SystemCalls::rmdir(path); }); }

 private:
  // Calls before the swap are the writer's and the hash's: not added here.
  int synced(const std::function<int()>& call) { return added(syncAfterSeconds, call); }
  int removed(const std::function<int()>& call) { return added(dropSeconds, call); }
  int added(double& to, const std::function<int()>& call) {
    int result = 0;
    const double took = secondsOf([&] { result = call(); });
    if (swapped_) to += took;
    return result;
  }
  bool swapped_ = false;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figures {
  std::vector<double> copy, total, swap, syncAfter, drop;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const fs::path source = tsr::bench::requireReferenceCsv();
  const fs::path folder = tsr::bench::scratchFolder("replacer-bench");
  const fs::path original = folder / "original.csv";
  tsr::DraftStore store(folder / "Drafts");

  tsr::bench::warmPageCache(source);
  Figures beside, before;
  std::vector<double> fingerprint, write;
  const int runs = tsr::bench::shortRun() ? 1 : 3;
  for (int run = 0; run < runs; ++run) {
    for (const tsr::Replacer::Hashing hashing :
         {tsr::Replacer::Hashing::whileWriting, tsr::Replacer::Hashing::beforeWriting}) {
      Figures& figures = hashing == tsr::Replacer::Hashing::whileWriting ? beside : before;
      const fs::path copied = folder / "copy.csv";
      figures.copy.push_back(secondsOf([&] {
        shell("cp " + quoted(source) + " " + quoted(copied) + " && sync " + quoted(copied));
      }));
      fs::rename(copied, original);

      const tsr::CSVTable table = tsr::blockOn(tsr::CSVFile::open(original)->index(std::nullopt));
      tsr::Overlay overlay;
      const int64_t rows = overlay.rowCount(table);
      for (int64_t row : {int64_t{1}, rows / 2, rows - 2}) {
        overlay.apply(tsr::Edit::operation(tsr::Operation::setCell(row, 0, "edited")), table);
      }
      tsr::Fingerprint print;
      fingerprint.push_back(secondsOf([&] { print = tsr::Fingerprint::of(original.string()); }));
      if (hashing == tsr::Replacer::Hashing::whileWriting) {
        // The write step alone, into a sibling file as the replacer writes it.
        const fs::path sibling = folder / "sibling.csv";
        ::sync();
        write.push_back(secondsOf([&] {
          const auto output = tsr::CSVWriter::output(table, overlay, std::nullopt, std::nullopt);
          const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
          tsr::CSVWriter::writeOutput(output, fd);
          tsr::FileIO::sync(fd, false, "file");
          ::close(fd);
        }));
        fs::remove(sibling);
      }
      const tsr::Draft draft = store.create(original, print, std::nullopt, [](const tsr::AppError&) {});
      const tsr::ReplaceConsent consent{print, tsr::summary(overlay), std::nullopt,
                                        tsr::editsDigest(overlay)};
      ::sync();
      TimedCalls timed;
      {
        tsr::ScopedSystemCalls scope(timed);
        figures.total.push_back(secondsOf([&] {
          (void)tsr::Replacer::replace(original, table, overlay, consent, store, draft.info.id,
                                       hashing);
        }));
      }
      figures.swap.push_back(timed.swapSeconds);
      figures.syncAfter.push_back(timed.syncAfterSeconds);
      figures.drop.push_back(timed.dropSeconds);
      fs::remove(original);
    }
  }
  fs::remove_all(folder);

  std::printf("file %s, %.2f GiB, medians of %d runs\n", source.c_str(),
              static_cast<double>(fs::file_size(source)) / (1 << 30), runs);
  std::printf("fingerprint alone %8.3f s, write + fsync alone %8.3f s\n", median(fingerprint),
              median(write));
  for (const auto& [name, figures] :
       {std::pair<const char*, const Figures&>{"replace, hash beside the write", beside},
        std::pair<const char*, const Figures&>{"replace, hash before the write", before}}) {
    const double cp = median(figures.copy), all = median(figures.total);
    std::printf("%-32s %8.3f s   cp + sync %8.3f s   ratio %.2f\n", name, all, cp, all / cp);
    std::printf("  in it: swap %8.6f s, syncs after it %8.3f s, removals after it %8.3f s\n",
                median(figures.swap), median(figures.syncAfter), median(figures.drop));
  }
  return 0;
}
