/*
 * Replaces exact numbers with coarse labels by testing rising exclusive limits, so the order of
 * the tests matters: 999 gives "100-999" and 1000 gives "1k-10k".
 */
#include "core/foundation/telemetry_bucket.h"

namespace tsr::TelemetryBucket {

std::string count(int64_t n) {
  if (n <= 0) return "0";
  if (n < 10) return "1-9";
  if (n < 100) return "10-99";
  if (n < 1'000) return "100-999";
  if (n < 10'000) return "1k-10k";
  if (n < 100'000) return "10k-100k";
  if (n < 1'000'000) return "100k-1M";
  return ">1M";
}

// Zero and negative sizes also give "<1MB".
std::string bytes(int64_t b) {
  if (b < 1'000'000) return "<1MB";
  if (b < 10'000'000) return "1-10MB";
  if (b < 100'000'000) return "10-100MB";
  if (b < 1'000'000'000) return "100MB-1GB";
  return ">1GB";
}

}  // namespace tsr::TelemetryBucket
