// pavisto.HeadphoneEq: a headphone correction (io/headphone_correction.h)
// as a Python object, and what the Renderer and render_sound take as their
// headphone_eq: a file name (str or os.PathLike), the file's bytes, or a
// HeadphoneEq. Included once, by module.cpp.
#ifndef PAVISTO_PYTHON_HEADPHONE_EQ_H
#define PAVISTO_PYTHON_HEADPHONE_EQ_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "io/headphone_correction.h"

namespace pavisto_python {

namespace py = pybind11;

// A float of the file as the file wrote it (6.4, not 6.400000095).
inline double Shown(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", static_cast<double>(value));
  return std::strtod(text, nullptr);
}

struct HeadphoneEq {
  pavisto_io::HeadphoneCorrection correction;
};

// A bad file is ValueError (its message names the file and line), a file
// that cannot be opened OSError.
inline HeadphoneEq HeadphoneEqFrom(const py::handle& source) {
  if (py::isinstance<HeadphoneEq>(source)) return source.cast<HeadphoneEq>();
  try {
    if (py::isinstance<py::bytes>(source) || py::isinstance<py::bytearray>(source)) {
      const std::string bytes = py::bytes(py::reinterpret_borrow<py::object>(source)).cast<std::string>();
      return {pavisto_io::ParseHeadphoneCorrection(bytes, "the headphone correction")};
    }
    const py::object fspath = py::module_::import("os").attr("fspath");
    const std::string path = py::str(fspath(source));
    {
      py::gil_scoped_release released;
      return {pavisto_io::ReadHeadphoneCorrection(path)};
    }
  } catch (const pavisto_host::BadValue& e) {
    throw py::value_error(e.what());
  } catch (const pavisto_io::Error& e) {
    throw py::value_error(e.what());
  }
}

// The correction made for `rate`; warns (UserWarning) when it boosts.
inline pavisto_io::HeadphoneEqPointer MakeForRate(const HeadphoneEq& eq, int rate, int maxBlock, bool warn = true) {
  pavisto_io::HeadphoneEqPointer made;
  try {
    made = pavisto_io::MakeHeadphoneEq(eq.correction, rate, maxBlock);
  } catch (const std::exception& e) {
    throw py::value_error(e.what());
  }
  const double peak = PavistoHeadphoneEqPeakGain(made.get());
  if (warn && peak > 0.05) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "the headphone correction %s boosts by up to %+.1f dB; the output needs that much headroom",
                  eq.correction.name.c_str(), peak);
    if (PyErr_WarnEx(PyExc_UserWarning, text, 1) != 0) throw py::error_already_set();
  }
  return made;
}

inline void BindHeadphoneEq(py::module_& m) {
  py::class_<HeadphoneEq>(m, "HeadphoneEq",
                          "A headphone correction: a parametric file (Preamp:, Filter N: ON PK Fc ... Hz "
                          "Gain ... dB Q ..., also LS, HS, LSC, HSC, LP, HP) or an FIR filter (a mono or "
                          "stereo sound file at any rate, or taps). The renderers apply it to their output, "
                          "per ear, as the last filter before the ear.")
      .def(py::init([](const py::object& source) { return HeadphoneEqFrom(source); }), py::arg("source"),
           "From a file name or the file's bytes; ValueError for a file that is not a correction "
           "(naming its line).")
      .def_static(
          "fir",
          [](const py::array_t<float, py::array::c_style | py::array::forcecast>& taps, int rate) {
            if (taps.ndim() != 1 && !(taps.ndim() == 2 && (taps.shape(0) == 1 || taps.shape(0) == 2))) {
              throw py::value_error("taps must have shape (n,) or (2, n)");
            }
            const py::ssize_t n = taps.shape(taps.ndim() - 1);
            if (n < 1 || n > PAVISTO_EQ_MAX_FIR) throw py::value_error("taps must hold 1..65536 samples per ear");
            if (rate < 1000 || rate > 768000) throw py::value_error("rate must be 1000..768000 Hz");
            HeadphoneEq eq;
            eq.correction.name = "the FIR taps";
            eq.correction.fir = true;
            eq.correction.firRate = rate;
            const float* data = taps.data();
            for (int e = 0; e < 2; ++e) {
              const float* ear = data + (taps.ndim() == 2 && taps.shape(0) == 2 ? e * n : 0);
              eq.correction.taps[e].assign(ear, ear + n);
              for (float v : eq.correction.taps[e]) {
                if (!std::isfinite(v)) throw py::value_error("taps hold a non-finite value");
              }
            }
            return eq;
          },
          py::arg("taps"), py::arg("rate"), "An FIR correction: (n,) taps for both ears or (2, n), at `rate` Hz.")
      .def_property_readonly("kind", [](const HeadphoneEq& e) { return e.correction.fir ? "fir" : "parametric"; })
      .def_property_readonly("name", [](const HeadphoneEq& e) { return e.correction.name; })
      .def_property_readonly("preamp",
                             [](const HeadphoneEq& e) {
                               return py::make_tuple(Shown(e.correction.parametric.preamp[0]),
                                                     Shown(e.correction.parametric.preamp[1]));
                             })
      .def_property_readonly("filters",
                             [](const HeadphoneEq& e) {
                               static const char* kNames[] = {"PK", "LSC", "HSC", "LP", "HP"};
                               py::list ears;
                               for (const auto& ear : e.correction.parametric.ears) {
                                 py::list filters;
                                 for (const auto& f : ear) {
                                   filters.append(py::make_tuple(kNames[f.filter.type], Shown(f.filter.frequency),
                                                                 Shown(f.filter.gain), Shown(f.filter.q)));
                                 }
                                 ears.append(filters);
                               }
                               return py::tuple(ears);
                             },
                             "Per ear (left, right), the sections as (type, Fc, gain dB, Q); shelves as "
                             "LSC/HSC with their Q.")
      .def(
          "peak_gain",
          [](const HeadphoneEq& e, int rate) {
            auto made = MakeForRate(e, rate, 256, false);
            return PavistoHeadphoneEqPeakGain(made.get());
          },
          py::arg("rate") = 48000, "The largest gain of either ear in dB (20 Hz to 20 kHz) at `rate`.")
      .def(
          "process",
          [](const HeadphoneEq& e, const py::array_t<float, py::array::c_style | py::array::forcecast>& stereo,
             int rate) {
            if (stereo.ndim() != 2 || stereo.shape(0) != 2) throw py::value_error("stereo must have shape (2, frames)");
            auto made = MakeForRate(e, rate, 4096, false);
            const py::ssize_t frames = stereo.shape(1);
            py::array_t<float> out({static_cast<py::ssize_t>(2), frames});
            std::copy(stereo.data(), stereo.data() + 2 * frames, out.mutable_data());
            float* left = out.mutable_data();
            float* right = left + frames;
            py::gil_scoped_release released;
            for (py::ssize_t done = 0; done < frames; done += 4096) {
              const auto block = static_cast<int32_t>(std::min<py::ssize_t>(4096, frames - done));
              PavistoHeadphoneEqProcess(made.get(), left + done, right + done, block);
            }
            return out;
          },
          py::arg("stereo"), py::arg("rate"),
          "A filtered copy of (2, frames) float samples at `rate`, from silence.")
      .def("__repr__", [](const HeadphoneEq& e) {
        return "<pavisto.HeadphoneEq " + pavisto_io::DescribeHeadphoneCorrection(e.correction) + ">";
      });
}

}  // namespace pavisto_python

#endif
