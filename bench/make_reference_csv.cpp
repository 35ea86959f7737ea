// Writes the reference CSV that the indexing and reading benchmarks share:
// about 1 GiB of realistic records (ids, names, prices, dates, booleans and
// quoted text with commas, doubled quotes and, in about 2% of records, a line
// break). The output is deterministic for a given size, and it is written to a
// temporary sibling and renamed, so a reader that waits for the path never
// sees half a file.
//
// usage: bench_make_reference_csv [PATH [BYTES]]
//   PATH  defaults to $TSR_REFERENCE_CSV, else $TMPDIR/tsr-reference.csv; BYTES
//   to 1 GiB (1073741824).

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/random.h"
#include "bench/reference_file.h"
#include "bench/reference_words.h"

namespace {

using tsr::bench::Random;
using namespace tsr::bench;

class Writer {
 public:
  explicit Writer(FILE* f) : file_(f) {}
  ~Writer() { flush(); }
  void put(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
    ++total_;
  }
  void put(const char* s) {
    while (*s) put(*s++);
  }
  void number(uint64_t v, int minDigits = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = char('0' + v % 10);
      v /= 10;
    } while (v || n < minDigits);
    while (n) put(digits[--n]);
  }
  bool flush() {
    if (used_ && std::fwrite(buffer_, 1, used_, file_) != used_) failed_ = true;
    used_ = 0;
    return !failed_;
  }
  uint64_t total() const { return total_; }
  bool failed() const { return failed_; }

 private:
  FILE* file_;
  char buffer_[1 << 20];
  size_t used_ = 0;
  uint64_t total_ = 0;
  bool failed_ = false;
};

void comment(Random& r, Writer& w) {
  // Most comments are quoted because they hold a comma; a few are plain words.
  const uint64_t kind = r.below(100);
  if (kind < 15) {
    w.put(pick(r, kWords));
    return;
  }
  w.put('"');
  const int words = 3 + int(r.below(9));
  for (int i = 0; i < words; ++i) {
    if (i) w.put(r.below(4) == 0 ? ", " : " ");
    w.put(pick(r, kWords));
  }
  if (kind < 25) {
    w.put(", said \"\"");
    w.put(pick(r, kWords));
    w.put("\"\"");
  }
  if (kind >= 98) {
    w.put(",\n");
    w.put(pick(r, kWords));
    w.put(" ");
    w.put(pick(r, kWords));
  }
  w.put('"');
}

void record(uint64_t id, Random& r, Writer& w) {
  w.number(id);
  w.put(',');
  w.put(pick(r, kFirst));
  w.put(' ');
  w.put(pick(r, kLast));
  w.put(',');
  w.put(pick(r, kCities));
  w.put(',');
  w.number(r.below(100000));
  w.put('.');
  w.number(r.below(100), 2);
  w.put(',');
  w.number(1 + r.below(500));
  w.put(',');
  w.number(2015 + r.below(11));
  w.put('-');
  w.number(1 + r.below(12), 2);
  w.put('-');
  w.number(1 + r.below(28), 2);
  w.put(',');
  w.put(r.below(2) ? "true" : "false");
  w.put(',');
  comment(r, w);
  w.put('\n');
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : tsr::bench::referenceCsv().string();
  uint64_t target = 1ULL << 30;
  if (argc > 2) target = std::strtoull(argv[2], nullptr, 10);
  const std::string temporary = path + ".tmp." + std::to_string(getpid());

  FILE* f = std::fopen(temporary.c_str(), "wbx");
  if (!f) {
    std::fprintf(stderr, "open %s: %s\n", temporary.c_str(), std::strerror(errno));
    return 1;
  }
  uint64_t records = 0;
  {
    Writer w(f);
    Random r{42};
    w.put("id,name,city,price,quantity,date,active,comment\n");
    while (w.total() < target) record(++records, r, w);
    if (!w.flush()) {
      std::fprintf(stderr, "write %s: %s\n", temporary.c_str(), std::strerror(errno));
      std::fclose(f);
      std::remove(temporary.c_str());
      return 1;
    }
  }
  if (std::fflush(f) != 0 || fsync(fileno(f)) != 0 || std::fclose(f) != 0) {
    std::fprintf(stderr, "close %s: %s\n", temporary.c_str(), std::strerror(errno));
    std::remove(temporary.c_str());
    return 1;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "rename %s: %s\n", path.c_str(), std::strerror(errno));
    std::remove(temporary.c_str());
    return 1;
  }
  std::printf("{\"path\": \"%s\", \"records\": %" PRIu64 "}\n", path.c_str(), records + 1);
  return 0;
}
