// Power-of-two rate conversion around the panner's renderer at high host
// rates.
//
// From 88.2 kHz up the panner runs its renderer at host / k, k the largest
// power of two that keeps the rate at 44.1 kHz or above (88.2 and 176.4 kHz
// at 44.1 kHz; 96, 192 and 384 kHz at 48 kHz), and converts in real time:
// the mono input is decimated by k, the stereo output interpolated by k.
// Both run the same cascade of linear-phase 2:1 lowpass stages, Kaiser-
// windowed sinc FIRs designed at instantiation, with the same filter on both
// ears, so the interaural delay and level pass untouched.
//
// Each stage keeps 0 Hz to the passband edge (20 kHz) flat and rejects by
// at least kStopbandDb everything that its 2:1 step would fold into, or image onto,
// the band below the inner rate's Nyquist. The stage next to the inner
// rate has its stopband start at that Nyquist, so nothing aliases and
// nothing above the inner Nyquist reaches the output: the output is silent
// (at least kStopbandDb down) above 24 kHz at 48 kHz inside, above
// 22.05 kHz at 44.1 kHz inside.
//
// Timing. A stage of N taps delays by (N - 1) / 2 samples of its input rate
// going down and of its output rate coming up, so the round trip through
// the cascade lags by the integer sum over stages of (N - 1) x 2^s host
// samples (stage s = 0 at the host rate). The decimator hands out an inner
// sample on the first host sample of every group of k, and the interpolator
// then k host samples at once, so the output is never short of the input;
// what it has made ahead (at most k - 1 samples) waits for the next call.
//
// Real time: Create allocates every buffer once; nothing else allocates,
// locks or calls the system.
#ifndef PAVISTO_LV2_RESAMPLER_H
#define PAVISTO_LV2_RESAMPLER_H

#include <cstdint>

namespace pavisto::lv2 {

// The lowest rate the renderer runs at after a conversion (its Nyquist
// clears the passband edge), and the highest conversion factor.
constexpr double kMinInnerRate = 44100.0;
constexpr int32_t kMaxFactor = 16;
// Rejection of every stage's stopband, and the widest passband.
constexpr double kStopbandDb = 100.0;
constexpr double kPassbandEdgeHz = 20000.0;

// 1, 2, 4, 8 or 16 for a host rate: the largest power of two that keeps
// host / k at kMinInnerRate or above (1 below 88.2 kHz); 0 for rates that
// would need more (from 32 x 44.1 kHz = 1 411.2 kHz) and for no positive
// rate.
int32_t ResampleFactorFor(double host);

// One stage's filter as designed for a host rate and factor: `taps` odd and
// symmetric, unit gain at 0 Hz.
struct StageDesign {
  double rate;      // the stage's high rate
  double passband;  // edge, Hz
  double stopband;  // edge, Hz
  int32_t length;   // taps
};
StageDesign StageFor(double host, int32_t factor, int32_t stage);
// Writes the stage's `length` taps (double precision, before they are
// stored as floats).
void DesignStage(const StageDesign& design, double* taps);

class Resampler {
 public:
  // Null when the factor is not 2..kMaxFactor or memory runs out. `maxInner`
  // bounds the inner frames of one Decimate or Interpolate call.
  static Resampler* Create(double host, int32_t factor, int32_t maxInner);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  int32_t Factor() const { return factor_; }
  int32_t Stages() const { return stages_; }
  // Host frames by which decimation followed by interpolation lags.
  int32_t Latency() const { return latency_; }
  // Stage s's taps, as run (floats).
  const float* Taps(int32_t stage, int32_t* length) const;

  // Clears every history and phase.
  void Reset();
  // Decimates `count` host frames into `inner`; returns the inner frames
  // made, at most count / k rounded up (and at most maxInner). in and inner
  // may be the same buffer.
  int32_t Decimate(const float* in, int32_t count, float* inner);
  // Interpolates `count` (<= maxInner) inner stereo frames into k x count
  // host frames of left and right.
  void Interpolate(const float* innerLeft, const float* innerRight, int32_t count, float* left, float* right);

 private:
  struct Stage;
  Resampler() = default;
  int32_t factor_ = 1;
  int32_t stages_ = 0;
  int32_t latency_ = 0;
  int32_t maxInner_ = 0;
  Stage* stage_ = nullptr;    // stages_ of them, stage 0 at the host rate
  float* memory_ = nullptr;   // every tap and history
  float* work_[2] = {};       // interpolation's two ping-pong buffers, k x maxInner each
};

}  // namespace pavisto::lv2

#endif  // PAVISTO_LV2_RESAMPLER_H
