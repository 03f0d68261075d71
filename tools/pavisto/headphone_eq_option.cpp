#include "headphone_eq_option.h"

#include "cli.h"

namespace pavisto_tool {

void AddHeadphoneEqOption(CLI::App& render, std::string& path) {
  render
      .add_option("--headphone-eq", path,
                  "correct the headphones, as the last filter before the ear: a parametric file "
                  "(Preamp: -6.6 dB, Filter 1: ON PK Fc 27 Hz Gain 6.4 dB Q 0.82, also LS, HS, LSC, "
                  "HSC, LP, HP) or an FIR filter as a sound file, mono or one channel per ear, at "
                  "any rate; see docs/headphone-eq.md")
      ->type_name("FILE");
}

pavisto_io::HeadphoneEqPointer LoadHeadphoneEq(const std::string& path, int rate) {
  if (path.empty()) return nullptr;
  const pavisto_io::HeadphoneCorrection correction = pavisto_io::ReadHeadphoneCorrection(path);
  pavisto_io::HeadphoneEqPointer eq = pavisto_io::MakeHeadphoneEq(correction, rate, 4096);
  const double peak = PavistoHeadphoneEqPeakGain(eq.get());
  if (peak > 0.05) {
    Warn("the headphone correction %s boosts by up to %+.1f dB; the output needs that much headroom "
         "(lower --gain or the file's Preamp)\n",
         path.c_str(), peak);
  }
  Detail("headphone correction: %s, largest gain %+.1f dB\n",
         pavisto_io::DescribeHeadphoneCorrection(correction).c_str(), peak);
  return eq;
}

}  // namespace pavisto_tool
