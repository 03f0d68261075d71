// Feeds arbitrary bytes through what `pavisto render` does with an input
// before it designs anything, with the same classes render streams through:
// SoundReader opening and reading blocks (its limits on channels and rate),
// the per-frame check for non-finite samples, a second pass after Rewind
// (render's normalising and rescaling passes), and the streaming Resampler
// to a table rate. Every input must either be refused with exit code 2 (bad
// input) or read within the limits; anything else aborts. The same bytes go
// through render's --headphone-eq too: read as a parametric file (text) or
// an FIR (a sound), made for an output rate and run on a block.
#include <sndfile.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/headphone_eq.h"
#include "io/error.h"
#include "io/headphone_correction.h"
#include "io/sound_file.h"

namespace {

using namespace pavisto_io;

// Aborts, naming the check's line, when a condition does not hold.
void Fails(int line) {
  std::fprintf(stderr, "fuzz_sound_file: the check at line %d failed\n", line);
  std::abort();
}
#define REQUIRE(condition) ((condition) ? void() : Fails(__LINE__))

constexpr long kBlockFrames = 256;
// Resampling is slow; the first frames are enough to reach every branch of
// the converter's block loop.
constexpr long long kResampledFrames = 4096;

struct Pass {
  long long frames = 0;
  long long nonFinite = 0;  // frames with a non-finite sample
  float peak = 0.0f;
  std::vector<float> head;  // the first kResampledFrames frames, interleaved
};

Pass ReadAll(SoundReader& reader) {
  const auto channels = static_cast<std::size_t>(reader.Channels());
  std::vector<float> block(static_cast<std::size_t>(kBlockFrames) * channels);
  Pass pass;
  for (;;) {
    const long got = reader.Read(block.data(), kBlockFrames);
    REQUIRE(got >= 0 && got <= kBlockFrames);
    if (got == 0) break;
    for (std::size_t f = 0; f < static_cast<std::size_t>(got); ++f) {
      bool bad = false;
      for (std::size_t c = 0; c < channels; ++c) {
        const float v = block[f * channels + c];
        if (!std::isfinite(v)) {
          bad = true;
          continue;
        }
        pass.peak = std::max(pass.peak, std::fabs(v));
      }
      if (bad) ++pass.nonFinite;
      if (pass.frames + static_cast<long long>(f) < kResampledFrames) {
        pass.head.insert(pass.head.end(), block.begin() + static_cast<std::ptrdiff_t>(f * channels),
                         block.begin() + static_cast<std::ptrdiff_t>((f + 1) * channels));
      }
    }
    pass.frames += got;
  }
  return pass;
}

void CheckInput(const std::uint8_t* data, std::size_t size) {
  SoundReader reader(data, size, "input");
  const int channels = reader.Channels();
  const int rate = reader.Rate();
  REQUIRE(channels >= 1 && channels <= kMaxChannels);
  REQUIRE(rate >= kMinInputRate && rate <= kMaxInputRate);

  const Pass first = ReadAll(reader);
  REQUIRE(first.frames >= 1);  // a sound without a single frame is refused
  reader.Rewind();
  const Pass second = ReadAll(reader);
  REQUIRE(second.frames == first.frames && second.nonFinite == first.nonFinite);
  // Render refuses an input with non-finite samples (or zeroes them on
  // request) before anything is resampled.
  if (first.nonFinite > 0) return;

  const long frames = static_cast<long>(first.head.size() / static_cast<std::size_t>(channels));
  for (const int table : {11025, 44100}) {
    for (const int converter : {SRC_SINC_MEDIUM_QUALITY, SRC_SINC_FASTEST}) {
      Resampler resampler(channels, rate, table, converter);
      std::vector<float> out;
      // In two pieces, as blocks arrive, then drained.
      const long half = frames / 2;
      resampler.Process(first.head.data(), half, false, out);
      resampler.Process(first.head.data() + static_cast<std::size_t>(half * channels), frames - half, true,
                        out);
      REQUIRE(out.size() % static_cast<std::size_t>(channels) == 0);
      const double expected = static_cast<double>(frames) * table / rate;
      REQUIRE(std::fabs(static_cast<double>(out.size() / static_cast<std::size_t>(channels)) - expected) <= 2.0);
      // Only samples near the float limit may overflow (render refuses such
      // output); an ordinary level must resample to finite values.
      if (first.peak < 1e30f) {
        for (float v : out) REQUIRE(std::isfinite(v));
      }
    }
  }
}

// A correction either is refused (bad input: a BadValue naming its line,
// or an Error of the input) or filters a block at 44.1 and 48 kHz.
void CheckCorrection(const std::uint8_t* data, std::size_t size) {
  const HeadphoneCorrection correction =
      ParseHeadphoneCorrection(std::string(reinterpret_cast<const char*>(data), size), "eq");
  if (correction.fir) {
    REQUIRE(!correction.taps[0].empty() && correction.taps[0].size() == correction.taps[1].size());
  } else {
    for (const auto& ear : correction.parametric.ears) REQUIRE(ear.size() <= PAVISTO_EQ_MAX_FILTERS);
  }
  for (const int rate : {44100, 48000}) {
    const HeadphoneEqPointer eq = MakeHeadphoneEq(correction, rate, kBlockFrames);
    REQUIRE(eq != nullptr);
    std::vector<float> left(kBlockFrames, 0.0f), right(kBlockFrames, 0.0f);
    left[0] = right[3] = 1.0f;
    REQUIRE(PavistoHeadphoneEqProcess(eq.get(), left.data(), right.data(), kBlockFrames) == PAVISTO_S_OK);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    CheckInput(data, size);
  } catch (const pavisto_io::Error& error) {
    REQUIRE(error.cause() == pavisto_io::Cause::kInput);
  }
  try {
    CheckCorrection(data, size);
  } catch (const pavisto_host::BadValue&) {
  } catch (const pavisto_io::Error& error) {
    REQUIRE(error.cause() == pavisto_io::Cause::kInput);
  }
  return 0;
}
