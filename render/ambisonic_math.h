// Spherical-harmonic helpers of the Ambisonic decoder and encoder: real
// harmonics (ACN order, SN3D, no Condon-Shortley phase) and their rotation
// matrices. Directions here are in the field's own frame: x ahead, y left,
// z up, azimuth counter-clockwise.
#ifndef PAVISTO_RENDER_AMBISONIC_MATH_H
#define PAVISTO_RENDER_AMBISONIC_MATH_H

namespace pavisto::render {

inline constexpr int kMaxAmbisonicOrder = 7;
inline constexpr int kMaxAmbisonicChannels = (kMaxAmbisonicOrder + 1) * (kMaxAmbisonicOrder + 1);

constexpr int AmbisonicChannels(int order) { return (order + 1) * (order + 1); }
constexpr int DegreeOf(int channel) {
  int n = 0;
  while ((n + 1) * (n + 1) <= channel) ++n;
  return n;
}
// Offset of degree n's (2n+1)-square block in a packed block-diagonal matrix,
// and the packed size up to `order`.
constexpr int RotationOffset(int n) { return n == 0 ? 0 : RotationOffset(n - 1) + (2 * n - 1) * (2 * n - 1); }
constexpr int RotationSize(int order) { return RotationOffset(order + 1); }
inline constexpr int kMaxRotationSize = RotationSize(kMaxAmbisonicOrder);
static_assert(kMaxRotationSize == 680);

// SN3D harmonics up to `order` of the unit direction (x, y, z), into
// out[0..(order+1)^2-1].
void RealHarmonics(int order, double x, double y, double z, double* out);

// The packed rotation blocks (degree 0..order, row-major per block) that map
// a field's coefficients to those of the field turned by the 3 x 3 rotation
// r (field frame): Y(r v) = R Y(v) for every direction v.
void HarmonicRotation(int order, const double r[3][3], double* out);

// The field-frame rotation that brings world directions into the frame of a
// head at (yaw, pitch, roll) degrees, the renderer's orientation convention.
void FieldRotation(double yaw, double pitch, double roll, double out[3][3]);

// max-rE weight of degree n at the given order.
double MaxReWeight(int order, int n);

}  // namespace pavisto::render

#endif
