// pavisto render --headphone-eq, measured from outside: noise rendered with
// and without a correction made here, each ear's change of spectrum in
// 1/3-octave bands against the response computed here, independently of
// the tool, from the audio-EQ cookbook (or for an FIR from its own taps).
#include <fftw3.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

struct ToolRun {
  int code = -1;
  std::string err;
};

ToolRun RunTool(const std::string& args, const fs::path& dir) {
  const fs::path err = dir / "stderr";
  const std::string command = std::string("'") + PAVISTO_TOOL + "' " + args + " 2> '" + err.string() + "' > /dev/null";
  const int status = std::system(command.c_str());
  ToolRun run;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(err);
  std::stringstream text;
  text << in.rdbuf();
  run.err = text.str();
  return run;
}

void WriteSound(const fs::path& path, int rate, int channels, const std::vector<float>& interleaved) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels);
  sf_close(file);
}

struct Stereo {
  int rate = 0;
  std::vector<double> ears[2];
};

Stereo ReadStereo(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  Stereo out;
  EXPECT_NE(file, nullptr) << path;
  if (file == nullptr) return out;
  EXPECT_EQ(info.channels, 2);
  std::vector<float> data(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, data.data(), info.frames);
  sf_close(file);
  out.rate = info.samplerate;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    out.ears[0].push_back(data[i]);
    out.ears[1].push_back(data[i + 1]);
  }
  return out;
}

// |X(k)|^2 of the whole signal, zero-padded to `size`.
std::vector<double> Power(const std::vector<double>& x, std::size_t size) {
  std::vector<double> in(size, 0.0);
  std::copy(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(std::min(x.size(), size)), in.begin());
  std::vector<fftw_complex> out(size / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(size), in.data(), out.data(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  std::vector<double> power(out.size());
  for (std::size_t k = 0; k < out.size(); ++k) power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
  return power;
}

// The cookbook's biquad, written out again here.
struct Biquad {
  double b0, b1, b2, a0, a1, a2;
  Complex At(double hz, double rate) const {
    const Complex z1 = std::polar(1.0, -2.0 * kPi * hz / rate);
    return (b0 + b1 * z1 + b2 * z1 * z1) / (a0 + a1 * z1 + a2 * z1 * z1);
  }
};

Biquad Cookbook(const std::string& type, double f0, double gainDb, double q, double rate) {
  const double w0 = 2 * kPi * f0 / rate, c = std::cos(w0), alpha = std::sin(w0) / (2 * q);
  const double A = std::pow(10.0, gainDb / 40.0), sq = std::sqrt(A);
  if (type == "PK") return {1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A};
  if (type == "LS") {
    return {A * ((A + 1) - (A - 1) * c + 2 * sq * alpha), 2 * A * ((A - 1) - (A + 1) * c),
            A * ((A + 1) - (A - 1) * c - 2 * sq * alpha), (A + 1) + (A - 1) * c + 2 * sq * alpha,
            -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - 2 * sq * alpha};
  }
  if (type == "HS") {
    return {A * ((A + 1) + (A - 1) * c + 2 * sq * alpha), -2 * A * ((A - 1) + (A + 1) * c),
            A * ((A + 1) + (A - 1) * c - 2 * sq * alpha), (A + 1) - (A - 1) * c + 2 * sq * alpha,
            2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - 2 * sq * alpha};
  }
  if (type == "LP") return {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha};
  return {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha};  // HP
}

// For each 1/3-octave band from 50 Hz to 16 kHz: the band's level change
// from `plain` to `corrected`, and the change `response` (|H|^2 at a
// frequency) would make of `plain`'s spectrum in that band. Returns the
// largest difference, and prints the table.
double WorstBand(const std::vector<double>& plain, const std::vector<double>& corrected, double rate,
                 const std::function<double(double)>& response, const char* what) {
  std::size_t size = 1;
  while (size < std::max(plain.size(), corrected.size())) size *= 2;
  const std::vector<double> p = Power(plain, size), c = Power(corrected, size);
  double worst = 0.0;
  std::printf("%s: band, measured change, expected (dB)\n", what);
  for (int band = -13; band <= 12; ++band) {  // 1000 x 2^(band/3): 50 Hz to 16 kHz
    const double centre = 1000.0 * std::pow(2.0, band / 3.0);
    const double low = centre * std::pow(2.0, -1.0 / 6.0), high = centre * std::pow(2.0, 1.0 / 6.0);
    double before = 0, after = 0, expected = 0;
    for (std::size_t k = 0; k < p.size(); ++k) {
      const double hz = static_cast<double>(k) * rate / static_cast<double>(size);
      if (hz < low || hz >= high) continue;
      before += p[k];
      after += c[k];
      expected += p[k] * response(hz);
    }
    const double measured = 10 * std::log10(after / before), model = 10 * std::log10(expected / before);
    std::printf("  %7.0f Hz %+7.3f %+7.3f\n", centre, measured, model);
    worst = std::max(worst, std::fabs(measured - model));
  }
  std::printf("  largest deviation %.4f dB\n", worst);
  return worst;
}

class HeadphoneEqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("pavisto-heq-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // 1 s of white noise and 0.3 s of silence, in which every filter's tail
    // dies away inside the file.
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 0.05f);
    std::vector<float> noise(static_cast<std::size_t>(1.3 * kRate), 0.0f);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kRate); ++i) noise[i] = normal(random);
    WriteSound(dir_ / "noise.wav", kRate, 1, noise);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Stereo Render(const std::string& extra, const std::string& name) {
    const fs::path out = dir_ / name;
    const ToolRun run = RunTool("render '" + (dir_ / "noise.wav").string() + "' '" + out.string() +
                                "' --azimuth 50 --elevation 10 " + extra,
                            dir_);
    EXPECT_EQ(run.code, 0) << run.err;
    return ReadStereo(out);
  }

  static constexpr int kRate = 44100;
  fs::path dir_;
};

TEST_F(HeadphoneEqTest, ParametricCorrectionFollowsTheCookbook) {
  // Peaks, shelves of both kinds, a low-pass and the preamp; the right ear
  // has one filter of its own.
  {
    std::ofstream file(dir_ / "eq.txt");
    file << "# made by the test\n"
            "Preamp: -6.5 dB\n"
            "\n"
            "Filter 1: ON PK Fc 60 Hz Gain 5.5 dB Q 0.8\n"
            "Filter 2: ON PK Fc 3150 Hz Gain -7 dB Q 2.5\n"
            "Filter 3: ON LSC Fc 120 Hz Gain 3.5 dB Q 0.7\n"
            "Filter 4: ON HS Fc 7000 Hz Gain -4 dB\n"
            "Filter 5: OFF PK Fc 1000 Hz Gain 12 dB Q 1\n"
            "Filter 6: ON LP Fc 14000 Hz Q 0.71\n"
            "Channel: R\n"
            "Filter 7: ON HSC Fc 2000 Hz Gain 4 dB Q 0.9   # right ear only\n";
  }
  const Stereo plain = Render("", "plain.wav");
  const Stereo corrected = Render("--headphone-eq '" + (dir_ / "eq.txt").string() + "'", "eq.wav");
  ASSERT_EQ(plain.ears[0].size(), corrected.ears[0].size());
  const double rate = kRate;
  const std::vector<Biquad> both = {Cookbook("PK", 60, 5.5, 0.8, rate), Cookbook("PK", 3150, -7, 2.5, rate),
                                    Cookbook("LS", 120, 3.5, 0.7, rate),
                                    Cookbook("HS", 7000, -4, 1 / std::sqrt(2.0), rate),
                                    Cookbook("LP", 14000, 0, 0.71, rate)};
  const Biquad right = Cookbook("HS", 2000, 4, 0.9, rate);
  const double preamp = std::pow(10.0, -6.5 / 20.0);
  for (int ear = 0; ear < 2; ++ear) {
    auto response = [&](double hz) {
      Complex h = preamp;
      for (const Biquad& b : both) h *= b.At(hz, rate);
      if (ear == 1) h *= right.At(hz, rate);
      return std::norm(h);
    };
    EXPECT_LT(WorstBand(plain.ears[ear], corrected.ears[ear], rate, response, ear == 0 ? "left" : "right"), 0.3);
  }
}

TEST_F(HeadphoneEqTest, FirCorrectionAtAnotherRateKeepsItsSpectrum) {
  // A stereo FIR at 48 kHz, one response per ear, played at 44.1 kHz.
  const double firRate = 48000;
  std::vector<double> taps[2];
  for (int ear = 0; ear < 2; ++ear) {
    // A delayed, smoothed impulse with an echo: a ripple of several dB.
    taps[ear].assign(96, 0.0);
    for (int k = 0; k < 96; ++k) {
      const double w = 0.5 - 0.5 * std::cos(2 * kPi * k / 95.0);
      const double t = k - 24.0;
      const double sinc = t == 0 ? 1.0 : std::sin(0.9 * kPi * t) / (0.9 * kPi * t);
      const double echo = k - 24 - (ear == 0 ? 5 : 9);
      const double sinc2 = echo == 0 ? 1.0 : std::sin(0.9 * kPi * echo) / (0.9 * kPi * echo);
      taps[ear][static_cast<std::size_t>(k)] = 0.9 * w * (sinc + (ear == 0 ? 0.4 : -0.3) * sinc2);
    }
  }
  std::vector<float> interleaved;
  for (std::size_t k = 0; k < taps[0].size(); ++k) {
    interleaved.push_back(static_cast<float>(taps[0][k]));
    interleaved.push_back(static_cast<float>(taps[1][k]));
  }
  WriteSound(dir_ / "fir.wav", static_cast<int>(firRate), 2, interleaved);
  const Stereo plain = Render("", "plain.wav");
  const Stereo corrected = Render("--headphone-eq '" + (dir_ / "fir.wav").string() + "'", "fir-out.wav");
  for (int ear = 0; ear < 2; ++ear) {
    auto response = [&](double hz) {
      Complex h = 0.0;
      for (std::size_t k = 0; k < taps[ear].size(); ++k) {
        h += taps[ear][k] * std::polar(1.0, -2.0 * kPi * hz * static_cast<double>(k) / firRate);
      }
      return std::norm(h);
    };
    EXPECT_LT(WorstBand(plain.ears[ear], corrected.ears[ear], kRate, response, ear == 0 ? "FIR left" : "FIR right"),
              0.3);
  }
}

// The decoded Ambisonic scene takes the correction too, at its own rate
// (48 kHz here); --encode, which has no listener, refuses it.
TEST_F(HeadphoneEqTest, AmbisonicRenderTakesTheCorrection) {
  constexpr int kSceneRate = 48000;
  std::mt19937 random(11);
  std::normal_distribution<float> normal(0.0f, 0.05f);
  std::vector<float> scene(static_cast<std::size_t>(1.3 * kSceneRate) * 4, 0.0f);
  for (std::size_t i = 0; i < static_cast<std::size_t>(kSceneRate) * 4; ++i) scene[i] = normal(random);
  WriteSound(dir_ / "scene.wav", kSceneRate, 4, scene);
  {
    std::ofstream file(dir_ / "eq.txt");
    file << "Preamp: -3 dB\nFilter 1: ON PK Fc 2500 Hz Gain -6 dB Q 1.4\nFilter 2: ON LS Fc 90 Hz Gain 4 dB\n";
  }
  const std::string scenePath = "'" + (dir_ / "scene.wav").string() + "' ";
  const ToolRun plainRun = RunTool("render " + scenePath + "'" + (dir_ / "a.wav").string() + "' --ambisonics", dir_);
  ASSERT_EQ(plainRun.code, 0) << plainRun.err;
  const ToolRun eqRun = RunTool("render " + scenePath + "'" + (dir_ / "b.wav").string() +
                                    "' --ambisonics --headphone-eq '" + (dir_ / "eq.txt").string() + "'",
                                dir_);
  ASSERT_EQ(eqRun.code, 0) << eqRun.err;
  const Stereo plain = ReadStereo(dir_ / "a.wav"), corrected = ReadStereo(dir_ / "b.wav");
  const double rate = kSceneRate;
  const Biquad peak = Cookbook("PK", 2500, -6, 1.4, rate), shelf = Cookbook("LS", 90, 4, 1 / std::sqrt(2.0), rate);
  auto response = [&](double hz) {
    return std::norm(std::pow(10.0, -3.0 / 20.0) * peak.At(hz, rate) * shelf.At(hz, rate));
  };
  for (int ear = 0; ear < 2; ++ear) {
    EXPECT_LT(WorstBand(plain.ears[ear], corrected.ears[ear], rate, response, ear == 0 ? "scene left" : "scene right"),
              0.3);
  }
  const ToolRun encode = RunTool("render '" + (dir_ / "noise.wav").string() + "' '" + (dir_ / "c.wav").string() +
                                     "' --encode 1 --headphone-eq '" + (dir_ / "eq.txt").string() + "'",
                                 dir_);
  EXPECT_EQ(encode.code, 2);
  EXPECT_NE(encode.err.find("--headphone-eq does not apply to --encode"), std::string::npos) << encode.err;
}

TEST_F(HeadphoneEqTest, BadCorrectionFailsWithItsLineAndNoOutput) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"Filter 1: ON PQ Fc 300 Hz Gain 2 dB Q 1", "unknown filter type 'PQ'"},
      {"Filter 1: ON PK Fc 300 Hz Gain 2 dB", "PK needs Q"},
      {"Filter 1: ON PK Gain 2 dB Q 1", "PK needs Fc"},
      {"Filter 1: ON LSC Fc 300 Hz Q 1", "LSC needs Gain"},
      {"Filter 1: ON PK Fc 22050 Hz Gain 2 dB Q 1", "at or above half the output rate (44100 Hz)"},
      {"Filter 1: ON HS Fc 30000 Hz Gain 2 dB", "at or above half the output rate"},
      {"Filter 1: ON PK Fc 300 Hz Gain 2 dB Q 0", "Q 0 is not above 0"},
      {"Filter 1: ON PK Fc 300 Hz Gain 2 dB Q -1", "Q -1 is not above 0"},
      {"Filter 1: ON PK Fc 300 Hz Gain 1e999 dB Q 1", "Gain 1e999 is not finite"},
      {"Filter 1: ON PK Fc nan Hz Gain 2 dB Q 1", "Fc 'nan' is not a number"},
      {"Filter 1: ON PK Fc 300 Hz Gain inf dB Q 1", "Gain 'inf' is not a number"},
      {"Filter 1: ON PK Fc 27,5 Hz Gain 2 dB Q 1", "Fc '27,5' has a decimal comma; write 27.5"},
      {"Preamp: -6,6 dB", "Preamp '-6,6' has a decimal comma; write -6.6"},
      {"Filter 1: ON PK Fc 300 Hz Gain 2 dB Q", "Q has no value"},
      {"Filter 1: ON PK Fc 300 Hz Gain 2 dB Q 1 BW 2", "unknown field 'BW'"},
      {"Filter 1: MAYBE PK Fc 300 Hz Gain 2 dB Q 1", "neither ON nor OFF"},
      {"Equaliser: on", "is not a correction line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const fs::path eq = dir_ / "bad.txt";
    {
      std::ofstream file(eq);
      file << "# a correction\nPreamp: -3 dB\n\n" << c.line << "\n";
    }
    const fs::path out = dir_ / "out.wav";
    const ToolRun run = RunTool("render '" + (dir_ / "noise.wav").string() + "' '" + out.string() +
                                "' --headphone-eq '" + eq.string() + "'",
                            dir_);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(eq.string() + " line 4: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
  // A correction that boosts renders, with a warning naming the boost.
  {
    std::ofstream file(dir_ / "boost.txt");
    file << "Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1\n";
  }
  const ToolRun boost = RunTool("render '" + (dir_ / "noise.wav").string() + "' '" + (dir_ / "boost.wav").string() +
                                    "' --headphone-eq '" + (dir_ / "boost.txt").string() + "'",
                                dir_);
  EXPECT_EQ(boost.code, 0) << boost.err;
  EXPECT_NE(boost.err.find("boosts by up to +6.0 dB"), std::string::npos) << boost.err;
  // A sound file that is not a correction, and no file at all.
  WriteSound(dir_ / "four.wav", kRate, 4, std::vector<float>(400, 0.1f));
  for (const char* name : {"four.wav", "missing.txt"}) {
    const ToolRun run = RunTool("render '" + (dir_ / "noise.wav").string() + "' '" + (dir_ / "out.wav").string() +
                                "' --headphone-eq '" + (dir_ / name).string() + "'",
                            dir_);
    EXPECT_EQ(run.code, 2) << name;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.wav"));
  }
}

}  // namespace
