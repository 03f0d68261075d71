// One design against the frozen reference kernel (bench/reference) and
// against an FFTW cepstrum design of the same magnitudes, in the same run.
// Run:
//   build/bench/pavisto_bench --benchmark_filter='VsReference|VsFftw|GetFilterVsLookup'
//
// Each benchmark alternates blocks of the two designs so that both see the
// same machine state, and reports both costs in ns and their ratio; the ratio
// does not drift with the machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "data/hrir_data.h"
#include "design/direction_design.h"
#include "designer/hrtf_designer.h"
#include "dsp/numeric.h"
#include "dsp/spectral_kernel.h"
#include "reference_design.h"
#include "storage/direction_grid.h"

#if defined(PAVISTO_BENCH_FFTW)
#include <fftw3.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int32_t kAzimuth = 90;
constexpr std::int32_t kElevation = 0;
constexpr std::int32_t kLength = 64;
constexpr int kBlock = 50;

IHrtfDesigner* MakeDesigner() {
  IHrtfDesigner* hrtf = CreatePavisto();
  if (hrtf == nullptr || hrtf->SetFilterLength(kLength) != PAVISTO_S_OK) std::abort();
  return hrtf;
}

struct ReferenceRun {
  alignas(16) float nearEar[pavisto::kSpectrumLength];
  alignas(16) float farEar[pavisto::kSpectrumLength];
  alignas(16) float imaginary[pavisto::kSpectrumLength];
  alignas(16) float spare[pavisto::kSpectrumLength];
  std::int16_t farTaps[kLength + 1];
  std::int16_t nearTaps[kLength + 1];
  const pavisto::HrirRecord* farRecord;
  const pavisto::HrirRecord* nearRecord;
  pavisto::reference::DesignSettings settings;

  ReferenceRun() {
    const auto d = static_cast<std::int32_t>(pavisto::RecordIndexOf(kAzimuth, kElevation));
    farRecord = &pavisto::HrirRecordOf(0, d);
    nearRecord = &pavisto::HrirRecordOf(0, d + 1);
    settings.filterLength = kLength;
  }
  void Design() {
    pavisto::reference::Buffers buffers{nearEar, farEar, imaginary, spare};
    pavisto::reference::DesignPair(*farRecord, *nearRecord, settings, buffers, farTaps, nearTaps);
    benchmark::DoNotOptimize(farTaps);
    benchmark::DoNotOptimize(nearTaps);
    benchmark::ClobberMemory();
  }
};

// Times kBlock calls of a, then of b, per iteration; reports both and a / b.
template <typename A, typename B>
void Alternate(benchmark::State& state, A&& a, B&& b, const char* aName, const char* bName) {
  double aNs = 0.0;
  double bNs = 0.0;
  std::int64_t blocks = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int k = 0; k < kBlock; ++k) a();
    const auto t1 = Clock::now();
    for (int k = 0; k < kBlock; ++k) b();
    const auto t2 = Clock::now();
    aNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    bNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    ++blocks;
  }
  const double calls = static_cast<double>(blocks * kBlock);
  state.counters[aName] = aNs / calls;
  state.counters[bName] = bNs / calls;
  state.counters["ratio"] = aNs / bNs;
}

// One design at n = 64 against the frozen reference kernel: the speed-up.
void BM_DesignVsReference(benchmark::State& state) {
  IHrtfDesigner* hrtf = MakeDesigner();
  pavisto::HrtfDesigner& d = *pavisto::HrtfDesigner::From(hrtf);
  ReferenceRun reference;
  Alternate(
      state,
      [&] {
        pavisto::DesignDirection(d, kAzimuth, kElevation);
        benchmark::ClobberMemory();
      },
      [&] { reference.Design(); }, "design_ns", "reference_ns");
  hrtf->Release();
}
BENCHMARK(BM_DesignVsReference)->Unit(benchmark::kMillisecond);

// A plain table lookup with GetFilter's arguments, called out of line as a
// host calls GetFilter: the argument checks, the fold of a negative azimuth
// and the two records of the pair, nothing else.
std::int16_t g_lookupTable[pavisto::kRecordCount * (kLength + 1)];

[[gnu::noinline]] PAVISTO_HRESULT PlainLookup(std::int32_t azimuth, std::int32_t elevation,
                                              std::int16_t* firstDelay,
                                              const std::int16_t** firstTaps,
                                              std::int16_t* secondDelay,
                                              const std::int16_t** secondTaps) {
  if (azimuth < -180) return PAVISTO_E_INVALIDARG;
  const bool exchange = azimuth < 0;
  const std::int32_t folded = exchange ? -azimuth : azimuth;
  if (pavisto::IsValidDirection(folded, elevation) == 0) return PAVISTO_E_INVALIDARG;
  const std::int16_t* far =
      g_lookupTable + static_cast<std::ptrdiff_t>(pavisto::RecordIndexOf(folded, elevation)) *
                          (kLength + 1);
  const std::int16_t* near = far + kLength + 1;
  *firstTaps = exchange ? near : far;
  *secondTaps = exchange ? far : near;
  *firstDelay = (*firstTaps)[kLength];
  *secondDelay = (*secondTaps)[kLength];
  return PAVISTO_S_OK;
}

// The same lookup on the grid's table-driven index (the one GetFilter
// uses): no division, one range test per coordinate, one table for the
// grid's validity and the record. The tightest yardstick: what GetFilter
// adds to it is the pointer checks, the mark and the run-time length.
[[gnu::noinline]] PAVISTO_HRESULT TableIndexedLookup(std::int32_t azimuth, std::int32_t elevation,
                                                     std::int16_t* firstDelay,
                                                     const std::int16_t** firstTaps,
                                                     std::int16_t* secondDelay,
                                                     const std::int16_t** secondTaps) {
  std::uint32_t position = 0;
  const std::uint32_t record = pavisto::FoldedRecordIndexOf(azimuth, elevation, position);
  if (record == pavisto::kNoRecord) return PAVISTO_E_INVALIDARG;
  const std::int16_t* far = g_lookupTable + static_cast<std::ptrdiff_t>(record) * (kLength + 1);
  const std::int16_t* near = far + kLength + 1;
  const bool exchange = azimuth < 0;
  *firstTaps = exchange ? near : far;
  *secondTaps = exchange ? far : near;
  *firstDelay = (*firstTaps)[kLength];
  *secondDelay = (*secondTaps)[kLength];
  return PAVISTO_S_OK;
}

// GetFilter of a designed direction against the two lookups, all three
// called through a pointer the compiler cannot see through.
void BM_GetFilterVsLookup(benchmark::State& state) {
  IHrtfDesigner* hrtf = MakeDesigner();
  std::int16_t d1 = 0;
  std::int16_t d2 = 0;
  const std::int16_t* t1 = nullptr;
  const std::int16_t* t2 = nullptr;
  hrtf->GetFilter(-kAzimuth, kElevation, &d1, &t1, &d2, &t2);
  auto* volatile lookup = &PlainLookup;
  auto* volatile tableLookup = &TableIndexedLookup;
  IHrtfDesigner* volatile object = hrtf;
  double getNs = 0.0;
  double plainNs = 0.0;
  double tableNs = 0.0;
  std::int64_t blocks = 0;
  constexpr int kCalls = 1000;
  for (auto _ : state) {
    IHrtfDesigner* const designer = object;
    const auto t0 = Clock::now();
    for (int k = 0; k < kCalls; ++k) {
      PAVISTO_HRESULT r = designer->GetFilter(-kAzimuth, kElevation, &d1, &t1, &d2, &t2);
      benchmark::DoNotOptimize(r);
    }
    const auto t1Clock = Clock::now();
    auto* const plain = lookup;
    for (int k = 0; k < kCalls; ++k) {
      PAVISTO_HRESULT r = plain(-kAzimuth, kElevation, &d1, &t1, &d2, &t2);
      benchmark::DoNotOptimize(r);
    }
    const auto t2Clock = Clock::now();
    auto* const table = tableLookup;
    for (int k = 0; k < kCalls; ++k) {
      PAVISTO_HRESULT r = table(-kAzimuth, kElevation, &d1, &t1, &d2, &t2);
      benchmark::DoNotOptimize(r);
    }
    const auto t3Clock = Clock::now();
    getNs += std::chrono::duration<double, std::nano>(t1Clock - t0).count();
    plainNs += std::chrono::duration<double, std::nano>(t2Clock - t1Clock).count();
    tableNs += std::chrono::duration<double, std::nano>(t3Clock - t2Clock).count();
    ++blocks;
  }
  const double calls = static_cast<double>(blocks * kCalls);
  state.counters["get_filter_ns"] = getNs / calls;
  state.counters["lookup_ns"] = plainNs / calls;
  state.counters["table_lookup_ns"] = tableNs / calls;
  // The headline ratio is against the tightest yardstick, the lookup on the
  // same table-driven index; ratio_plain against the plain one.
  state.counters["ratio"] = getNs / tableNs;
  state.counters["ratio_plain"] = getNs / plainNs;
  hrtf->Release();
}
BENCHMARK(BM_GetFilterVsLookup);

#if defined(PAVISTO_BENCH_FFTW)
// A design of the same shaped magnitudes by the real cepstrum with FFTW in
// single precision: per ear a real forward transform to the magnitude, the
// library's shaping steps on the dB spectrum, the interpolation's loss folded
// into it, then cepstrum, fold, exponential and the response, and the
// two-tap interpolation. Four real transforms per ear instead of eight
// complex ones; none of its values are pinned.
class FftwDesign {
 public:
  FftwDesign() {
    plan_r2c_ = fftwf_plan_dft_r2c_1d(kN, real_, spectrum_, FFTW_MEASURE);
    plan_c2r_ = fftwf_plan_dft_c2r_1d(kN, spectrum_, real_, FFTW_MEASURE);
    const auto d = static_cast<std::int32_t>(pavisto::RecordIndexOf(kAzimuth, kElevation));
    far_ = &pavisto::HrirRecordOf(0, d);
    near_ = &pavisto::HrirRecordOf(0, d + 1);
  }
  ~FftwDesign() {
    fftwf_destroy_plan(plan_r2c_);
    fftwf_destroy_plan(plan_c2r_);
  }
  FftwDesign(const FftwDesign&) = delete;
  FftwDesign& operator=(const FftwDesign&) = delete;

  void Design() {
    Magnitude(*near_, nearDb_);
    Magnitude(*far_, farDb_);
    pavisto::ScaleFrequencies(nearDb_, 1.0f, scratch_);
    pavisto::ScaleFrequencies(farDb_, 1.0f, scratch_);
    pavisto::ShiftBand(nearDb_, farDb_, scratch_, 0, 44100);
    pavisto::ScaleDepth(nearDb_, farDb_, 1.0f);
    pavisto::ApplyCeiling(nearDb_, farDb_, 44100);
    const float delay = pavisto::DesignDelay(44100, 1.0f, far_->itd);
    const float fraction = delay - std::trunc(delay);
    const float weight = 0.5f * fraction / (1.0f + fraction);
    MinimumPhase(nearDb_, 1.0f - weight, nearOut_);
    MinimumPhase(farDb_, weight, farOut_);
    float peak = 0.0f;
    for (int i = 0; i < kLength; ++i) {
      peak = std::max({peak, std::fabs(nearOut_[i]), std::fabs(farOut_[i])});
    }
    const float gain = peak * 16384.0f >= 32768.0f ? 32767.0f / peak : 16384.0f;
    for (int i = 0; i < kLength; ++i) {
      nearTaps_[i] = static_cast<std::int16_t>(gain * nearOut_[i]);
      farTaps_[i] = static_cast<std::int16_t>(gain * farOut_[i]);
    }
    benchmark::DoNotOptimize(nearTaps_);
    benchmark::DoNotOptimize(farTaps_);
    benchmark::ClobberMemory();
  }

 private:
  static constexpr int kN = pavisto::kSpectrumLength;
  static constexpr int kBins = kN / 2 + 1;

  void Magnitude(const pavisto::HrirRecord& record, float* db) {
    std::fill(real_, real_ + kN, 0.0f);
    for (int i = 0; i < pavisto::kHrirLength; ++i) real_[i] = record.samples[i] / 16384.0f;
    fftwf_execute(plan_r2c_);
    for (int k = 0; k < kBins; ++k) {
      const float power = spectrum_[k][0] * spectrum_[k][0] + spectrum_[k][1] * spectrum_[k][1];
      db[k] = power > 0.0f ? 10.0f * std::log10(power) : -100.0f;
    }
    for (int k = 1; k < kN / 2; ++k) db[kN - k] = db[k];
  }

  // dB magnitude (bins 0..64) raised by the loss of the two-tap
  // interpolation with weight w, to the interpolated minimum-phase response.
  void MinimumPhase(const float* db, float w, float* out) {
    const float x = w > 0.5f ? 1.0f - w : w;
    constexpr float kNepersPerDb = 0.11512925f;
    for (int k = 0; k < kBins; ++k) {
      const float gain =
          1.0f - 2.0f * x * (1.0f - x) * (1.0f - std::cos(static_cast<float>(k) * 0.049087387f));
      const float level = k == 0 || k == kN / 2 ? db[k] : db[k] - 10.0f * std::log10(gain);
      spectrum_[k][0] = level * kNepersPerDb;
      spectrum_[k][1] = 0.0f;
    }
    fftwf_execute(plan_c2r_);  // real cepstrum x 128
    constexpr float kScale = 1.0f / kN;
    real_[0] *= kScale;
    for (int k = 1; k < kN / 2; ++k) real_[k] *= 2.0f * kScale;
    real_[kN / 2] *= kScale;
    std::fill(real_ + kN / 2 + 1, real_ + kN, 0.0f);
    fftwf_execute(plan_r2c_);
    for (int k = 0; k < kBins; ++k) {
      const std::complex<float> value =
          std::exp(std::complex<float>(spectrum_[k][0], spectrum_[k][1]));
      spectrum_[k][0] = value.real() * kScale;
      spectrum_[k][1] = value.imag() * kScale;
    }
    fftwf_execute(plan_c2r_);
    out[0] = w * real_[0];
    for (int k = 1; k < kLength; ++k) out[k] = (1.0f - w) * real_[k - 1] + w * real_[k];
  }

  alignas(16) float real_[kN];
  fftwf_complex spectrum_[kBins];
  float nearDb_[kN];
  float farDb_[kN];
  float scratch_[kN];
  float nearOut_[kN];
  float farOut_[kN];
  std::int16_t nearTaps_[kLength];
  std::int16_t farTaps_[kLength];
  fftwf_plan plan_r2c_;
  fftwf_plan plan_c2r_;
  const pavisto::HrirRecord* far_;
  const pavisto::HrirRecord* near_;
};

// One design at n = 64 against the FFTW design of the same magnitudes.
void BM_DesignVsFftw(benchmark::State& state) {
  IHrtfDesigner* hrtf = MakeDesigner();
  pavisto::HrtfDesigner& d = *pavisto::HrtfDesigner::From(hrtf);
  static FftwDesign fftw;
  Alternate(
      state,
      [&] {
        pavisto::DesignDirection(d, kAzimuth, kElevation);
        benchmark::ClobberMemory();
      },
      [&] { fftw.Design(); }, "design_ns", "fftw_ns");
  hrtf->Release();
}
BENCHMARK(BM_DesignVsFftw)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
