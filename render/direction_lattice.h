// The direction grid seen from a renderer: ring layout, the compact index of
// every stored direction, the surrounding grid points of any direction with
// their bilinear weights, and the head rotation.
#ifndef PAVISTO_RENDER_DIRECTION_LATTICE_H
#define PAVISTO_RENDER_DIRECTION_LATTICE_H

namespace pavisto::render {

// 31 rings at elevations -90, -84, ... 90; stored azimuths 0..180.
inline constexpr int kRings = 31;
inline constexpr int kStoredDirections = 1111;

// Azimuth step of a ring in degrees, 0 for the single direction of a pole.
int RingStep(int ring);
int RingElevation(int ring);
// Stored azimuths 0, step, ... 180 of a ring: 61, 31, 16 or 1.
int RingSize(int ring);
// Compact index 0..1110 of stored direction (j x step, ring elevation).
int StoredIndex(int ring, int j);

// One grid point that contributes to a direction. `mirrored`: the point is
// the mirror image (negative azimuth) of stored direction `index`, so its
// left ear is the stored near ear.
struct GridPoint {
  int index;
  bool mirrored;
  float weight;
};

// The up to four grid points around (azimuth in -180..180, elevation in
// -90..90) with bilinear weights summing to 1; points of zero weight are
// left out. Returns how many were written. Azimuths 0 and +-180 always use
// the stored direction unmirrored, so both sides of the median plane meet on
// the same filters.
int Surrounding(double azimuth, double elevation, GridPoint out[4]);

// The grid point nearest (by angle on the sphere) to the direction, among
// its surrounding points.
GridPoint Nearest(double azimuth, double elevation);

// Head orientation as a rotation; Relative gives a world direction as the
// listener hears it (azimuth -180..180, elevation -90..90).
struct Orientation {
  double m[3][3];
};
Orientation HeadOrientation(double yawDegrees, double pitchDegrees, double rollDegrees);

struct Vector3 {
  double x, y, z;  // x ahead, y right, z up
};

// Nearest from the stored directions' unit vectors (StoredVectors): no
// sines and cosines but the direction's own.
GridPoint Nearest(double azimuth, double elevation, const Vector3* stored);

// Unit vector of stored direction i at 2 i, of its mirror image at 2 i + 1,
// as DirectionVector gives them. Made on the first call (a static of this
// function): call it before any real-time use.
const Vector3* StoredVectors();

Vector3 DirectionVector(double azimuthDegrees, double elevationDegrees);
void Relative(const Orientation& head, const Vector3& world, double& azimuth, double& elevation);

}  // namespace pavisto::render

#endif
