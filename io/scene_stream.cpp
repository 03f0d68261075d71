#include "scene_stream.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "io/error.h"
#include "sound_file.h"

namespace pavisto_io {

namespace {

void Require(PAVISTO_HRESULT result, const char* operation) {
  if (result == PAVISTO_S_OK) return;
  if (result == PAVISTO_E_OUTOFMEMORY) Fail(std::string(operation) + " failed: out of memory");
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
  Fail(std::string(operation) + " failed: " + text);
}

// Update periods of 128 frames at 44.1 kHz, 2.9 ms at any rate: the head
// and the source move once per period and glide within it.
int UpdateFrames(int rate) { return std::max(1, static_cast<int>(128LL * rate / 44100)); }

constexpr int kMaxBlock = 4096;

}  // namespace

SceneDecodeStream::SceneDecodeStream(IHrtfDesigner* designer, const SceneSettings& settings) : settings_(settings) {
  Require(designer->SetSampleRate(settings.tableRate), "SetSampleRate");
  update_ = std::min(UpdateFrames(settings.tableRate), kMaxBlock);
  settings_.decoder.maxBlock = update_;
  Require(PavistoAmbisonicDecoderCreate(designer, &settings_.decoder, &decoder_), "PavistoAmbisonicDecoderCreate");
  PavistoAmbisonicDecoderGetSettings(decoder_, &settings_.decoder);
  const int order = settings_.decoder.order;
  channels_ = (order + 1) * (order + 1);
  length_ = settings_.decoder.length;
  latency_ = PavistoAmbisonicDecoderGetLatency(decoder_);
  field_.assign(static_cast<std::size_t>(channels_), std::vector<float>(static_cast<std::size_t>(update_)));
  for (const auto& f : field_) pointers_.push_back(f.data());
  left_.resize(static_cast<std::size_t>(update_));
  right_.resize(static_cast<std::size_t>(update_));
  if (settings.inputRate != settings.tableRate) {
    in_ = std::make_unique<Resampler>(channels_, settings.inputRate, settings.tableRate, settings.converter);
    out_ = std::make_unique<Resampler>(2, settings.tableRate, settings.inputRate, settings.converter);
  }
  Restart(settings.gain);
}

SceneDecodeStream::~SceneDecodeStream() { PavistoAmbisonicDecoderDestroy(decoder_); }

void SceneDecodeStream::Restart(double gain) {
  settings_.gain = gain;
  if (in_) in_->Reset();
  if (out_) out_->Reset();
  pending_.clear();
  stereo_.clear();
  decoded_ = 0;
  hint_ = 0;
  started_ = false;
  PavistoAmbisonicDecoderReset(decoder_);
}

void SceneDecodeStream::Decode(bool end, std::vector<float>& out) {
  const auto lanes = static_cast<std::size_t>(channels_);
  const long available = static_cast<long>(pending_.size() / lanes);
  const int rate = settings_.tableRate;
  long done = 0;
  while (available - done >= update_ || (end && done < available)) {
    const long frames = std::min<long>(update_, available - done);
    // The orientation reached at the end of this period; the first one is
    // taken at once, without a glide.
    double yaw = 0.0, pitch = 0.0;
    settings_.head.At(static_cast<double>(decoded_ + frames) / rate, yaw, pitch, hint_);
    Require(PavistoAmbisonicDecoderSetOrientation(decoder_, static_cast<float>(yaw), static_cast<float>(pitch),
                                                  static_cast<float>(settings_.roll)),
            "PavistoAmbisonicDecoderSetOrientation");
    if (!started_) PavistoAmbisonicDecoderReset(decoder_);
    started_ = true;
    const float* at = pending_.data() + static_cast<std::size_t>(done) * lanes;
    for (std::size_t c = 0; c < lanes; ++c) {
      float* to = field_[c].data();
      for (long i = 0; i < frames; ++i) to[i] = at[static_cast<std::size_t>(i) * lanes + c];
    }
    Require(PavistoAmbisonicDecoderProcess(decoder_, pointers_.data(), left_.data(), right_.data(),
                                           static_cast<int32_t>(frames)),
            "PavistoAmbisonicDecoderProcess");
    const float gain = static_cast<float>(settings_.gain);
    for (long i = 0; i < frames; ++i) {
      if (decoded_ + i < latency_) continue;  // lined up with the input
      stereo_.push_back(left_[static_cast<std::size_t>(i)] * gain);
      stereo_.push_back(right_[static_cast<std::size_t>(i)] * gain);
    }
    decoded_ += frames;
    done += frames;
  }
  pending_.erase(pending_.begin(),
                 pending_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(done) * lanes));
  if (out_) {
    out_->Process(stereo_.data(), static_cast<long>(stereo_.size() / 2), end, out);
  } else {
    out.insert(out.end(), stereo_.begin(), stereo_.end());
  }
  stereo_.clear();
}

void SceneDecodeStream::Push(const float* interleaved, long frames, std::vector<float>& out) {
  if (in_) {
    in_->Process(interleaved, frames, false, pending_);
  } else {
    pending_.insert(pending_.end(), interleaved,
                    interleaved + static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_));
  }
  Decode(false, out);
}

void SceneDecodeStream::Finish(std::vector<float>& out) {
  if (in_) in_->Process(nullptr, 0, true, pending_);
  // The filters ring out; the dropped latency comes on top.
  pending_.insert(pending_.end(),
                  static_cast<std::size_t>(length_ + latency_) * static_cast<std::size_t>(channels_), 0.0f);
  Decode(true, out);
}

SceneEncodeStream::SceneEncodeStream(int order, int rate, const pavisto_host::SourcePath& path, double gain)
    : order_(order),
      rate_(rate),
      channels_((order + 1) * (order + 1)),
      update_(std::min(UpdateFrames(rate), kMaxBlock)),
      path_(path),
      gain_(gain) {
  field_.assign(static_cast<std::size_t>(channels_), std::vector<float>(static_cast<std::size_t>(update_)));
  for (auto& f : field_) pointers_.push_back(f.data());
  Restart(gain);
}

SceneEncodeStream::~SceneEncodeStream() { PavistoAmbisonicEncoderDestroy(encoder_); }

void SceneEncodeStream::Restart(double gain) {
  gain_ = gain;
  PavistoAmbisonicEncoderDestroy(encoder_);
  encoder_ = nullptr;
  // The glide is the update period: each direction is reached at the end
  // of the period it is set for.
  Require(PavistoAmbisonicEncoderCreate(order_, 1, update_, update_, &encoder_), "PavistoAmbisonicEncoderCreate");
  pending_.clear();
  encoded_ = 0;
  hint_ = 0;
}

void SceneEncodeStream::Encode(bool end, std::vector<float>& out) {
  const long available = static_cast<long>(pending_.size());
  long done = 0;
  while (available - done >= update_ || (end && done < available)) {
    const long frames = std::min<long>(update_, available - done);
    double azimuth = 0.0, elevation = 0.0;
    path_.At(static_cast<double>(encoded_ + frames) / rate_, azimuth, elevation, hint_);
    Require(PavistoAmbisonicEncoderSetSource(encoder_, 0, static_cast<float>(azimuth), static_cast<float>(elevation),
                                             static_cast<float>(gain_)),
            "PavistoAmbisonicEncoderSetSource");
    const float* x = pending_.data() + done;
    Require(PavistoAmbisonicEncoderProcess(encoder_, &x, 1, pointers_.data(), static_cast<int32_t>(frames)),
            "PavistoAmbisonicEncoderProcess");
    for (long i = 0; i < frames; ++i) {
      for (const auto& f : field_) out.push_back(f[static_cast<std::size_t>(i)]);
    }
    encoded_ += frames;
    done += frames;
  }
  pending_.erase(pending_.begin(), pending_.begin() + done);
}

void SceneEncodeStream::Push(const float* mono, long frames, std::vector<float>& out) {
  pending_.insert(pending_.end(), mono, mono + frames);
  Encode(false, out);
}

void SceneEncodeStream::Finish(std::vector<float>& out) { Encode(true, out); }

}  // namespace pavisto_io
