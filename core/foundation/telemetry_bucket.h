#pragma once

#include <cstdint>
#include <string>

// Counts and sizes leave the machine only as these coarse labels.
namespace tsr::TelemetryBucket {

// "0", "1-9", "10-99", "100-999", "1k-10k", "10k-100k", "100k-1M", ">1M".
std::string count(int64_t n);
// Decimal megabytes: "<1MB", "1-10MB", "10-100MB", "100MB-1GB", ">1GB".
std::string bytes(int64_t b);

}  // namespace tsr::TelemetryBucket
