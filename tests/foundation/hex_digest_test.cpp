/*
 * Checks SHA-256 against known digests, its hex form, and Date conversions between Unix time, the
 * 2001 reference date and timespec.
 */
#include "core/foundation/hex_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "core/foundation/date.h"

namespace tsr {
namespace {

// Copies nothing, so the string must outlive the span. A temporary lasts to the end of the full
// expression, long enough for the update calls below.
std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(HexDigestTest, KnownDigestsAndIncrementalEqualsOnePass) {
  EXPECT_EQ(hexDigest(Sha256::of({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hexDigest(Sha256::of(bytesOf("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string text(100000, 'x');
  Sha256 steps;
  // 777 bytes are 12 blocks of 64 and 9 more, so the second update begins inside a block.
  steps.update(bytesOf(text.substr(0, 777)));
  steps.update(bytesOf(text.substr(777)));
  EXPECT_EQ(steps.finish(), Sha256::of(bytesOf(text)));
  const uint8_t nibbles[] = {0x0f, 0xa0, 0x00, 0xff};
  EXPECT_EQ(hexDigest(nibbles), "0fa000ff");
}

TEST(DateTest, ReferenceDateAndTimespecRoundTrip) {
  EXPECT_EQ(Date::fromUnix(978307200).secondsSinceReferenceDate, 0);
  EXPECT_EQ(Date{0}.iso8601(), "2001-01-01T00:00:00Z");
  timespec ts{1700000000, 123456789};
  Date d = Date::fromTimespec(ts);
  EXPECT_NEAR(d.unixSeconds(), 1700000000.123456789, 1e-6);
  timespec back = d.toTimespec();
  EXPECT_EQ(back.tv_sec, ts.tv_sec);
  // In a double, 7.2e8 seconds have steps of about 119 ns, so an exact match cannot be expected.
  EXPECT_NEAR(back.tv_nsec, ts.tv_nsec, 1000);
}

}  // namespace
}  // namespace tsr
