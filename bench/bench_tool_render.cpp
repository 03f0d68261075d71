// The tool's render against plain FFTW overlap-save. Run:
//   build/bench/pavisto_tool_render_bench
//
// Both render 60 s of noise at 44.1 kHz, a source circling the listener
// once, 64 taps, set 0, alternately in every iteration so both see the same
// machine load:
//   - the tool: pavisto render's streaming path (RenderStream, as the
//     command runs it, without the file I/O), interpolated or nearest;
//   - FFTW: the nearest grid direction's pair every 128 frames (the
//     renderer's update period), each ear's designed delay folded into its
//     filter, convolved by single-precision real FFTs of 256 points
//     (overlap-save, hop 128), the outputs of the old and the new pair
//     crossfaded over the 128 frames after a change of direction. Each
//     pair's spectra are made once, on first use, before timing. Timed two
//     ways: looking each hop's direction up on the way (the path, then the
//     nearest grid direction), as a render handed a path does (fftw), and
//     from a schedule of pairs made beforehand, the convolution alone
//     (fftw_convolution).
// Counters: tool_vs_fftw, the tool's time over FFTW's with the lookup (goal
// at most 1), tool_vs_fftw_convolution, and each one's speed in multiples
// of real time.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "host/grid.h"
#include "pavisto.h"
#include "pavisto_render.h"
#include "io/render_stream.h"
#include "host/source_path.h"

namespace {

constexpr int kRate = 44100;
constexpr int kTaps = 64;
constexpr long kFrames = 60L * kRate;
constexpr int kHop = 128;
constexpr int kSize = 256;
constexpr int kBins = kSize / 2 + 1;
const char* const kCircle = "0:0:0,15:90:0,30:180:0,45:-90:0,60:0:0";

std::vector<float> Noise(long frames) {
  std::mt19937 generator(7);
  std::uniform_real_distribution<float> uniform(-0.25f, 0.25f);
  std::vector<float> out(static_cast<std::size_t>(frames));
  for (float& v : out) v = uniform(generator);
  return out;
}

// Plain overlap-save with FFTW, as described above.
class FftwRender {
 public:
  explicit FftwRender(IHrtfDesigner* designer) : designer_(designer) {
    time_ = fftwf_alloc_real(kSize);
    spectrum_ = fftwf_alloc_complex(kBins);
    product_ = fftwf_alloc_complex(kBins);
    output_ = fftwf_alloc_real(kSize);
    forward_ = fftwf_plan_dft_r2c_1d(kSize, time_, spectrum_, FFTW_MEASURE);
    inverse_ = fftwf_plan_dft_c2r_1d(kSize, product_, output_, FFTW_MEASURE);
  }
  ~FftwRender() {
    fftwf_destroy_plan(forward_);
    fftwf_destroy_plan(inverse_);
    fftwf_free(time_);
    fftwf_free(spectrum_);
    fftwf_free(product_);
    fftwf_free(output_);
  }

  // The pair of every hop, and its spectra, worked out once before any
  // timing: the FFTW side is timed for its convolution alone.
  void Schedule(long frames, const pavisto_host::SourcePath& path) {
    schedule_.clear();
    std::size_t hint = 0;
    for (long start = 0; start < frames + kTaps + 32; start += kHop) {
      double azimuth = 0.0, elevation = 0.0;
      path.At(static_cast<double>(std::min(start, frames - 1)) / kRate, azimuth, elevation, hint);
      schedule_.push_back(&PairFor(pavisto_host::NearestGridDirection(azimuth, elevation)));
    }
  }

  // With `path`, each hop's direction is looked up on the way (the path,
  // then the nearest of the grid's 2160 directions), as a render does that
  // is handed a path; without, the schedule made beforehand is used.
  double Run(const std::vector<float>& input, std::vector<float>& stereo, const pavisto_host::SourcePath* path) {
    const long frames = static_cast<long>(input.size());
    const long total = frames + kTaps + 32;
    stereo.assign(static_cast<std::size_t>(total) * 2, 0.0f);
    std::vector<float> history(kSize, 0.0f);
    const Pair* previous = nullptr;
    std::size_t hint = 0;
    float ears[2][2][kHop];  // [new/old][ear][frame]
    for (long start = 0; start < total; start += kHop) {
      const Pair* scheduled = nullptr;
      if (path != nullptr) {
        double azimuth = 0.0, elevation = 0.0;
        path->At(static_cast<double>(std::min(start, frames - 1)) / kRate, azimuth, elevation, hint);
        scheduled = &PairFor(pavisto_host::NearestGridDirection(azimuth, elevation));
      } else {
        scheduled = schedule_[static_cast<std::size_t>(start / kHop)];
      }
      const Pair& pair = *scheduled;
      // Slide the input window by one hop.
      std::copy(history.begin() + kHop, history.end(), history.begin());
      for (int i = 0; i < kHop; ++i) {
        const long m = start + i;
        history[static_cast<std::size_t>(kSize - kHop + i)] = m < frames ? input[static_cast<std::size_t>(m)] : 0.0f;
      }
      std::copy(history.begin(), history.end(), time_);
      fftwf_execute(forward_);
      Convolve(pair, ears[0]);
      const bool fade = previous != nullptr && previous != &pair;
      if (fade) Convolve(*previous, ears[1]);
      const long end = std::min<long>(kHop, total - start);
      for (long i = 0; i < end; ++i) {
        float left = ears[0][0][i];
        float right = ears[0][1][i];
        if (fade) {
          const float g = static_cast<float>(i + 1) / kHop;
          left = g * left + (1.0f - g) * ears[1][0][i];
          right = g * right + (1.0f - g) * ears[1][1][i];
        }
        stereo[static_cast<std::size_t>(2 * (start + i))] = left;
        stereo[static_cast<std::size_t>(2 * (start + i) + 1)] = right;
      }
      previous = &pair;
    }
    double peak = 0.0;
    for (float v : stereo) peak = std::max(peak, static_cast<double>(std::fabs(v)));
    return peak;
  }

 private:
  struct Pair {
    std::vector<std::complex<float>> ear[2];
  };

  const Pair& PairFor(pavisto_host::GridDirection direction) {
    const int key = direction.azimuth * 1000 + direction.elevation;
    auto found = pairs_.find(key);
    if (found != pairs_.end()) return found->second;
    std::int16_t delays[2] = {0, 0};
    const std::int16_t* taps[2] = {nullptr, nullptr};
    if (designer_->GetFilter(direction.azimuth, direction.elevation, &delays[0], &taps[0], &delays[1], &taps[1]) !=
        PAVISTO_S_OK) {
      std::abort();
    }
    Pair pair;
    for (int e = 0; e < 2; ++e) {
      std::fill(time_, time_ + kSize, 0.0f);
      // The delay folded in; scaled by 1/N for FFTW's unnormalised inverse.
      for (int k = 0; k < kTaps; ++k) time_[delays[e] + k] = static_cast<float>(taps[e][k]) / 16384.0f / kSize;
      fftwf_execute(forward_);
      pair.ear[e].resize(kBins);
      for (int b = 0; b < kBins; ++b) pair.ear[e][static_cast<std::size_t>(b)] = {spectrum_[b][0], spectrum_[b][1]};
    }
    return pairs_.emplace(key, std::move(pair)).first->second;
  }

  // Both ears of one pair over the current input spectrum: the last hop of
  // the circular convolution is the linear one.
  void Convolve(const Pair& pair, float (*ears)[kHop]) {
    for (int e = 0; e < 2; ++e) {
      for (int b = 0; b < kBins; ++b) {
        const std::complex<float> x{spectrum_[b][0], spectrum_[b][1]};
        const std::complex<float> y = x * pair.ear[e][static_cast<std::size_t>(b)];
        product_[b][0] = y.real();
        product_[b][1] = y.imag();
      }
      fftwf_execute(inverse_);
      std::copy(output_ + kSize - kHop, output_ + kSize, ears[e]);
    }
  }

  IHrtfDesigner* designer_;
  float* time_;
  fftwf_complex* spectrum_;
  fftwf_complex* product_;
  float* output_;
  fftwf_plan forward_, inverse_;
  std::map<int, Pair> pairs_;
  std::vector<const Pair*> schedule_;
};

double RunTool(pavisto_io::RenderStream& stream, const std::vector<float>& input, std::vector<float>& out) {
  stream.Restart(1.0);
  double peak = 0.0;
  constexpr long kBlock = 16384;  // the command's read block for mono input
  auto take = [&] {
    for (float v : out) peak = std::max(peak, static_cast<double>(std::fabs(v)));
    out.clear();
  };
  for (long start = 0; start < static_cast<long>(input.size()); start += kBlock) {
    stream.Push(input.data() + start, std::min<long>(kBlock, static_cast<long>(input.size()) - start), out);
    take();
  }
  stream.Finish(out);
  take();
  return peak;
}

// Arg: the tool's mode.
void BM_ToolRenderVsFftw(benchmark::State& state) {
  IHrtfDesigner* designer = CreatePavisto();
  if (designer == nullptr || designer->SetFilterLength(kTaps) != PAVISTO_S_OK || designer->DesignAll() != PAVISTO_S_OK) {
    std::abort();
  }
  const std::vector<float> input = Noise(kFrames);
  pavisto_io::StreamSettings settings;
  settings.length = kTaps;
  settings.path = pavisto_host::SourcePath::Parse(kCircle);
  settings.mode = static_cast<int>(state.range(0));
  pavisto_io::RenderStream stream(designer, settings);
  FftwRender fftw(designer);
  fftw.Schedule(kFrames, settings.path);
  std::vector<float> out;
  std::vector<float> reference;
  double toolSeconds = 0.0;
  double fftwSeconds = 0.0;
  double convolutionSeconds = 0.0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(fftw.Run(input, reference, &settings.path));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(fftw.Run(input, reference, nullptr));
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(RunTool(stream, input, out));
    const auto t3 = Clock::now();
    fftwSeconds += std::chrono::duration<double>(t1 - t0).count();
    convolutionSeconds += std::chrono::duration<double>(t2 - t1).count();
    const double took = std::chrono::duration<double>(t3 - t2).count();
    toolSeconds += took;
    state.SetIterationTime(took);
  }
  const double audio = static_cast<double>(state.iterations()) * kFrames / kRate;
  state.counters["tool_vs_fftw"] = toolSeconds / fftwSeconds;
  state.counters["tool_vs_fftw_convolution"] = toolSeconds / convolutionSeconds;
  state.counters["tool_x_real_time"] = audio / toolSeconds;
  state.counters["fftw_x_real_time"] = audio / fftwSeconds;
  state.counters["fftw_convolution_x_real_time"] = audio / convolutionSeconds;
  designer->Release();
}
BENCHMARK(BM_ToolRenderVsFftw)
    ->ArgNames({"nearest"})
    ->Arg(PAVISTO_RENDER_INTERPOLATED)
    ->Arg(PAVISTO_RENDER_NEAREST)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
