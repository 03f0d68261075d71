// Numeric rules of the design, stated once.
//
// - Buffers hold 32-bit floats.
// - Every expression is evaluated in double and rounded to float32 only where
//   it is stored into a buffer or passed on as a float argument.
// - Every real-to-integer conversion truncates toward zero; integer
//   divisions truncate toward zero (C++ semantics).
// - Taps and HRIR samples are Q14: 16384 stands for 1.0.
// - Never build with -ffast-math: results are pinned to the bit.
//
// The lossy conversions are named here so that no other file needs a cast.
#ifndef PAVISTO_DSP_NUMERIC_H
#define PAVISTO_DSP_NUMERIC_H

#include <cstdint>

namespace pavisto {

// The one rounding of a double-evaluated value to float32.
constexpr float RoundToFloat(double value) { return static_cast<float>(value); }

// Truncation toward zero of a real value to a 32-bit integer.
constexpr std::int32_t TruncToInt(double value) { return static_cast<std::int32_t>(value); }

// Truncation toward zero of a real value known to lie within +-32767.
constexpr std::int16_t TruncToInt16(double value) { return static_cast<std::int16_t>(value); }

// Narrowing of an integer known to fit 16 bits (delays, record elements).
constexpr std::int16_t ToInt16(std::int32_t value) { return static_cast<std::int16_t>(value); }

// float32 constants of the design, each the float nearest the exact value.
inline constexpr float kPi = 3.1415927410125732f;          // pi
inline constexpr float kPiOver64 = 0.049087387f;           // pi / 64
inline constexpr float kCeilingScale = 3.5430838e-07f;     // 1 / (64 x 44100)
inline constexpr float kRateRatio = 2.2675736545e-05f;     // 1 / 44100
inline constexpr float kSampleScale = 6.103515625e-05f;    // 1 / 16384, exact

inline constexpr double kUnitGain = 16384.0;   // Q14 gain while the peak stays below 2.0
inline constexpr double kFullScale = 32767.0;  // largest stored tap magnitude

static_assert(kPiOver64 == static_cast<float>(3.14159265358979323846 / 64.0));
static_assert(kCeilingScale == static_cast<float>(1.0 / (64.0 * 44100.0)));
static_assert(kRateRatio == static_cast<float>(1.0 / 44100.0));
static_assert(kSampleScale * 16384.0f == 1.0f);

}  // namespace pavisto

#endif
