// Diffuse-field equalisation of measured responses.
#ifndef PAVISTO_TOOLS_IMPORTER_EQUALISATION_H
#define PAVISTO_TOOLS_IMPORTER_EQUALISATION_H

#include "sofa_input.h"
#include "sphere.h"
#include "spectra.h"

namespace importer {

// Diffuse-field equalisation of one measured set: the solid-angle weighted
// power mean of all its left-ear responses, 1/3-octave smoothed, inverted
// relative to its 1-8 kHz level, the boost capped and held above 16 kHz.
struct Equalisation {
  Spectrum diffuseDb{};  // smoothed diffuse-field level
  Spectrum eqDb{};       // equalisation to add to each response
};

// Left-ear spectra of a set after an equalisation. Below 344 Hz they still
// hold the loudspeaker's missing bass: the design holds each pair flat there
// (HoldLowBandPair), keeping only the measured difference between the ears.
struct Equalised {
  SphereData sphere;
  Equalisation equalisation;
};

// Solid-angle weight of each measurement: its ring's band between the midpoints
// to the neighbouring rings, shared equally by the ring's points.
std::vector<double> SolidAngleWeights(const SofaFile& file);

Equalisation DiffuseFieldEqualisation(const SofaFile& file);

// Applies an equalisation, which may come from another file: the large-pinna
// set is equalised with the normal-pinna one so that the measured difference
// between the pinnae survives.
Equalised Equalise(const SofaFile& file, const Equalisation& equalisation);

}  // namespace importer

#endif
