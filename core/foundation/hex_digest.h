#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tsr {

using Sha256Digest = std::array<uint8_t, 32>;

// Two lowercase hexadecimal digits per byte, high nibble first, no separators.
std::string hexDigest(std::span<const uint8_t> digest);

// Incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const uint8_t> bytes);
  void update(const void* data, size_t size);
  Sha256Digest finish();

  static Sha256Digest of(std::span<const uint8_t> bytes);

 private:
  void* context_;
};

}  // namespace tsr
