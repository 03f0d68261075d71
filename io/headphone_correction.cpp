#include "io/headphone_correction.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "io/error.h"
#include "io/sound_file.h"

namespace pavisto_io {

namespace {

// A correction file is small; anything much larger is not one.
constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

HeadphoneCorrection ReadFir(SoundReader& reader, const std::string& name) {
  if (reader.Channels() > 2) {
    BadInput(name + " has " + std::to_string(reader.Channels()) +
             " channels; a headphone correction is mono (both ears) or stereo (left, right)");
  }
  HeadphoneCorrection correction;
  correction.name = name;
  correction.fir = true;
  correction.firRate = reader.Rate();
  const auto channels = static_cast<std::size_t>(reader.Channels());
  // At most PAVISTO_EQ_MAX_FIR taps once at the highest output rate.
  const long long limit = static_cast<long long>(PAVISTO_EQ_MAX_FIR) * reader.Rate() / PAVISTO_EQ_MAX_RATE;
  std::vector<float> block(4096 * channels);
  for (;;) {
    const long got = reader.Read(block.data(), 4096);
    if (got == 0) break;
    for (long f = 0; f < got; ++f) {
      for (std::size_t c = 0; c < 2; ++c) {
        const float v = block[static_cast<std::size_t>(f) * channels + std::min(c, channels - 1)];
        if (!std::isfinite(v)) BadInput(name + " has a sample that is not a number (NaN or infinity)");
        correction.taps[c].push_back(v);
      }
    }
    if (static_cast<long long>(correction.taps[0].size()) > limit) {
      BadInput(name + " is longer than " + std::to_string(limit) + " taps at " + std::to_string(reader.Rate()) +
               " Hz (" + std::to_string(PAVISTO_EQ_MAX_FIR) + " at 384 kHz), too long for a headphone correction");
    }
  }
  for (const auto& taps : correction.taps) {
    if (std::all_of(taps.begin(), taps.end(), [](float v) { return v == 0.0f; })) {
      BadInput(name + " is silent in " + (channels == 1 ? "its channel" : "a channel") +
               "; a correction filter cannot be all zeros");
    }
  }
  return correction;
}

}  // namespace

HeadphoneCorrection ParseHeadphoneCorrection(const std::string& bytes, const std::string& name) {
  if (pavisto_host::LooksLikeText(bytes)) {
    HeadphoneCorrection correction;
    correction.name = name;
    correction.parametric = pavisto_host::ParseParametricEq(bytes, name);
    return correction;
  }
  SoundReader reader(bytes.data(), bytes.size(), name);
  return ReadFir(reader, name);
}

HeadphoneCorrection ReadHeadphoneCorrection(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) BadInput("cannot read the headphone correction " + path);
  std::string bytes;
  char buffer[65536];
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (bytes.size() > kMaxFileBytes) BadInput(path + " is larger than 64 MiB, too large for a headphone correction");
  }
  if (file.bad()) BadInput("cannot read the headphone correction " + path);
  return ParseHeadphoneCorrection(bytes, path);
}

std::vector<float> FirAtRate(const std::vector<float>& taps, int from, int rate) {
  if (from == rate) return taps;
  const double ratio = static_cast<double>(rate) / from;
  // Zeros after the response let the converter's own filter ring out.
  std::vector<float> in(taps);
  in.resize(taps.size() + 512, 0.0f);
  std::vector<float> out(static_cast<std::size_t>(std::ceil(static_cast<double>(in.size()) * ratio)) + 16);
  SRC_DATA data{};
  data.data_in = in.data();
  data.input_frames = static_cast<long>(in.size());
  data.data_out = out.data();
  data.output_frames = static_cast<long>(out.size());
  data.src_ratio = ratio;
  const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, 1);
  if (error != 0) Fail(std::string("resampling the headphone correction failed: ") + src_strerror(error));
  out.resize(static_cast<std::size_t>(data.output_frames_gen));
  // The same continuous response sampled more (less) often sums to more
  // (less): scaled back so that its gain stays.
  const auto scale = static_cast<float>(static_cast<double>(from) / rate);
  float peak = 0.0f;
  for (float& v : out) {
    v *= scale;
    peak = std::max(peak, std::fabs(v));
  }
  std::size_t end = out.size();
  while (end > 1 && std::fabs(out[end - 1]) <= peak * 1e-7f) --end;
  out.resize(end);
  return out;
}

HeadphoneEqPointer MakeHeadphoneEq(const HeadphoneCorrection& correction, int rate, int maxBlock) {
  PavistoHeadphoneEqSettings settings;
  PavistoHeadphoneEqDefaults(&settings);
  settings.rate = rate;
  settings.maxBlock = maxBlock;
  std::vector<PavistoEqFilter> filters[2];
  std::vector<float> taps[2];
  if (correction.fir) {
    for (int e = 0; e < 2; ++e) {
      taps[e] = FirAtRate(correction.taps[e], correction.firRate, rate);
      if (taps[e].size() > static_cast<std::size_t>(PAVISTO_EQ_MAX_FIR)) {
        BadInput(correction.name + " is " + std::to_string(taps[e].size()) + " taps at " + std::to_string(rate) +
                 " Hz, more than the " + std::to_string(PAVISTO_EQ_MAX_FIR) + " a correction may have");
      }
      settings.firLength[e] = static_cast<int32_t>(taps[e].size());
      settings.fir[e] = taps[e].data();
    }
  } else {
    pavisto_host::CheckParametricEqRate(correction.parametric, rate, correction.name);
    for (int e = 0; e < 2; ++e) {
      settings.preamp[e] = correction.parametric.preamp[e];
      for (const auto& f : correction.parametric.ears[e]) filters[e].push_back(f.filter);
      settings.filterCount[e] = static_cast<int32_t>(filters[e].size());
      settings.filters[e] = filters[e].empty() ? nullptr : filters[e].data();
    }
  }
  PavistoHeadphoneEq* eq = nullptr;
  const PAVISTO_HRESULT result = PavistoHeadphoneEqCreate(&settings, &eq);
  if (result == PAVISTO_E_OUTOFMEMORY) Fail("PavistoHeadphoneEqCreate failed: out of memory");
  if (result != PAVISTO_S_OK) BadInput(correction.name + " cannot be applied at " + std::to_string(rate) + " Hz");
  return HeadphoneEqPointer(eq);
}

void ApplyHeadphoneEq(PavistoHeadphoneEq* eq, float* interleaved, long frames) {
  constexpr long kChunk = 256;
  float left[kChunk], right[kChunk];
  for (long start = 0; start < frames; start += kChunk) {
    const long count = std::min(kChunk, frames - start);
    float* at = interleaved + 2 * start;
    for (long i = 0; i < count; ++i) {
      left[i] = at[2 * i];
      right[i] = at[2 * i + 1];
    }
    PavistoHeadphoneEqProcess(eq, left, right, static_cast<int32_t>(count));
    for (long i = 0; i < count; ++i) {
      at[2 * i] = left[i];
      at[2 * i + 1] = right[i];
    }
  }
}

std::string DescribeHeadphoneCorrection(const HeadphoneCorrection& c) {
  char text[160];
  if (c.fir) {
    const bool mono = c.taps[0] == c.taps[1];
    std::snprintf(text, sizeof text, "FIR, %s, %zu taps at %d Hz", mono ? "both ears alike" : "per ear",
                  c.taps[0].size(), c.firRate);
  } else {
    const auto& p = c.parametric;
    if (p.ears[0].size() == p.ears[1].size() && p.preamp[0] == p.preamp[1]) {
      std::snprintf(text, sizeof text, "parametric, %zu filter%s, preamp %+.1f dB", p.ears[0].size(),
                    p.ears[0].size() == 1 ? "" : "s", static_cast<double>(p.preamp[0]));
    } else {
      std::snprintf(text, sizeof text, "parametric, %zu and %zu filters, preamp %+.1f and %+.1f dB (left, right)",
                    p.ears[0].size(), p.ears[1].size(), static_cast<double>(p.preamp[0]),
                    static_cast<double>(p.preamp[1]));
    }
  }
  return text;
}

}  // namespace pavisto_io
