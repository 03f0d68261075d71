// Exhaustive proofs behind the kernel's fast paths: every float of a fast
// path's range gives the same float as the literal call it replaces, on the
// math library this program is linked with. The Windows suite builds and
// runs this same file against the DLL's runtime under wine.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>

#include "dsp/kernel_steps.h"

namespace pavisto {
namespace {

float FromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t BitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

// Bit patterns from low (inclusive) to high (exclusive), positive floats.
struct BitRange {
  std::uint32_t low;
  std::uint32_t high;
};

// Every float whose magnitude lies in [low, high), both signs, through
// `fast` and `literal`; counts the floats that differ and keeps the first.
template <typename Fast, typename Literal>
void ExpectSameOnEveryFloat(BitRange range, Fast fast, Literal literal) {
  std::uint64_t differing = 0;
  float first = 0.0f;
  for (std::uint32_t bits = range.low; bits < range.high; ++bits) {
    for (const std::uint32_t sign : {0u, 0x80000000u}) {
      const float x = FromBits(bits | sign);
      if (BitsOf(fast(x)) != BitsOf(literal(x))) {
        if (differing == 0) first = x;
        ++differing;
      }
    }
  }
  EXPECT_EQ(differing, 0u) << "first differing input " << first << " (bits 0x" << std::hex
                           << BitsOf(first) << ")";
}

TEST(LogAmplitudeProof, ProductEqualsLiteralOnEveryFloatOfTheFastRange) {
  const BitRange range{BitsOf(0.25f), BitsOf(1024.0f)};
  // The range tested is exactly the range the fast path takes.
  ASSERT_TRUE(InLogAmplitudeFastRange(FromBits(range.low)));
  ASSERT_TRUE(InLogAmplitudeFastRange(-FromBits(range.low)));
  ASSERT_FALSE(InLogAmplitudeFastRange(FromBits(range.low - 1)));
  ASSERT_TRUE(InLogAmplitudeFastRange(FromBits(range.high - 1)));
  ASSERT_FALSE(InLogAmplitudeFastRange(FromBits(range.high)));
  ASSERT_FALSE(InLogAmplitudeFastRange(-FromBits(range.high)));
  ExpectSameOnEveryFloat(range, LogAmplitudeProduct, LogAmplitudeLiteral);
}

// Outside the fast range LogAmplitude is the literal itself, bit for bit,
// for the values around the range's ends and the special ones.
TEST(LogAmplitudeProof, OutsideTheFastRangeIsTheLiteralCall) {
  const float inf = std::numeric_limits<float>::infinity();
  const float cases[] = {0.0f,
                         -0.0f,
                         std::numeric_limits<float>::denorm_min(),
                         std::numeric_limits<float>::min(),
                         0.1f,
                         -0.2f,
                         FromBits(BitsOf(0.25f) - 1),
                         -FromBits(BitsOf(0.25f) - 1),
                         1024.0f,
                         -1024.0f,
                         5000.0f,
                         -1e30f,
                         std::numeric_limits<float>::max(),
                         inf,
                         -inf};
  for (const float x : cases) {
    EXPECT_FALSE(InLogAmplitudeFastRange(x)) << x;
    EXPECT_EQ(BitsOf(LogAmplitude(x)), BitsOf(LogAmplitudeLiteral(x))) << x;
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(InLogAmplitudeFastRange(nan));
  EXPECT_TRUE(std::isnan(LogAmplitude(nan)));
}

}  // namespace
}  // namespace pavisto
