// Diffuse-field equalisation of measured responses.
#ifndef PAVISTO_TOOLS_IMPORTER_EQUALISATION_H
#define PAVISTO_TOOLS_IMPORTER_EQUALISATION_H

#include "sofa_input.h"
#include "sphere.h"
#include "spectra.h"

namespace importer {

struct Equalised {
  SphereData sphere;     // left-ear spectra after equalisation
  Spectrum diffuseDb{};  // smoothed diffuse-field level
  Spectrum eqDb{};       // equalisation applied
};

// Solid-angle weight of each measurement: its ring's band between the midpoints

// Solid-angle weight of each measurement: its ring's band between the midpoints
// to the neighbouring rings, shared equally by the ring's points.
std::vector<double> SolidAngleWeights(const SofaFile& file);

Equalised EqualiseKemar(const SofaFile& file);

}  // namespace importer

#endif
