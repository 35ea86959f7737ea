// The testimonial form's check, run on every keystroke, beside its
// reference measured in the same run:
// - BM_Utf8Check: one UTF-8 validity check of a 1,000-scalar answer, the
//   reference.
// - BM_CanSend/0: canSend of a form holding that answer (every test
//   passes; the text has full stops but nothing the link pattern could
//   match, so the matcher is not started). x_utf8: over the reference
//   (target <= 20).
// - BM_CanSend/1: the same with "e.coli" in the text, where the link
//   pattern must run over the whole text to say no.
//
// usage: bench_testimonial_form [benchmark flags]

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/reference_file.h"
#include "core/app/testimonial_form.h"
#include "core/foundation/recording_telemetry.h"
#include "core/foundation/utf8.h"

namespace {

using Clock = std::chrono::steady_clock;

// Prose with full stops, commas and a few accented letters: 1,000 scalars.
std::string answer(bool nearLink = false) {
  const std::string sentence =
      "Before this I waited for the caf\u00E9 spreadsheet to open, then it crashed. ";
  std::string text;
  size_t scalars = 0;
  const size_t perSentence = 72;
  while (scalars + perSentence <= 1000) {
    text += sentence;
    scalars += perSentence;
  }
  text += std::string(1000 - scalars, 'x');
  if (nearLink) text.replace(text.size() - 6, 6, "e.coli");
  return text;
}

class NoPoster final : public tsr::ReviewPoster {
 public:
  tsr::Task<std::optional<tsr::ReviewPostReply>> post(std::string, std::string) override {
    co_return std::nullopt;
  }
};

double gCheckNs = 0;

void BM_Utf8Check(benchmark::State& state) {
  const std::string text = answer();
  auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(tsr::isValidUTF8(text));
  gCheckNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
             static_cast<double>(state.iterations());
}
BENCHMARK(BM_Utf8Check)->MinTime(tsr::bench::minSeconds(0.5));

void BM_CanSend(benchmark::State& state) {
  auto form = tsr::TestimonialForm::make(std::make_shared<tsr::MemoryUserDefaults>(),
                                         std::make_shared<NoPoster>(),
                                         std::make_shared<tsr::RecordingTelemetry>(), [] {});
  form->setRating(5);
  form->setAnswer1(answer(state.range(0) == 1));
  form->setName("Noa T., online shop owner");
  form->setConsent(true);
  if (!form->canSend()) state.SkipWithError("the form should pass every test");
  auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(form->canSend());
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                    static_cast<double>(state.iterations());
  if (gCheckNs > 0) state.counters["x_utf8"] = ns / gCheckNs;
}
BENCHMARK(BM_CanSend)->Arg(0)->Arg(1)->MinTime(tsr::bench::minSeconds(0.5));

}  // namespace

BENCHMARK_MAIN();
