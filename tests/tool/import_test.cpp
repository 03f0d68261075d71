// pavisto import and --sets, end to end: the measured source files, variants
// of one written here with the netCDF library (other rates, cartesian
// positions, another azimuth range, swapped receivers, long responses) and
// broken files, each imported by the tool; the blocks are loaded into a
// designer through IHrirSets.
#include <gtest/gtest.h>
#include <mysofa.h>
#include <netcdf.h>
#include <samplerate.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sofa/any_sofa.h"
#include "pavisto.h"
#include "sofa/sofa_contents.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlockBytes = 906576;
constexpr std::size_t kRecords = 2222;
constexpr std::size_t kRecordBytes = 204;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ToolRun {
  int code = -1;
  std::string out, err;
};

// addressSpace, when not 0, limits the tool's address space (bytes).
ToolRun RunTool(const std::vector<std::string>& args, const fs::path& logs, std::size_t addressSpace = 0) {
  std::vector<std::string> argv{PAVISTO_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  const fs::path outLog = logs / "stdout", errLog = logs / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(outLog.c_str(), "w", stdout) || !freopen(errLog.c_str(), "w", stderr)) _exit(126);
    if (addressSpace != 0) {
      rlimit limit{};
      getrlimit(RLIMIT_AS, &limit);
      limit.rlim_cur = addressSpace;
      setrlimit(RLIMIT_AS, &limit);
    }
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), Slurp(outLog), Slurp(errLog)};
}

// An HRIR set as a SOFA file holds it; written with the netCDF library.
struct Sofa {
  double rate = 44100.0;
  bool writeRate = true;
  std::string convention = "SimpleFreeFieldHRIR";
  std::string positionType = "spherical";
  std::vector<std::array<double, 3>> positions;  // per measurement, as written
  std::size_t receivers = 2;
  std::size_t length = 0;
  std::vector<std::vector<double>> ir;  // measurement-major, receiver-minor
  std::array<double, 2> receiverY = {0.09, -0.09};  // SOFA y points left

  std::size_t Measurements() const { return positions.size(); }
};

void Put(int status) { ASSERT_EQ(status, NC_NOERR) << nc_strerror(status); }

void WriteSofa(const Sofa& s, const fs::path& path) {
  int id = 0;
  Put(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &id));
  const auto text = [&](int var, const char* name, const std::string& value) {
    Put(nc_put_att_text(id, var, name, value.size(), value.c_str()));
  };
  text(NC_GLOBAL, "Conventions", "SOFA");
  text(NC_GLOBAL, "Version", "1.0");
  text(NC_GLOBAL, "SOFAConventions", s.convention);
  text(NC_GLOBAL, "SOFAConventionsVersion", "1.0");
  text(NC_GLOBAL, "DataType", "FIR");
  text(NC_GLOBAL, "RoomType", "free field");
  text(NC_GLOBAL, "Title", "import test");
  text(NC_GLOBAL, "APIName", "pavisto tests");
  text(NC_GLOBAL, "APIVersion", "1.0");
  text(NC_GLOBAL, "AuthorContact", "-");
  text(NC_GLOBAL, "Organization", "-");
  text(NC_GLOBAL, "License", "-");
  text(NC_GLOBAL, "DateCreated", "2026-01-01 00:00:00");
  text(NC_GLOBAL, "DateModified", "2026-01-01 00:00:00");
  text(NC_GLOBAL, "ListenerShortName", "test");
  int m = 0, r = 0, n = 0, c = 0, i = 0, e = 0;
  Put(nc_def_dim(id, "I", 1, &i));
  Put(nc_def_dim(id, "C", 3, &c));
  Put(nc_def_dim(id, "R", s.receivers, &r));
  Put(nc_def_dim(id, "E", 1, &e));
  Put(nc_def_dim(id, "N", s.length, &n));
  Put(nc_def_dim(id, "M", s.Measurements(), &m));
  const auto var = [&](const char* name, std::vector<int> dims) {
    int v = 0;
    Put(nc_def_var(id, name, NC_DOUBLE, static_cast<int>(dims.size()), dims.data(), &v));
    return v;
  };
  const int listener = var("ListenerPosition", {i, c});
  text(listener, "Type", "cartesian");
  text(listener, "Units", "metre");
  const int receiver = var("ReceiverPosition", {r, c, i});
  text(receiver, "Type", "cartesian");
  text(receiver, "Units", "metre");
  const int source = var("SourcePosition", {m, c});
  text(source, "Type", s.positionType);
  text(source, "Units", s.positionType == "spherical" ? "degree, degree, metre" : "metre");
  const int emitter = var("EmitterPosition", {e, c, i});
  text(emitter, "Type", "cartesian");
  text(emitter, "Units", "metre");
  const int up = var("ListenerUp", {i, c});
  const int view = var("ListenerView", {i, c});
  text(view, "Type", "cartesian");
  text(view, "Units", "metre");
  const int data = var("Data.IR", {m, r, n});
  int rate = -1;
  if (s.writeRate) {
    rate = var("Data.SamplingRate", {i});
    text(rate, "Units", "hertz");
  }
  const int delay = var("Data.Delay", {i, r});
  Put(nc_enddef(id));
  const double origin[3] = {0, 0, 0}, upValue[3] = {0, 0, 1}, viewValue[3] = {1, 0, 0};
  Put(nc_put_var_double(id, listener, origin));
  Put(nc_put_var_double(id, emitter, origin));
  Put(nc_put_var_double(id, up, upValue));
  Put(nc_put_var_double(id, view, viewValue));
  std::vector<double> receivers;
  for (std::size_t k = 0; k < s.receivers; ++k) receivers.insert(receivers.end(), {0.0, s.receiverY[k % 2], 0.0});
  Put(nc_put_var_double(id, receiver, receivers.data()));
  std::vector<double> positions;
  for (const auto& p : s.positions) positions.insert(positions.end(), p.begin(), p.end());
  Put(nc_put_var_double(id, source, positions.data()));
  std::vector<double> samples;
  for (const auto& h : s.ir) samples.insert(samples.end(), h.begin(), h.end());
  Put(nc_put_var_double(id, data, samples.data()));
  if (s.writeRate) Put(nc_put_var_double(id, rate, &s.rate));
  const std::vector<double> delays(s.receivers, 0.0);
  Put(nc_put_var_double(id, delay, delays.data()));
  Put(nc_close(id));
}

fs::path Sources() { return fs::path(PAVISTO_HRIR_SOURCES); }

// One of the measured files as a Sofa (spherical positions, as stored).
bool ReadSofa(const fs::path& path, Sofa& s) {
  int err = 0;
  MYSOFA_HRTF* h = mysofa_load(path.c_str(), &err);
  if (h == nullptr) return false;
  s = Sofa{};
  s.rate = h->DataSamplingRate.values[0];
  s.length = h->N;
  for (unsigned m = 0; m < h->M; ++m) {
    const float* p = h->SourcePosition.values + 3 * m;
    s.positions.push_back({p[0], p[1], p[2]});
    for (unsigned r = 0; r < 2; ++r) {
      const float* x = h->DataIR.values + (2 * m + r) * h->N;
      s.ir.emplace_back(x, x + h->N);
    }
  }
  mysofa_free(h);
  return true;
}

std::vector<double> Resampled(const std::vector<double>& in, double ratio) {
  std::vector<float> x(in.begin(), in.end());
  x.resize(x.size() + 256, 0.0f);
  std::vector<float> y(static_cast<std::size_t>(std::ceil(static_cast<double>(x.size()) * ratio)) + 16, 0.0f);
  SRC_DATA d{};
  d.data_in = x.data();
  d.data_out = y.data();
  d.input_frames = static_cast<long>(x.size());
  d.output_frames = static_cast<long>(y.size());
  d.src_ratio = ratio;
  EXPECT_EQ(src_simple(&d, SRC_SINC_BEST_QUALITY, 1), 0);
  return std::vector<double>(y.begin(), y.begin() + std::lround(static_cast<double>(in.size()) * ratio));
}

// Power in dB of one record's 100 samples on 128 points, bins 1..46 (0.34-15.8 kHz).
std::vector<double> RecordSpectrum(const std::string& block, std::size_t set, std::size_t record) {
  std::vector<double> out;
  const char* base = block.data() + (set * kRecords + record) * kRecordBytes;
  for (std::size_t k = 1; k <= 46; ++k) {
    std::complex<double> sum = 0.0;
    for (std::size_t t = 0; t < 100; ++t) {
      std::int16_t v = 0;
      std::memcpy(&v, base + 2 * t, 2);
      sum += static_cast<double>(v) * std::polar(1.0, -2.0 * M_PI * static_cast<double>(k * t) / 128.0);
    }
    out.push_back(10.0 * std::log10(std::norm(sum) + 1e-9));
  }
  return out;
}

float RecordItd(const std::string& block, std::size_t set, std::size_t record) {
  float v = 0.0f;
  std::memcpy(&v, block.data() + (set * kRecords + record) * kRecordBytes + 200, 4);
  return v;
}

// RMS dB difference of two blocks over every record's spectrum, both sets,
// after the mean difference (the common gain) is taken out; and the largest
// ITD difference.
void CompareBlocks(const std::string& a, const std::string& b, double& rmsDb, double& itd, std::size_t sets = 2) {
  double sum = 0.0, sum2 = 0.0, count = 0.0;
  itd = 0.0;
  for (std::size_t set = 0; set < sets; ++set) {
    for (std::size_t r = 0; r < kRecords; r += 3) {
      const auto x = RecordSpectrum(a, set, r), y = RecordSpectrum(b, set, r);
      for (std::size_t k = 0; k < x.size(); ++k) {
        sum += x[k] - y[k];
        sum2 += (x[k] - y[k]) * (x[k] - y[k]);
        count += 1.0;
      }
      itd = std::max(itd, static_cast<double>(std::fabs(RecordItd(a, set, r) - RecordItd(b, set, r))));
    }
  }
  const double mean = sum / count;
  rmsDb = std::sqrt(std::max(0.0, sum2 / count - mean * mean));
}

struct Pair {
  std::int16_t leftDelay = 0, rightDelay = 0;
  std::vector<std::int16_t> left, right;
  bool operator==(const Pair&) const = default;
};

// GetFilter through a designer that loaded the block (empty: the built-in sets).
Pair Designed(const std::string& block, int azimuth, int elevation, int set = 0) {
  IHrtfDesigner* designer = CreatePavisto();
  EXPECT_NE(designer, nullptr);
  EXPECT_EQ(designer->SetFilterLength(64), PAVISTO_S_OK);
  void* pointer = nullptr;
  EXPECT_EQ(designer->QueryInterface(IID_IHrirSets, &pointer), PAVISTO_S_OK);
  auto* sets = static_cast<IHrirSets*>(pointer);
  if (!block.empty()) {
    EXPECT_EQ(sets->LoadSets(block.data(), static_cast<std::uint32_t>(block.size())), PAVISTO_S_OK);
    EXPECT_EQ(sets->GetSetSource(), PAVISTO_SETS_LOADED);
  }
  EXPECT_EQ(designer->SetAlternateSet(set), PAVISTO_S_OK);
  Pair pair;
  const std::int16_t* left = nullptr;
  const std::int16_t* right = nullptr;
  EXPECT_EQ(designer->GetFilter(azimuth, elevation, &pair.leftDelay, &left, &pair.rightDelay, &right), PAVISTO_S_OK);
  const int length = designer->GetFilterLength();
  if (left != nullptr && right != nullptr) {
    pair.left.assign(left, left + length);
    pair.right.assign(right, right + length);
  }
  sets->Release();
  designer->Release();
  return pair;
}

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = fs::path(PAVISTO_TEST_OUTPUT) / name;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Imports file; the block, or "" when the import failed.
  std::string Import(const fs::path& file, ToolRun& run, const std::vector<std::string>& more = {}) {
    const fs::path out = dir_ / (file.stem().string() + ".hrir");
    std::vector<std::string> args{"import", file.string(), "-o", out.string()};
    args.insert(args.end(), more.begin(), more.end());
    run = RunTool(args, dir_);
    return run.code == 0 ? Slurp(out) : std::string();
  }
  // The pp91 file as a Sofa; skips the test where the sources are absent.
  bool Base(Sofa& s) {
    if (!ReadSofa(Sources() / "hutubs/pp91_HRIRs_measured.sofa", s)) return false;
    return true;
  }
  fs::path dir_;
};

#define SKIP_WITHOUT_SOURCES(sofa)                                                   \
  if (!Base(sofa)) GTEST_SKIP() << "no HRIR sources at " << Sources().string()

// Each measured file makes a block that loads, changes the designed filters
// and reports what it did; the cap is synthesised where a file has none.
struct SourceCase {
  const char* name;
  const char* file;
  bool hasLowerCap;  // measured below -40 degrees
};

class MeasuredSources : public ImportTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(MeasuredSources, ImportLoadsAndChangesTheFilters) {
  const fs::path file = Sources() / GetParam().file;
  if (!fs::exists(file)) GTEST_SKIP() << "no HRIR sources at " << Sources().string();
  ToolRun run;
  const std::string block = Import(file, run);
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_EQ(block.size(), kBlockBytes);
  for (const char* section : {"Coverage, set 0", "synthesised:", "Left/right asymmetry", "ITD (samples",
                              "Fidelity of set 0", "ear check", "ears: left ear at receiver",
                              "passes the library's LoadSets checks"}) {
    EXPECT_NE(run.out.find(section), std::string::npos) << section << "\n" << run.out;
  }
  // Ears the wrong way round would make most far ears the louder ones.
  const std::size_t at = run.out.find("whose far ear is the louder one: ");
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_LT(std::stoi(run.out.substr(at + 33)), 60) << run.out;
  EXPECT_EQ(run.out.find("synthesised: 0;") != std::string::npos, GetParam().hasLowerCap) << run.out;
  // Loaded, the block gives other filters than the built-in sets, in both
  // sets; a lateral source is still louder and earlier at the near ear.
  for (int set : {0, 1}) {
    const Pair own = Designed(block, 90, 0, set);
    EXPECT_NE(own, Designed("", 90, 0, set)) << "set " << set;
    EXPECT_GT(own.leftDelay, own.rightDelay + 15);
    double left = 0.0, right = 0.0;
    for (std::size_t k = 0; k < own.left.size(); ++k) {
      left += 1.0 * own.left[k] * own.left[k];
      right += 1.0 * own.right[k] * own.right[k];
    }
    EXPECT_GT(right, 2.0 * left);
  }
  EXPECT_NE(Designed(block, 0, -72), Designed("", 0, -72));
}

INSTANTIATE_TEST_SUITE_P(Sources, MeasuredSources,
                         ::testing::Values(SourceCase{"KemarNormalPinna", "mit-kemar/MIT_KEMAR_normal_pinna.sofa", false},
                                           SourceCase{"KemarLargePinna", "mit-kemar/MIT_KEMAR_large_pinna.sofa", false},
                                           SourceCase{"HutubsPp91", "hutubs/pp91_HRIRs_measured.sofa", true},
                                           SourceCase{"HutubsPp69Smoothed", "hutubs/pp69_HRIRs_measured_smoothed_6.sofa",
                                                      true}),
                         [](const ::testing::TestParamInfo<SourceCase>& param) { return std::string(param.param.name); });

// The same measurement written in other forms gives the same block: the
// positions to the hundredth of a degree and the ears from the data, so
// byte for byte; other rates and long responses within what resampling and
// cutting change.
TEST_F(ImportTest, OtherFormsOfOneMeasurementGiveTheSameSets) {
  Sofa base;
  SKIP_WITHOUT_SOURCES(base);
  WriteSofa(base, dir_ / "rewritten.sofa");
  ToolRun run;
  const std::string reference = Import(dir_ / "rewritten.sofa", run);
  ASSERT_EQ(run.code, 0) << run.err;

  Sofa cartesian = base;
  cartesian.positionType = "cartesian";
  for (auto& p : cartesian.positions) {
    const double a = p[0] * M_PI / 180.0, e = p[1] * M_PI / 180.0;
    p = {p[2] * std::cos(e) * std::cos(a), p[2] * std::cos(e) * std::sin(a), p[2] * std::sin(e)};
  }
  Sofa signedAzimuth = base;
  for (auto& p : signedAzimuth.positions) {
    if (p[0] > 180.0) p[0] -= 360.0;
  }
  Sofa swapped = base;
  swapped.receiverY = {-0.09, 0.09};
  for (std::size_t m = 0; m < swapped.Measurements(); ++m) std::swap(swapped.ir[2 * m], swapped.ir[2 * m + 1]);
  Sofa reversedOrder = base;
  std::reverse(reversedOrder.positions.begin(), reversedOrder.positions.end());
  for (std::size_t m = 0; m < base.Measurements(); ++m) {
    const std::size_t from = base.Measurements() - 1 - m;
    reversedOrder.ir[2 * m] = base.ir[2 * from];
    reversedOrder.ir[2 * m + 1] = base.ir[2 * from + 1];
  }
  const std::pair<const char*, const Sofa*> identical[] = {
      {"cartesian", &cartesian}, {"azimuth -180..180", &signedAzimuth}, {"receivers swapped", &swapped},
      {"measurements in reverse order", &reversedOrder}};
  for (const auto& [name, sofa] : identical) {
    WriteSofa(*sofa, dir_ / "variant.sofa");
    EXPECT_TRUE(Import(dir_ / "variant.sofa", run) == reference) << name << ": " << run.err;
  }

  struct Near {
    const char* name;
    double rate;
    std::size_t leadingZeros;
    double maxRmsDb, maxItd;
  };
  for (const Near& v : {Near{"48 kHz", 48000.0, 0, 0.5, 0.25}, Near{"96 kHz", 96000.0, 0, 0.5, 0.25},
                        Near{"long responses, late onset", 44100.0, 700, 0.05, 0.05}}) {
    Sofa s = base;
    s.rate = v.rate;
    for (auto& h : s.ir) {
      if (v.rate != 44100.0) h = Resampled(h, v.rate / 44100.0);
      h.insert(h.begin(), v.leadingZeros, 0.0);
    }
    s.length = s.ir.front().size();
    WriteSofa(s, dir_ / "variant.sofa");
    const std::string block = Import(dir_ / "variant.sofa", run);
    ASSERT_EQ(block.size(), kBlockBytes) << v.name << ": " << run.err;
    double rms = 0.0, itd = 0.0;
    CompareBlocks(block, reference, rms, itd);
    EXPECT_LT(rms, v.maxRmsDb) << v.name;
    EXPECT_LT(itd, v.maxItd) << v.name;
    EXPECT_NE(Designed(block, 60, 30), Pair{}) << v.name;
  }
}

// A file that cannot make a set block is refused with one line naming the
// fault, exit code 2, and no output file.
TEST_F(ImportTest, BadFilesAreRefusedWithOneLineAndNoOutput) {
  Sofa base;
  SKIP_WITHOUT_SOURCES(base);
  struct Case {
    const char* name;
    std::function<void(Sofa&)> change;
    const char* says;
  };
  const auto keepOnly = [](Sofa& s, const std::function<bool(const std::array<double, 3>&)>& keep) {
    Sofa out = s;
    out.positions.clear();
    out.ir.clear();
    for (std::size_t m = 0; m < s.Measurements(); ++m) {
      if (!keep(s.positions[m])) continue;
      out.positions.push_back(s.positions[m]);
      out.ir.push_back(s.ir[2 * m]);
      out.ir.push_back(s.ir[2 * m + 1]);
    }
    s = out;
  };
  const Case cases[] = {
      {"wrong convention", [](Sofa& s) { s.convention = "GeneralFIR"; }, "not SimpleFreeFieldHRIR"},
      {"one receiver",
       [](Sofa& s) {
         std::vector<std::vector<double>> one;
         for (std::size_t m = 0; m < s.Measurements(); ++m) one.push_back(s.ir[2 * m]);
         s.ir = one;
         s.receivers = 1;
       },
       "1 receiver; an HRIR set needs exactly two"},
      {"three receivers",
       [](Sofa& s) {
         std::vector<std::vector<double>> three;
         for (std::size_t m = 0; m < s.Measurements(); ++m) {
           three.insert(three.end(), {s.ir[2 * m], s.ir[2 * m + 1], s.ir[2 * m]});
         }
         s.ir = three;
         s.receivers = 3;
       },
       "3 receivers"},
      {"NaN sample", [](Sofa& s) { s.ir[17][5] = std::numeric_limits<double>::quiet_NaN(); }, "NaN or infinite"},
      {"infinite sample", [](Sofa& s) { s.ir[3][0] = std::numeric_limits<double>::infinity(); }, "NaN or infinite"},
      {"all-zero response", [](Sofa& s) { std::fill(s.ir[40].begin(), s.ir[40].end(), 0.0); }, "is all zeros"},
      {"zero sample rate", [](Sofa& s) { s.rate = 0.0; }, "absurd sample rate"},
      {"sample rate of 10 MHz", [](Sofa& s) { s.rate = 1e7; }, "absurd sample rate"},
      {"NaN sample rate", [](Sofa& s) { s.rate = std::numeric_limits<double>::quiet_NaN(); }, "absurd sample rate"},
      {"responses of 32 samples",
       [](Sofa& s) {
         for (auto& h : s.ir) h.resize(32);
         s.length = 32;
       },
       "at least 64"},
      {"too few directions",
       [&](Sofa& s) {
         keepOnly(s, [](const std::array<double, 3>& p) { return p[1] == 0.0 && std::fmod(p[0], 20.0) == 0.0; });
       },
       "distinct directions; at least 50"},
      {"no horizontal plane",
       [&](Sofa& s) { keepOnly(s, [](const std::array<double, 3>& p) { return std::fabs(p[1]) >= 20.0; }); },
       "no horizontal-plane coverage"},
      {"a gap at the side",
       [&](Sofa& s) {
         keepOnly(s, [](const std::array<double, 3>& p) { return !(p[0] > 40.0 && p[0] < 140.0) &&
                                                                 !(p[0] > 220.0 && p[0] < 320.0); });
       },
       "no horizontal-plane coverage"},
      {"ears alike",
       [](Sofa& s) {
         for (std::size_t m = 0; m < s.Measurements(); ++m) s.ir[2 * m + 1] = s.ir[2 * m];
       },
       "cannot be told apart"},
  };
  for (const Case& c : cases) {
    Sofa s = base;
    c.change(s);
    WriteSofa(s, dir_ / "bad.sofa");
    fs::remove(dir_ / "bad.hrir");
    ToolRun run;
    EXPECT_TRUE(Import(dir_ / "bad.sofa", run).empty()) << c.name;
    EXPECT_EQ(run.code, 2) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "bad.hrir")) << c.name;
  }

  // Files that are not SOFA at all, or not whole.
  WriteSofa(base, dir_ / "whole.sofa");
  const std::string whole = Slurp(dir_ / "whole.sofa");
  const std::pair<std::string, const char*> bytes[] = {
      {"plain text, not a SOFA file\n", "not a SOFA file"},
      {whole.substr(0, whole.size() / 2), "damaged or truncated"},
      {whole.substr(0, 600), "damaged or truncated"},
      {std::string("CDF\x01", 4) + std::string(200, '\0'), "netCDF-3"},
      {"", "not a SOFA file"}};
  for (const auto& [content, says] : bytes) {
    std::ofstream(dir_ / "bad.sofa", std::ios::binary) << content;
    fs::remove(dir_ / "bad.hrir");
    ToolRun run;
    EXPECT_TRUE(Import(dir_ / "bad.sofa", run).empty()) << says;
    EXPECT_EQ(run.code, 2) << says << ": " << run.err;
    EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "bad.hrir"));
  }
  ToolRun run;
  EXPECT_TRUE(Import(dir_ / "missing.sofa", run).empty());
  EXPECT_EQ(run.code, 2) << run.err;
  EXPECT_NE(run.err.find("cannot be read"), std::string::npos) << run.err;
}

// Files refused from their first bytes and their size, before they are
// read: with the tool's memory limited to 512 MB, a file of gigabytes is
// named in one line (exit 2) and no output appears. The files
// are sparse, so they cost no disk.
TEST_F(ImportTest, HugeFilesAreRefusedBeforeTheyAreRead) {
  struct Case {
    const char* name;
    std::string head;  // the file's first bytes; the rest zeros
    std::uint64_t size;
    const char* says;
  };
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kToolMemory = 0;  // AddressSanitizer maps far beyond any such limit
#else
  constexpr std::size_t kToolMemory = std::size_t{512} << 20;
#endif
  const std::string hdf5("\x89HDF\r\n\x1a\n", 8);
  const Case cases[] = {
      {"1 GB of zeros", "", std::uint64_t{1} << 30, "not a SOFA file"},
      {"3 GB of zeros", "", std::uint64_t{3} << 30, "not a SOFA file"},
      {"3 GB behind an HDF5 signature", hdf5, std::uint64_t{3} << 30, "too large for the SOFA reader: 3221225472 bytes"},
      {"just over the limit", hdf5, importer::kMostFileBytes + 1, "too large for the SOFA reader"},
  };
  for (const Case& c : cases) {
    const fs::path file = dir_ / "huge.sofa";
    std::ofstream(file, std::ios::binary) << c.head;
    fs::resize_file(file, c.size);
    const ToolRun run = RunTool({"import", file.string(), "-o", (dir_ / "huge.hrir").string()}, dir_, kToolMemory);
    EXPECT_EQ(run.code, 2) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "huge.hrir")) << c.name;
    fs::remove(file);
  }
}

// A failed import leaves an existing output as it was.
TEST_F(ImportTest, FailedImportKeepsTheOldOutput) {
  const fs::path out = dir_ / "kept.hrir";
  std::ofstream(out) << "old";
  std::ofstream(dir_ / "bad.sofa") << "not a SOFA file";
  const ToolRun run = RunTool({"import", (dir_ / "bad.sofa").string(), "-o", out.string()}, dir_);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(Slurp(out), "old");
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().filename().string().rfind(".kept.hrir.", 0), 0u) << "temporary left: " << entry.path();
  }
}

// Set 1 from a second file: set 0 plus the difference between the two
// measurements, so set 0 is the same as without it and set 1 differs.
TEST_F(ImportTest, SecondFileGivesSet1) {
  const fs::path normal = Sources() / "mit-kemar/MIT_KEMAR_normal_pinna.sofa";
  const fs::path large = Sources() / "mit-kemar/MIT_KEMAR_large_pinna.sofa";
  if (!fs::exists(normal) || !fs::exists(large)) GTEST_SKIP() << "no HRIR sources at " << Sources().string();
  ToolRun run;
  const std::string one = Import(normal, run);
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string two = Import(normal, run, {"--set1", large.string()});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("Coverage, set 1"), std::string::npos);
  // Set 0 differs by the common gain of both sets alone (and the rounding
  // of quiet records at another gain).
  double rms = 0.0, itd = 0.0;
  CompareBlocks(two, one, rms, itd, 1);
  EXPECT_LT(rms, 0.3);
  EXPECT_EQ(itd, 0.0);
  CompareBlocks(two, one, rms, itd);
  EXPECT_GT(rms, 0.5);
  EXPECT_NE(Designed(two, 90, 0, 1), Designed(one, 90, 0, 1));
}

// --sets FILE on the designing commands (design, filter, render, export): a
// block from import changes what they design; a file that is not a block is
// one line and exit code 2.
TEST_F(ImportTest, SetsOptionLoadsTheBlock) {
  Sofa base;
  SKIP_WITHOUT_SOURCES(base);
  ToolRun run;
  const std::string block = Import(Sources() / "hutubs/pp91_HRIRs_measured.sofa", run);
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string blockFile = (dir_ / "pp91_HRIRs_measured.hrir").string();
  const ToolRun builtIn = RunTool({"filter", "90", "0"}, dir_);
  const ToolRun own = RunTool({"filter", "90", "0", "--sets", blockFile}, dir_);
  ASSERT_EQ(builtIn.code, 0) << builtIn.err;
  ASSERT_EQ(own.code, 0) << own.err;
  EXPECT_NE(own.out, builtIn.out);
  // The tool's taps are the library's for the loaded block.
  const Pair pair = Designed(block, 90, 0);
  std::string taps;
  for (std::int16_t t : pair.left) taps += " " + std::to_string(t);
  EXPECT_NE(own.out.find(taps), std::string::npos) << own.out;
  EXPECT_EQ(RunTool({"design", "--sets", blockFile}, dir_).code, 0);
  // Exports and plots of the block name it by its file, as the listener's
  // own, and say nothing of the built-in data.
  const ToolRun exported = RunTool({"export", (dir_ / "own.sofa").string(), "--json", "--sets", blockFile}, dir_);
  ASSERT_EQ(exported.code, 0) << exported.err;
  EXPECT_NE(exported.out.find("\"pp91_HRIRs_measured.hrir set 0\""), std::string::npos) << exported.out;
  const ToolRun plotted = RunTool({"plot", "itd", (dir_ / "own.png").string(), "--sets", blockFile}, dir_);
  ASSERT_EQ(plotted.code, 0) << plotted.err;
  EXPECT_NE(plotted.out.find("pp91_HRIRs_measured.hrir set 0, 44100 Hz"), std::string::npos) << plotted.out;
  for (const char* word : {"KEMAR", "MIT", "Gardner", "built-in"}) {
    EXPECT_EQ(exported.out.find(word), std::string::npos) << word << " in " << exported.out;
  }

  std::string broken = block;
  const float far = 1e6f;  // an ITD beyond every delay limit
  std::memcpy(broken.data() + 200, &far, 4);
  std::ofstream(dir_ / "broken.hrir", std::ios::binary) << broken;
  std::ofstream(dir_ / "short.hrir", std::ios::binary) << block.substr(0, 1000);
  ASSERT_EQ(RunTool({"generate", (dir_ / "in.wav").string(), "--duration", "0.2"}, dir_).code, 0);
  const std::pair<std::string, const char*> bad[] = {{(dir_ / "broken.hrir").string(), "not a valid set block"},
                                                     {(dir_ / "short.hrir").string(), "not a set block"},
                                                     {(dir_ / "absent.hrir").string(), "cannot read set block"}};
  for (const auto& [file, says] : bad) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"filter", "90", "0", "--sets", file},
          std::vector<std::string>{"design", "--sets", file},
          std::vector<std::string>{"export", (dir_ / "out.sofa").string(), "--sets", file},
          std::vector<std::string>{"render", (dir_ / "in.wav").string(), (dir_ / "out.wav").string(), "--sets",
                                   file}}) {
      const ToolRun r = RunTool(args, dir_);
      EXPECT_EQ(r.code, 2) << args[0] << " " << says << ": " << r.err;
      EXPECT_NE(r.err.find(says), std::string::npos) << args[0] << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

// The fuzz target's synthetic seeds and the inputs that once failed.
fs::path FuzzFiles() { return fs::path(PAVISTO_SOFA_FUZZ_FILES); }

// libmysofa itself crashes on this file (a memcpy of a wild size in its HDF5
// reader; the file is a synthetic seed with ten bytes changed). The tool
// reads SOFA files in a child process, so it refuses the file like any
// damaged one and leaves nothing behind.
TEST_F(ImportTest, FileThatCrashesTheReaderIsRefused) {
  const fs::path file = FuzzFiles() / "regressions/libmysofa-memcpy-crash.sofa";
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(importer::ReadBytes(file.string(), bytes));
  // Still a crash of this libmysofa, read in this test's own child.
  const pid_t pid = fork();
  if (pid == 0) {
    int err = 0;
    mysofa_load_data(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &err);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    std::printf("this libmysofa reads %s without crashing\n", file.c_str());
  }

  std::ofstream(dir_ / "kept.hrir") << "old";
  for (const std::string& out : {(dir_ / "new.hrir").string(), (dir_ / "kept.hrir").string(), std::string("-")}) {
    const ToolRun run = RunTool({"import", file.string(), "-o", out}, dir_);
    EXPECT_EQ(run.code, 2) << out << ": " << run.err;
    EXPECT_NE(run.err.find("libmysofa-memcpy-crash.sofa: a damaged or truncated SOFA file (its reader"),
              std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.out.empty()) << out;
  }
  EXPECT_FALSE(fs::exists(dir_ / "new.hrir"));
  EXPECT_EQ(Slurp(dir_ / "kept.hrir"), "old");
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "kept.hrir" || name == "stdout" || name == "stderr") << "left behind: " << name;
  }
  // With --set1 too, and next to a good file.
  const ToolRun second = RunTool({"import", (FuzzFiles() / "corpus/plain.sofa").string(), "--set1", file.string(),
                                  "-o", (dir_ / "new.hrir").string()}, dir_);
  EXPECT_EQ(second.code, 2) << second.err;
  EXPECT_NE(second.err.find("damaged or truncated"), std::string::npos) << second.err;
  EXPECT_FALSE(fs::exists(dir_ / "new.hrir"));
}

// libmysofa loops without end on this file (a crossover of two synthetic
// seeds): the reader is stopped at its time limit, and no child is left.
TEST(SofaReader, EndlessReaderIsStoppedAtItsTimeLimit) {
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(importer::ReadBytes((FuzzFiles() / "hangs/libmysofa-endless-loop.sofa").string(), bytes));
  importer::SofaContents contents;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(importer::ReadSofaContents(bytes, contents, error, 1.5));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(error, "a damaged or truncated SOFA file (its reader took longer than 1.5 s)");
  EXPECT_GE(seconds, 1.5);
  EXPECT_LT(seconds, 10.0);
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // The same reader reads a good file.
  ASSERT_TRUE(importer::ReadBytes((FuzzFiles() / "corpus/plain.sofa").string(), bytes));
  ASSERT_TRUE(importer::ReadSofaContents(bytes, contents, error, 1.5)) << error;
  EXPECT_EQ(contents.M, 57u);
  EXPECT_EQ(contents.ir.size(), 57u * 2 * 64);
}

// A stop signal while the reader is stuck: the tool ends at once with
// 128 + signal, its temporary output removed, and the reader dies with it.
// Killed outright (no handler runs), it leaves nothing either: the
// temporary output is made only once the block is ready.
TEST_F(ImportTest, StopWhileTheReaderIsStuckLeavesNothing) {
  for (const int stop : {SIGTERM, SIGKILL}) {
    const fs::path file = FuzzFiles() / "hangs/libmysofa-endless-loop.sofa";
    const std::string out = (dir_ / "out.hrir").string();
    std::vector<std::string> argv{PAVISTO_TOOL, "import", file.string(), "-o", out};
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);  // a group of its own, so that only the tool's own children are in it
      if (!freopen("/dev/null", "w", stderr)) _exit(126);
      execv(pointers[0], pointers.data());
      _exit(127);
    }
    setpgid(pid, pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, stop), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (stop == SIGKILL) {
      EXPECT_TRUE(WIFSIGNALED(status));
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
      EXPECT_LT(seconds, 0.2);
    }
    for (const auto& entry : fs::directory_iterator(dir_)) ADD_FAILURE() << "left behind: " << entry.path();
    // The reader went with the tool: nothing of the group runs any more (a
    // zombie waiting for init to reap it does not count).
    const auto running = [pid] {
      std::size_t count = 0;
      std::error_code ec;
      for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string stat = Slurp(it->path() / "stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long parent = 0, group = 0;
        fields >> state >> parent >> group;
        if (group == pid && state != 'Z' && state != 'X') ++count;
      }
      return count;
    };
    std::size_t left = running();
    for (int k = 0; k < 200 && left != 0; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      left = running();
    }
    EXPECT_EQ(left, 0u);
  }
}

// What the reader sends back, checked on the way in: exact round trips, and
// every cut, overlong count, bad tag or trailing byte refused.
TEST(SofaContentsMessage, OnlyWholeMessagesWithinTheLimitsAreTaken) {
  importer::SofaContents c;
  c.M = 2;
  c.R = 2;
  c.N = 3;
  c.C = 3;
  c.convention = "SimpleFreeFieldHRIR";
  c.sampleRate = {48000.0f};
  c.sourcePosition = {0, 0, 1, 90, 0, 1};
  c.sourceType = "spherical";
  c.receiverPosition = {0, 0.09f, 0, 0, -0.09f, 0};
  c.receiverType = "cartesian";
  c.ir = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  c.delay = {0, 0};
  const std::vector<std::uint8_t> message = importer::EncodeSofaContents(0, c);
  importer::SofaContents back;
  int err = -1;
  std::string error;
  ASSERT_TRUE(importer::DecodeSofaContents(message.data(), message.size(), err, back, error)) << error;
  EXPECT_EQ(err, 0);
  EXPECT_EQ(importer::EncodeSofaContents(0, back), message);
  EXPECT_EQ(back.ir, c.ir);
  EXPECT_EQ(back.receiverType, "cartesian");

  for (std::size_t cut = 0; cut < message.size(); ++cut) {
    EXPECT_FALSE(importer::DecodeSofaContents(message.data(), cut, err, back, error)) << cut;
    EXPECT_TRUE(back.ir.empty()) << cut;
  }
  std::vector<std::uint8_t> longer = message;
  longer.push_back(0);
  EXPECT_FALSE(importer::DecodeSofaContents(longer.data(), longer.size(), err, back, error));
  std::vector<std::uint8_t> tag = message;
  tag[0] ^= 1;
  EXPECT_FALSE(importer::DecodeSofaContents(tag.data(), tag.size(), err, back, error));
  // A count that claims more than the message holds, or more than the limit.
  const std::size_t irCount = message.size() - 4 * (c.delay.size() + 1) - 4 * (c.ir.size() + 1);
  for (const std::uint32_t claim : {13u, 0xFFFFFFFFu, static_cast<std::uint32_t>(importer::kMostResponseSamples + 1)}) {
    std::vector<std::uint8_t> wrong = message;
    std::memcpy(wrong.data() + irCount, &claim, 4);
    EXPECT_FALSE(importer::DecodeSofaContents(wrong.data(), wrong.size(), err, back, error)) << claim;
  }
  // A libmysofa error travels alone.
  const std::vector<std::uint8_t> failed = importer::EncodeSofaContents(10001, c);
  ASSERT_TRUE(importer::DecodeSofaContents(failed.data(), failed.size(), err, back, error));
  EXPECT_EQ(err, 10001);
  EXPECT_EQ(failed.size(), 8u);
}

// The checks after the reading, on the synthetic seed as the reader sends
// it with one thing changed: each refused with one line naming the fault.
TEST(SofaContentsChecks, EachFaultIsNamed) {
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(importer::ReadBytes((FuzzFiles() / "corpus/plain.sofa").string(), bytes));
  importer::SofaContents base;
  std::string error;
  ASSERT_TRUE(importer::ReadSofaContents(bytes, base, error)) << error;
  importer::SofaFile file;
  importer::SofaFacts facts;
  ASSERT_TRUE(importer::SofaFromContents("seed.sofa", base, file, facts, error)) << error;
  EXPECT_EQ(file.azimuth.size(), 57u);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::function<void(importer::SofaContents&)> change;
    std::string says;
  };
  const Case cases[] = {
      {"more measurements than taken", [](importer::SofaContents& c) { c.M = 20001; }, "20001 measurements; at most"},
      {"longer responses than taken", [](importer::SofaContents& c) { c.N = 65537; }, "65537 samples; at most"},
      {"too many samples in all",
       [](importer::SofaContents& c) {
         c.M = 20000;
         c.N = 65536;
       },
       "samples in all; at most"},
      // 2 M N would wrap to 0 in 32 bits and match the empty responses.
      {"sizes that wrap in 32 bits",
       [](importer::SofaContents& c) {
         c.M = 1u << 26;
         c.N = 64;
         c.ir.clear();
       },
       "measurements; at most"},
      // 1.9 million samples at 8 kHz with delays of 4 response lengths:
      // 51 million once delayed and resampled.
      {"too many samples once delayed and resampled",
       [](importer::SofaContents& c) {
         c.N = 16384;
         c.ir.assign(std::size_t{2} * c.M * c.N, 0.0f);
         c.sampleRate = {8000.0f};
         c.delay = {65536.0f, 65536.0f};
       },
       "delays included, at 44.1 kHz; at most"},
      {"fewer responses than the dimensions", [](importer::SofaContents& c) { c.ir.pop_back(); }, "do not match"},
      {"fewer positions than the dimensions", [](importer::SofaContents& c) { c.sourcePosition.resize(3); },
       "do not match"},
      {"two coordinates", [](importer::SofaContents& c) { c.C = 2; }, "do not match"},
      {"no measurements",
       [](importer::SofaContents& c) {
         c.M = 0;
         c.ir.clear();
         c.sourcePosition.clear();
       },
       "do not match"},
      {"no sample rate", [](importer::SofaContents& c) { c.sampleRate.clear(); }, "no sample rate"},
      {"infinite sample rate", [&](importer::SofaContents& c) { c.sampleRate = {inf}; }, "absurd sample rate"},
      {"NaN position", [&](importer::SofaContents& c) { c.sourcePosition[4] = nan; }, "NaN or infinite"},
      {"elevation beyond the pole", [](importer::SofaContents& c) { c.sourcePosition[4] = 91.0f; },
       "elevation 91"},
      {"NaN delay", [&](importer::SofaContents& c) { c.delay = {nan, 0.0f}; }, "a delay of"},
      {"negative delay", [](importer::SofaContents& c) { c.delay = {-1.0f, 0.0f}; }, "a delay of"},
      {"three delays", [](importer::SofaContents& c) { c.delay = {0.0f, 0.0f, 0.0f}; }, "Data.Delay matches neither"},
      {"unknown position type", [](importer::SofaContents& c) { c.sourceType = "polar"; }, "of type 'polar'"},
      {"no convention", [](importer::SofaContents& c) { c.convention.clear(); }, "convention missing"},
      // Texts from the file reach the message escaped, so that it stays one
      // line and sends no terminal escapes.
      {"a convention with a line break and an escape",
       [](importer::SofaContents& c) { c.convention = "Simple\nFree\x1b[2J"; },
       "convention 'Simple\\x0aFree\\x1b[2J', not SimpleFreeFieldHRIR"},
      {"a position type of 100 characters",
       [](importer::SofaContents& c) { c.sourceType = std::string(100, 'x'); },
       "of type '" + std::string(64, 'x') + "'... (spherical"},
      {"cartesian source at the centre",
       [](importer::SofaContents& c) {
         c.sourceType = "cartesian";
         for (std::size_t m = 0; m < c.M; ++m) {
           const double a = c.sourcePosition[3 * m] * M_PI / 180.0, e = c.sourcePosition[3 * m + 1] * M_PI / 180.0;
           c.sourcePosition[3 * m] = static_cast<float>(std::cos(e) * std::cos(a));
           c.sourcePosition[3 * m + 1] = static_cast<float>(std::cos(e) * std::sin(a));
           c.sourcePosition[3 * m + 2] = static_cast<float>(std::sin(e));
         }
         c.sourcePosition[6] = c.sourcePosition[7] = c.sourcePosition[8] = 0.0f;
       },
       "at the listener's centre"},
  };
  for (const Case& test : cases) {
    importer::SofaContents c = base;
    test.change(c);
    error.clear();
    EXPECT_FALSE(importer::SofaFromContents("seed.sofa", c, file, facts, error)) << test.name;
    EXPECT_EQ(error.rfind("seed.sofa: ", 0), 0u) << test.name << ": " << error;
    EXPECT_NE(error.find(test.says), std::string::npos) << test.name << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << test.name << ": " << error;
  }
}

}  // namespace
