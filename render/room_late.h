// The late part of a room: a feedback delay network with a per-band decay,
// and the diffuse field of a head (power spectrum and interaural coherence)
// that shapes its two ear outputs. Everything is sized at creation; the
// network is re-laid and run without allocating.
#ifndef PAVISTO_RENDER_ROOM_LATE_H
#define PAVISTO_RENDER_ROOM_LATE_H

#include <array>

#include "distance.h"
#include "pavisto.h"

namespace pavisto::render {

// Octave bands 125 .. 4000 Hz.
inline constexpr int kRoomBands = 6;
inline constexpr double kRoomBandCentre[kRoomBands] = {125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0};

// The diffuse field of an HRTF set: per frequency of a 1/12-octave grid
// from 40 Hz to 20 kHz, the ears' mean power over the sphere and the
// interaural coherence Re(sum w HL conj HR) / mean power, solid-angle
// weighted over the grid (the stored half sphere counted with its mirror
// image).
class DiffuseField {
 public:
  static constexpr int kPoints = 110;
  // Reads every grid direction of the designer's current table (its set,
  // rate and length as they are); GetFilter designs what is missing.
  // Returns the designer's failure, if any.
  PAVISTO_HRESULT Measure(IHrtfDesigner* designer);
  // The same a few directions at a time: Begin, Add for every stored
  // direction (ring, j), Finish.
  void Begin();
  PAVISTO_HRESULT Add(IHrtfDesigner* designer, int ring, int j);
  void Finish();
  double Power(double frequency) const { return Interpolate(power_, frequency); }
  double Coherence(double frequency) const { return Interpolate(coherence_, frequency); }
  static double Frequency(int point);

 private:
  double Interpolate(const std::array<double, kPoints>& values, double frequency) const;
  std::array<double, kPoints> power_{};
  std::array<double, kPoints> coherence_{};
  // Sums while measuring.
  std::array<double, kPoints> crossSum_{};
  std::array<double, kPoints> powerSum_{};
  double weightSum_ = 0.0;
};

// Linear-phase mid and side filters of `taps` (odd) taps at `rate` whose
// squared magnitudes are P (1 + g) / 2 and P (1 - g) / 2 of the diffuse
// field (P its power, g its coherence): white, uncorrelated mid and side of
// unit power turned into left = mid + side and right = mid - side have the
// head's diffuse-field power and coherence. Frequency sampling on 1024
// points, Hann window.
void DesignDiffuseFilters(const DiffuseField& field, int rate, int taps, float* mid, float* side);
// Taps from..to-1 of the same filters.
void DesignDiffuseTaps(const DiffuseField& field, int rate, int taps, int from, int to, float* mid, float* side);

// The feedback delay network: 16 lines, a normalised Hadamard matrix, per
// line a gain and two first-order shelves (the low bands' and high bands'
// decay against the middle bands').
class DelayNetwork {
 public:
  static constexpr int kLines = 16;
  // `storage` holds Capacity(maxLength) floats, kept by the caller.
  static int Capacity(int maxLength) { return kLines * maxLength; }
  void Attach(float* storage, int maxLength);
  // Line lengths spread over 0.71..1.41 of `meanLength` samples (each a
  // prime), at most maxLength. `keep`: what rings in the lines stays (a
  // room resized while it plays), else the state is cleared.
  void Lay(double meanLength, bool keep = false);
  // The decay: per band the reverberation time in seconds (0: none).
  void SetDecay(const double seconds[kRoomBands], double rate);
  void Clear();
  int shortest() const { return length_[0]; }
  double mean() const { return mean_; }
  // Feeds `input` (frames samples, may be null for silence) and writes the
  // two orthogonal outputs.
  void Run(const float* input, float* out1, float* out2, int frames);

 private:
  static constexpr int kChunk = 256;
  std::array<float, static_cast<std::size_t>(kLines * kChunk)> chunk_{};
  float* storage_ = nullptr;
  int maxLength_ = 0;
  std::array<int, kLines> length_{};
  std::array<int, kLines> position_{};
  std::array<float, kLines> gain_{};
  std::array<FirstOrder, kLines> low_{};
  std::array<FirstOrder, kLines> high_{};
  double mean_ = 0.0;
};

}  // namespace pavisto::render

#endif
