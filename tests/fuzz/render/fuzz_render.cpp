// libFuzzer target on the streaming renderer's interface: random sequences
// of SetSource, SetListener, SetMode, Process (any block length, source
// count and null inputs) and Reset on a few renderers of different settings,
// with hostile numbers: NaN, infinities, the float limits, subnormals. Every
// call is held against what the header promises: the result code, no state
// changed by a refused call, outputs finite whenever every input sample and
// gain is finite since the last Reset (inputs here stay within +-1e6), no allocation in any call
// but creation, and the caller's floating-point mode (MXCSR) unchanged.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#define PAVISTO_FUZZ_TARGET "fuzz_render"
#include "fuzz_support.h"
#include "pavisto_render.h"

namespace {

using pavisto_fuzz::FiniteSample;
using pavisto_fuzz::Mode;
using pavisto_test::g_countNew;
using pavisto_test::g_newCalls;

constexpr int kMaxBlock = 512;

struct Subject {
  PavistoRenderer* renderer;
  PavistoRenderSettings settings;
};

// A few renderers, made once: creation designs a whole table.
std::vector<Subject>& Subjects() {
  static std::vector<Subject>* subjects = [] {
    auto* out = new std::vector<Subject>;
    IHrtfDesigner* designer = CreatePavisto();
    CHECK(designer != nullptr);
    const struct {
      int32_t rate, length, sources, block, mode, update, fade;
    } kinds[] = {
        {44100, 64, 3, kMaxBlock, PAVISTO_RENDER_INTERPOLATED, 0, 0},
        {22050, 25, 1, 97, PAVISTO_RENDER_NEAREST, 7, 7},
        {11025, 100, 2, 256, PAVISTO_RENDER_INTERPOLATED, 1, 1},
    };
    for (const auto& k : kinds) {
      PavistoRenderSettings s;
      PavistoRenderDefaults(&s);
      s.rate = k.rate;
      s.filterLength = k.length;
      s.maxSources = k.sources;
      s.maxBlock = k.block;
      s.mode = k.mode;
      s.updateFrames = k.update;
      s.fadeFrames = k.fade;
      PavistoRenderer* r = nullptr;
      CHECK(PavistoRendererCreate(designer, &s, &r) == PAVISTO_S_OK);
      out->push_back({r, s});
    }
    designer->Release();
    // Freed at exit, before the leak check.
    std::atexit([] {
      for (Subject& subject : Subjects()) PavistoRendererDestroy(subject.renderer);
      delete &Subjects();
    });
    return out;
  }();
  return *subjects;
}

float HostileFloat(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return in.ConsumeBool() ? INFINITY : -INFINITY;
    case 2: return in.ConsumeBool() ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
    case 3: return std::numeric_limits<float>::denorm_min() * static_cast<float>(in.ConsumeIntegral<uint16_t>());
    case 4: return in.ConsumeBool() ? PAVISTO_RENDER_MAX_GAIN : -PAVISTO_RENDER_MAX_GAIN;
    case 5: return 0.0f;
    default: return in.ConsumeFloatingPointInRange<float>(-1000.0f, 1000.0f);
  }
}

// An input sample: finite within +-1e6 unless `hostile`.
float Sample(FuzzedDataProvider& in, bool hostile) {
  if (hostile) return HostileFloat(in);
  return FiniteSample(in);
}

// A call into the renderer with its allocations counted.
template <typename Call>
PAVISTO_HRESULT Counted(Call call) {
  g_countNew = true;
  const PAVISTO_HRESULT result = call();
  g_countNew = false;
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<Subject>& subjects = Subjects();
  const Subject& subject = subjects[in.ConsumeIntegralInRange<std::size_t>(0, subjects.size() - 1)];
  PavistoRenderer* r = subject.renderer;
  const PavistoRenderSettings& s = subject.settings;
  // Every input starts from the same state.
  for (int32_t i = 0; i < s.maxSources; ++i) CHECK(PavistoRendererSetSource(r, i, 0.0f, 0.0f, 1.0f) == PAVISTO_S_OK);
  CHECK(PavistoRendererSetListener(r, 0.0f, 0.0f, 0.0f) == PAVISTO_S_OK);
  CHECK(PavistoRendererSetMode(r, s.mode) == PAVISTO_S_OK);
  PavistoRendererReset(r);
#if defined(__SSE2__)
  // The caller's mode: with or without flushing of its own.
  const unsigned callers = in.ConsumeBool() ? (Mode() | 0x8040u) : (Mode() & ~0x8040u);
  _mm_setcsr(callers);
#endif
  const unsigned mode = Mode();

  std::vector<std::vector<float>> inputs(static_cast<std::size_t>(s.maxSources) + 1,
                                         std::vector<float>(kMaxBlock + 1));
  std::vector<float> left(kMaxBlock + 1), right(kMaxBlock + 1);
  bool tainted = false;  // a non-finite sample went in since the last Reset: it may ring on
  int calls = 0;
  while (in.remaining_bytes() > 0 && calls++ < 64) {
    g_newCalls = 0;
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
      case 0: {
        const int32_t source = in.ConsumeIntegralInRange<int32_t>(-1, s.maxSources);
        const float azimuth = HostileFloat(in), elevation = HostileFloat(in), gain = HostileFloat(in);
        const PAVISTO_HRESULT result = Counted([&] { return PavistoRendererSetSource(r, source, azimuth, elevation, gain); });
        const bool valid = source >= 0 && source < s.maxSources && std::isfinite(azimuth) &&
                           std::isfinite(elevation) && std::isfinite(gain) && std::fabs(gain) <= PAVISTO_RENDER_MAX_GAIN;
        CHECK((result == PAVISTO_S_OK) == valid, result);
        CHECK(valid || result == PAVISTO_E_INVALIDARG, result);
        break;
      }
      case 1: {
        const float yaw = HostileFloat(in), pitch = HostileFloat(in), roll = HostileFloat(in);
        const bool valid = std::isfinite(yaw) && std::isfinite(pitch) && std::isfinite(roll);
        CHECK((Counted([&] { return PavistoRendererSetListener(r, yaw, pitch, roll); }) == PAVISTO_S_OK) == valid);
        break;
      }
      case 2: {
        const int32_t m = in.ConsumeIntegralInRange<int32_t>(-1, 2);
        const bool valid = m == PAVISTO_RENDER_INTERPOLATED || m == PAVISTO_RENDER_NEAREST;
        CHECK((Counted([&] { return PavistoRendererSetMode(r, m); }) == PAVISTO_S_OK) == valid);
        break;
      }
      case 3:
        tainted = false;
        Counted([&] {
          PavistoRendererReset(r);
          return PAVISTO_S_OK;
        });
        break;
      default: {
        const int32_t frames = in.ConsumeIntegralInRange<int32_t>(-1, s.maxBlock + 1);
        const int32_t sources = in.ConsumeIntegralInRange<int32_t>(-1, s.maxSources + 1);
        const bool hostile = in.ConsumeIntegralInRange<int>(0, 15) == 0;
        std::vector<const float*> pointers;
        for (int32_t i = 0; i < std::max<int32_t>(sources, 0); ++i) {
          std::vector<float>& x = inputs[static_cast<std::size_t>(i)];
          if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
            pointers.push_back(nullptr);
            continue;
          }
          const float fill = Sample(in, hostile);
          for (int32_t n = 0; n < std::max<int32_t>(frames, 0); ++n) {
            x[static_cast<std::size_t>(n)] = in.ConsumeBool() ? Sample(in, hostile) : fill;
          }
          pointers.push_back(x.data());
        }
        const bool valid = frames >= 0 && frames <= s.maxBlock && sources >= 0 && sources <= s.maxSources;
        left.assign(left.size(), 7.0f);
        right.assign(right.size(), 7.0f);
        const PAVISTO_HRESULT result = Counted([&] {
          return PavistoRendererProcess(r, pointers.empty() ? nullptr : pointers.data(), sources, left.data(),
                                        right.data(), frames);
        });
        CHECK((result == PAVISTO_S_OK) == valid, result);
        if (!valid) {
          CHECK(left[0] == 7.0f && right[0] == 7.0f);  // nothing rendered
        } else if (!(tainted = tainted || hostile)) {
          for (int32_t n = 0; n < frames; ++n) {
            CHECK(std::isfinite(left[static_cast<std::size_t>(n)]) && std::isfinite(right[static_cast<std::size_t>(n)]), n);
          }
        }
        if (valid) CHECK(left[static_cast<std::size_t>(frames)] == 7.0f);  // nothing beyond the block
        break;
      }
    }
    CHECK(g_newCalls == 0, g_newCalls);
    CHECK(Mode() == mode, Mode());
  }
#if defined(__SSE2__)
  _mm_setcsr(mode & ~0x8040u);
#endif
  return 0;
}
