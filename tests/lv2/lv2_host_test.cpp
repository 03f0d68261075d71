// The LV2 panner run by real hosts: lv2file from the command line on noise
// files, and lilv in this process as a small host that automates the
// azimuth, changes the design while it plays, saves and restores the
// settings and loads the shipped presets. Expected signals come from the
// designer itself, through the same host-rate mapping the plugin uses.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/log/log.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <fstream>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "counting_malloc.h"
#include "host_rate.h"
#include "pavisto.h"
#include "pavisto_render.h"
#include "resampler.h"
#include "test_signals.h"
#include "test_worker.h"

namespace {

using pavisto_test::g_allocations;
using pavisto_test::g_counting;
using pavisto_test::MaxStep;
using pavisto_test::SlowTone;
using pavisto_test::Worker;

constexpr char kUri[] = "urn:pavisto:lv2:binaural-panner";

using pavisto::lv2::ResampleFactorFor;
using pavisto::lv2::ScaledForTable;
using pavisto::lv2::TableRateFor;

struct Stereo {
  std::vector<float> left, right;
};

std::vector<float> Noise(std::size_t frames, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-0.25f, 0.25f);
  std::vector<float> out(frames);
  for (float& v : out) v = uniform(generator);
  return out;
}

// Noise made of 64 sines from 50 Hz to 19 kHz with seeded frequencies and
// phases: the same signal at any rate, within every rate's passband.
std::vector<float> BandNoise(double seconds, double rate, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> frequency(50.0, 19000.0), phase(0.0, 2.0 * std::numbers::pi);
  double f[64], p[64];
  for (int i = 0; i < 64; ++i) f[i] = frequency(generator), p[i] = phase(generator);
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t n = 0; n < out.size(); ++n) {
    double sum = 0.0;
    for (int i = 0; i < 64; ++i) sum += std::sin(2.0 * std::numbers::pi * f[i] * static_cast<double>(n) / rate + p[i]);
    out[n] = static_cast<float>(0.04 * sum);
  }
  return out;
}

double Rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// The lag (in samples, refined by a parabola through the peak) by which b
// follows a: the peak of their cross-correlation within +-reach samples.
double Lag(const std::vector<float>& a, const std::vector<float>& b, int reach = 40) {
  auto correlation = [&](int lag) {
    double sum = 0.0;
    for (std::size_t i = 200; i + 200 < a.size(); ++i) {
      sum += static_cast<double>(a[i]) * b[static_cast<std::size_t>(static_cast<long>(i) + lag)];
    }
    return sum;
  };
  int best = 0;
  double peak = correlation(0);
  for (int lag = -reach; lag <= reach; ++lag) {
    const double c = correlation(lag);
    if (c > peak) peak = c, best = lag;
  }
  const double before = correlation(best - 1), after = correlation(best + 1);
  const double curve = before - 2.0 * peak + after;
  return best + (curve < 0.0 ? 0.5 * (before - after) / curve : 0.0);
}

// The renderer's rate inside the plugin at a host rate.
double InnerRate(double host) {
  return pavisto::lv2::NativeRenderRate(host) != 0 ? host : host / ResampleFactorFor(host);
}

// The designer as the plugin sets it up for the renderer's rate (the host
// rate below 88.2 kHz) and the given shaping, with the filter length set.
struct HostDesigner {
  IHrtfDesigner* hrtf;
  int32_t rate;  // the renderer's
  explicit HostDesigner(double hostRate, int length = 64, int set = 0, float delayScale = 1.0f,
                        float frequencyScale = 1.0f) {
    hrtf = CreatePavisto();
    const auto table = TableRateFor(hostRate);
    rate = table.table;
    EXPECT_EQ(hrtf->SetFilterLength(length), PAVISTO_S_OK);
    EXPECT_EQ(hrtf->SetSampleRate(std::min(table.table, 44100)), PAVISTO_S_OK);
    EXPECT_EQ(hrtf->SetAlternateSet(set), PAVISTO_S_OK);
    EXPECT_EQ(hrtf->SetDelayScale(ScaledForTable(delayScale, table.factor)), PAVISTO_S_OK);
    EXPECT_EQ(hrtf->SetFrequencyScale(ScaledForTable(frequencyScale, table.factor)), PAVISTO_S_OK);
  }
  ~HostDesigner() { hrtf->Release(); }
  HostDesigner(const HostDesigner&) = delete;
  HostDesigner& operator=(const HostDesigner&) = delete;
};

// What the plugin's renderer makes of x at a direction held still: the
// streaming renderer itself, in its default (interpolated) mode, on the
// designer's table, with its latency. (Its own tests measure that output
// against the designed pairs.)
Stereo Direct(const HostDesigner& designer, int azimuth, int elevation, const std::vector<float>& x) {
  IHrtfDesigner* hrtf = designer.hrtf;
  PavistoRenderSettings settings;
  PavistoRenderDefaults(&settings);
  settings.rate = designer.rate;
  settings.filterLength = hrtf->GetFilterLength();
  settings.maxSources = 1;
  settings.maxBlock = 1024;
  settings.alternateSet = hrtf->GetAlternateSet();
  PavistoRenderer* renderer = nullptr;
  Stereo out{std::vector<float>(x.size()), std::vector<float>(x.size())};
  EXPECT_EQ(PavistoRendererCreate(hrtf, &settings, &renderer), PAVISTO_S_OK);
  if (renderer == nullptr) return out;
  EXPECT_EQ(PavistoRendererSetSource(renderer, 0, static_cast<float>(azimuth), static_cast<float>(elevation), 1.0f),
            PAVISTO_S_OK);
  for (std::size_t at = 0; at < x.size(); at += 1024) {
    const auto frames = static_cast<int32_t>(std::min<std::size_t>(1024, x.size() - at));
    const float* inputs[] = {x.data() + at};
    EXPECT_EQ(PavistoRendererProcess(renderer, inputs, 1, out.left.data() + at, out.right.data() + at, frames),
              PAVISTO_S_OK);
  }
  PavistoRendererDestroy(renderer);
  return out;
}

double MaxDifference(const std::vector<float>& a, const std::vector<float>& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]));
  }
  return worst;
}

double MaxAbs(const std::vector<float>& a) {
  double m = 0.0;
  for (float v : a) m = std::max(m, std::fabs(static_cast<double>(v)));
  return m;
}

// ---------------------------------------------------------------------------
// lv2file

void WriteWav(const std::string& path, const std::vector<float>& x, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  ASSERT_EQ(sf_writef_float(f, x.data(), static_cast<sf_count_t>(x.size())), static_cast<sf_count_t>(x.size()));
  sf_close(f);
}

Stereo ReadStereo(const std::string& path, int* rate) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  if (f == nullptr) return {};
  EXPECT_EQ(info.channels, 2);
  *rate = info.samplerate;
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  Stereo out;
  for (std::size_t i = 0; i + 1 < frames.size(); i += static_cast<std::size_t>(info.channels)) {
    out.left.push_back(frames[i]);
    out.right.push_back(frames[i + 1]);
  }
  return out;
}

std::string WorkFolder() {
  const std::string folder = std::string(PAVISTO_LV2_TEST_WORK) + "/" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::create_directories(folder);
  return folder;
}

enum class Host { kLv2file, kLv2apply };

// Runs a command-line host on `in`: lv2file on its copy of the bundle,
// lv2apply (lilv's own) on the bundle as built, from LV2_PATH.
bool RunHost(Host host, const std::string& in, const std::string& out, int azimuth,
             const std::string& preset = {}) {
  std::filesystem::remove(out);
  std::string command;
  if (host == Host::kLv2file) {
    command = std::string("LV2_PATH='") + PAVISTO_LV2FILE_PATH + "' " + PAVISTO_LV2FILE + " -i '" + in + "' -o '" +
              out + "'" + (preset.empty() ? std::string() : " -P '" + preset + "'") +
              " -p azimuth:" + std::to_string(azimuth) + " " + kUri;
  } else {
    command = std::string(PAVISTO_LV2APPLY) + " -i '" + in + "' -o '" + out + "' -c azimuth " +
              std::to_string(azimuth) + " " + kUri;
  }
  command += " > '" + out + ".log' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << command;
  return status == 0;
}

// lv2file from Debian (and lv2apply) on a noise file: the output is the
// direct convolution with the designed pair of the direction at the file's
// rate, the right ear louder and the left later by the designed delay at
// +90, equal ears at 0, the mirror image at -90. The figures are printed.
TEST(CommandLineHosts, RenderTheDesignedPairAtTheFileRate) {
  struct Case {
    Host host;
    int rate, azimuth;
  };
  const Case cases[] = {{Host::kLv2file, 44100, 90},  {Host::kLv2file, 44100, 0},  {Host::kLv2file, 44100, -90},
                        {Host::kLv2file, 48000, 90},  {Host::kLv2file, 48000, 0},  {Host::kLv2file, 48000, -90},
                        {Host::kLv2file, 22050, 90},  {Host::kLv2apply, 48000, 90}, {Host::kLv2apply, 44100, -90}};
  const std::string folder = WorkFolder();
  double delay44 = 0.0;
  for (const Case& c : cases) {
    const char* name = c.host == Host::kLv2file ? "lv2file" : "lv2apply";
    SCOPED_TRACE(::testing::Message() << name << ", " << c.rate << " Hz, azimuth " << c.azimuth);
    const std::vector<float> x = Noise(static_cast<std::size_t>(c.rate), 5);
    const std::string in = folder + "/noise" + std::to_string(c.rate) + ".wav";
    const std::string out =
        folder + "/" + name + std::to_string(c.rate) + "_" + std::to_string(c.azimuth) + ".wav";
    WriteWav(in, x, c.rate);
    ASSERT_TRUE(RunHost(c.host, in, out, c.azimuth));
    int rate = 0;
    const Stereo y = ReadStereo(out, &rate);
    ASSERT_EQ(rate, c.rate);
    ASSERT_EQ(y.left.size(), x.size());

    HostDesigner designer(c.rate);
    const Stereo expected = Direct(designer, std::abs(c.azimuth), 0, x);
    // A negative azimuth is the mirror image.
    const std::vector<float>& expectedLeft = c.azimuth < 0 ? expected.right : expected.left;
    const std::vector<float>& expectedRight = c.azimuth < 0 ? expected.left : expected.right;
    const double scale = std::max(MaxAbs(expected.left), MaxAbs(expected.right));
    EXPECT_LE(MaxDifference(y.left, expectedLeft), 2e-6 * scale);
    EXPECT_LE(MaxDifference(y.right, expectedRight), 2e-6 * scale);

    const double levelDb = 20.0 * std::log10(Rms(y.right, 200, x.size()) / Rms(y.left, 200, x.size()));
    const double leftLater = Lag(y.right, y.left);  // lag of the left ear behind the right
    int16_t farDelay = 0, nearDelay = 0;
    const int16_t* taps[2];
    ASSERT_EQ(designer.hrtf->GetFilter(std::abs(c.azimuth), 0, &farDelay, &taps[0], &nearDelay, &taps[1]),
              PAVISTO_S_OK);
    std::printf("%s %d Hz azimuth %+d: right - left %+.2f dB, left later by %+.2f samples "
                "(%+.1f us; designed integer delay %d)\n",
                name, c.rate, c.azimuth, levelDb, leftLater, 1e6 * leftLater / c.rate, c.azimuth == 0 ? 0 : farDelay);
    if (c.azimuth == 0) {
      EXPECT_EQ(y.left, y.right);
    } else {
      const double sign = c.azimuth > 0 ? 1.0 : -1.0;
      EXPECT_GT(sign * levelDb, 6.0);
      // The designed integer delay (in samples of the designer's table,
      // 44.1 kHz for 48 kHz), plus the fraction its filters carried and the
      // far ear's later minimum-phase onset.
      const double tableLag = sign * leftLater * std::min(c.rate, 44100) / c.rate;
      EXPECT_GT(tableLag, farDelay - 1.0);
      EXPECT_LT(tableLag, farDelay + 2.5);
    }
    if (c.host == Host::kLv2file && c.rate == 44100 && c.azimuth == 90) delay44 = leftLater;
    // The same time at 48 kHz as at 44.1 kHz: the delay scales with the rate.
    if (c.host == Host::kLv2file && c.rate == 48000 && c.azimuth == 90) {
      EXPECT_NEAR(leftLater / 48000.0, delay44 / 44100.0, 0.5 / 48000.0);
    }
  }
}

// At 96 and 192 kHz the plugin renders at the host rate, the renderer having
// carried the 44.1 kHz table over: lv2file on band-limited noise (sines of
// 50 Hz to 19 kHz) gives the ears' level difference and the left ear's lag
// in microseconds of the renderer at 44.1 kHz on the same sines, within
// 0.5 dB and 10 us.
TEST(CommandLineHosts, Lv2fileAtHighRatesKeepsTheCuesOf44100Hz) {
  const std::string folder = WorkFolder();
  for (const int rate : {96000, 192000}) {
    SCOPED_TRACE(::testing::Message() << rate << " Hz");
    const std::vector<float> x = BandNoise(0.5, rate, 21);
    const std::string in = folder + "/noise" + std::to_string(rate) + ".wav";
    WriteWav(in, x, rate);
    std::map<int, Stereo> y;
    for (const int azimuth : {90, 0, -90}) {
      const std::string out = folder + "/out" + std::to_string(rate) + "_" + std::to_string(azimuth) + ".wav";
      ASSERT_TRUE(RunHost(Host::kLv2file, in, out, azimuth));
      int got = 0;
      y[azimuth] = ReadStereo(out, &got);
      ASSERT_EQ(got, rate);
      ASSERT_EQ(y[azimuth].left.size(), x.size());
    }
    EXPECT_EQ(y[0].left, y[0].right);
    const double scale = MaxAbs(y[90].right);
    EXPECT_GT(scale, 0.05);
    EXPECT_LE(MaxDifference(y[-90].left, y[90].right), 2e-6 * scale);
    EXPECT_LE(MaxDifference(y[-90].right, y[90].left), 2e-6 * scale);

    HostDesigner designer(44100);
    const Stereo expected = Direct(designer, 90, 0, BandNoise(0.5, 44100, 21));
    const double lag44 = Lag(expected.right, expected.left) / 44100.0 * 1e6;
    const double db44 = 20.0 * std::log10(Rms(expected.right, 200, expected.right.size()) /
                                          Rms(expected.left, 200, expected.left.size()));
    const Stereo& right90 = y[90];
    const double levelDb = 20.0 * std::log10(Rms(right90.right, 200, x.size()) / Rms(right90.left, 200, x.size()));
    const double lag = Lag(right90.right, right90.left, 40 * rate / 44100) / rate * 1e6;
    std::printf("lv2file %d Hz azimuth +90: right - left %+.2f dB (44.1 kHz %+.2f), left later by %.1f us "
                "(44.1 kHz %.1f)\n",
                rate, levelDb, db44, lag, lag44);
    EXPECT_NEAR(levelDb, db44, 0.5);
    EXPECT_NEAR(lag, lag44, 10.0);
  }
}

// A preset given to lv2file is applied: after the first blocks (which play
// the default design and crossfade to the preset's), the output is the
// direct convolution with the pair designed with the preset's shaping. At
// azimuth 45 the interaural delay stays below the designer's limit of 32
// samples, so the heads' delays differ by their scales.
TEST(CommandLineHosts, Lv2fileAppliesTheShippedPresets) {
  struct Case {
    const char* preset;
    float scale;  // delay and frequency scale
  };
  const Case cases[] = {{"", 1.0f}, {"Wide head", 1.15f}, {"Narrow head", 0.87f}};
  const std::string folder = WorkFolder();
  const std::vector<float> x = Noise(48000, 7);
  const std::string in = folder + "/noise.wav";
  WriteWav(in, x, 48000);
  const std::size_t settled = 4800;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    const std::string out = folder + "/" + (c.preset[0] == 0 ? std::string("neutral") : c.preset) + ".wav";
    ASSERT_TRUE(RunHost(Host::kLv2file, in, out, 45, c.preset));
    int rate = 0;
    const Stereo y = ReadStereo(out, &rate);
    ASSERT_EQ(y.left.size(), x.size());
    HostDesigner designer(48000, 64, 0, c.scale, c.scale);
    const Stereo expected = Direct(designer, 45, 0, x);
    const double scale = std::max(MaxAbs(expected.left), MaxAbs(expected.right));
    const std::vector<float> left(y.left.begin() + settled, y.left.end());
    const std::vector<float> right(y.right.begin() + settled, y.right.end());
    EXPECT_LE(MaxDifference(left, std::vector<float>(expected.left.begin() + settled, expected.left.end())),
              2e-6 * scale);
    EXPECT_LE(MaxDifference(right, std::vector<float>(expected.right.begin() + settled, expected.right.end())),
              2e-6 * scale);
    std::printf("lv2file 48000 Hz azimuth +45, %s: left later by %.2f samples\n",
                c.preset[0] == 0 ? "neutral" : c.preset, Lag(right, left));
  }
}

// ---------------------------------------------------------------------------
// lilv

// URIDs for lilv's state functions.
class UridMap {
 public:
  UridMap() : map_{this, &UridMap::Map}, unmap_{this, &UridMap::Unmap} {}
  LV2_URID_Map* Map() { return &map_; }
  LV2_URID_Unmap* Unmap() { return &unmap_; }

 private:
  static LV2_URID Map(LV2_URID_Map_Handle h, const char* uri) {
    auto* self = static_cast<UridMap*>(h);
    auto [it, added] = self->ids_.try_emplace(uri, static_cast<LV2_URID>(self->uris_.size() + 1));
    if (added) self->uris_.push_back(uri);
    return it->second;
  }
  static const char* Unmap(LV2_URID_Unmap_Handle h, LV2_URID id) {
    auto* self = static_cast<UridMap*>(h);
    return id >= 1 && id <= self->uris_.size() ? self->uris_[id - 1].c_str() : nullptr;
  }
  LV2_URID_Map map_;
  LV2_URID_Unmap unmap_;
  std::map<std::string, LV2_URID> ids_;
  std::vector<std::string> uris_;
};

// One URID map for every instance and the state functions, so that the
// plugin's URIDs and lilv's agree.
UridMap& Urids() {
  static UridMap urids;
  return urids;
}

// An atom sequence port's buffer.
struct AtomBuffer {
  alignas(8) uint8_t bytes[8192];
  LV2_Atom_Sequence* Sequence() { return reinterpret_cast<LV2_Atom_Sequence*>(bytes); }
};

// The world from LV2_PATH, which the tests point at the build's bundle.
class LilvHost : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    world_ = lilv_world_new();
    lilv_world_load_all(world_);
    LilvNode* uri = lilv_new_uri(world_, kUri);
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
  }
  static void TearDownTestSuite() {
    lilv_world_free(world_);
    world_ = nullptr;
  }

  // One plugin instance with its ports on buffers of this test.
  struct Instance {
    LilvInstance* instance = nullptr;
    Worker worker;
    std::vector<float> controls;
    std::vector<float> in, left, right;
    float* input = nullptr;  // in, or left when the host processes in place
    std::map<std::string, uint32_t> index;
    AtomBuffer control, notify;
    LV2_Atom_Forge forge;
    std::string log;  // what the plugin wrote to the host's log
    LV2_Log_Log logFeature{this, &Instance::Printf, &Instance::VPrintf};
    std::vector<std::string> notified;  // paths of the file parameters the plugin announced

    static int VPrintf(LV2_Log_Handle h, LV2_URID, const char* format, va_list args) {
      char line[1024];
      const int n = std::vsnprintf(line, sizeof line, format, args);
      static_cast<Instance*>(h)->log += line;
      return n;
    }
    static int Printf(LV2_Log_Handle h, LV2_URID type, const char* format, ...) {
      va_list args;
      va_start(args, format);
      const int n = VPrintf(h, type, format, args);
      va_end(args);
      return n;
    }
    // The control port's sequence: empty, or a patch:Set of a file parameter.
    void ClearControl() {
      lv2_atom_forge_set_buffer(&forge, control.bytes, sizeof control.bytes);
      LV2_Atom_Forge_Frame frame;
      lv2_atom_forge_sequence_head(&forge, &frame, 0);
      lv2_atom_forge_pop(&forge, &frame);
    }
    void SetSetsFile(const std::string& path) { SetPath("urn:pavisto:lv2:sets", path); }
    void SetPath(const char* parameter, const std::string& path) {
      LV2_URID_Map* map = Urids().Map();
      auto id = [map](const char* uri) { return map->map(map->handle, uri); };
      lv2_atom_forge_set_buffer(&forge, control.bytes, sizeof control.bytes);
      LV2_Atom_Forge_Frame sequence, object;
      lv2_atom_forge_sequence_head(&forge, &sequence, 0);
      lv2_atom_forge_frame_time(&forge, 0);
      lv2_atom_forge_object(&forge, &object, 0, id(LV2_PATCH__Set));
      lv2_atom_forge_key(&forge, id(LV2_PATCH__property));
      lv2_atom_forge_urid(&forge, id(parameter));
      lv2_atom_forge_key(&forge, id(LV2_PATCH__value));
      lv2_atom_forge_path(&forge, path.c_str(), static_cast<uint32_t>(path.size()));
      lv2_atom_forge_pop(&forge, &object);
      lv2_atom_forge_pop(&forge, &sequence);
    }
    // The paths of the patch:Set messages on the notify port.
    void ReadNotify() {
      LV2_URID_Map* map = Urids().Map();
      auto id = [map](const char* uri) { return map->map(map->handle, uri); };
      LV2_ATOM_SEQUENCE_FOREACH(notify.Sequence(), event) {
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        if (event->body.type != id(LV2_ATOM__Object) || object->body.otype != id(LV2_PATCH__Set)) continue;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get(object, id(LV2_PATCH__value), &value, 0);
        if (value != nullptr && value->type == id(LV2_ATOM__Path)) {
          notified.emplace_back(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)));
        }
      }
    }

    void Set(const std::string& symbol, float value) { controls[index.at(symbol)] = value; }
    float Get(const std::string& symbol) const { return controls[index.at(symbol)]; }
    // Runs one block (the input copied in) and serves the worker after it;
    // run() and work_response are counted.
    void Run(const float* source, uint32_t frames, float* outLeft, float* outRight) {
      std::copy_n(source, frames, input);
      notify.Sequence()->atom.type = 0;
      notify.Sequence()->atom.size = sizeof notify.bytes - sizeof(LV2_Atom);
      g_counting = true;
      lilv_instance_run(instance, frames);
      g_counting = false;
      ReadNotify();
      ClearControl();
      worker.Serve(instance);
      std::copy_n(left.data(), frames, outLeft);
      std::copy_n(right.data(), frames, outRight);
    }
  };

  // Without `worker`, a host that offers no worker (the plugin then does
  // its work inside run()).
  std::unique_ptr<Instance> Make(double rate, uint32_t maxBlock, bool inPlace = false, bool worker = true) {
    auto p = std::make_unique<Instance>();
    const LV2_Feature schedule{LV2_WORKER__schedule, const_cast<LV2_Worker_Schedule*>(p->worker.Feature())};
    const LV2_Feature map{LV2_URID__map, Urids().Map()};
    const LV2_Feature log{LV2_LOG__log, &p->logFeature};
    const LV2_Feature* features[] = {worker ? &schedule : &map, &map, &log, nullptr};
    lv2_atom_forge_init(&p->forge, Urids().Map());
    p->ClearControl();
    EXPECT_NE(plugin_, nullptr);
    if (plugin_ == nullptr) return nullptr;
    p->instance = lilv_plugin_instantiate(plugin_, rate, features);
    EXPECT_NE(p->instance, nullptr);
    if (p->instance == nullptr) return nullptr;
    const uint32_t ports = lilv_plugin_get_num_ports(plugin_);
    p->controls.assign(ports, 0.0f);
    std::vector<float> defaults(ports);
    lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());
    p->in.resize(maxBlock);
    p->left.resize(maxBlock);
    p->right.resize(maxBlock);
    for (uint32_t i = 0; i < ports; ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
      const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
      p->index[symbol] = i;
      void* data = &p->controls[i];
      p->input = inPlace ? p->left.data() : p->in.data();
      if (symbol == "in") data = p->input;
      if (symbol == "left") data = p->left.data();
      if (symbol == "right") data = p->right.data();
      if (symbol == "control") data = p->control.bytes;
      if (symbol == "notify") data = p->notify.bytes;
      if (!std::isnan(defaults[i])) p->controls[i] = defaults[i];
      lilv_instance_connect_port(p->instance, i, data);
    }
    lilv_instance_activate(p->instance);
    return p;
  }

  static void Free(std::unique_ptr<Instance>& p) {
    if (p == nullptr || p->instance == nullptr) return;
    lilv_instance_deactivate(p->instance);
    lilv_instance_free(p->instance);
    p->instance = nullptr;
  }

  // Renders x in blocks, calling `before` with each block's first frame.
  template <typename Schedule>
  static Stereo Render(Instance& p, const std::vector<float>& x, uint32_t block, Schedule before) {
    Stereo out{std::vector<float>(x.size()), std::vector<float>(x.size())};
    for (std::size_t at = 0; at < x.size(); at += block) {
      const auto count = static_cast<uint32_t>(std::min<std::size_t>(block, x.size() - at));
      before(at);
      p.Run(x.data() + at, count, out.left.data() + at, out.right.data() + at);
    }
    return out;
  }

  static LilvWorld* world_;
  static const LilvPlugin* plugin_;
};

LilvWorld* LilvHost::world_ = nullptr;
const LilvPlugin* LilvHost::plugin_ = nullptr;

// The host automates the azimuth once per block, a full circle in 2 s at
// 48 and at 96 kHz: no output step is larger than a small part of the
// input's own largest step, whatever the block size, and run() allocates
// nothing. The largest block moves the direction by 8 degrees at a time at
// 48 kHz, which the plugin glides across the block.
TEST_F(LilvHost, AzimuthAutomationDoesNotClick) {
  for (const double rate : {48000.0, 96000.0}) {
  const std::vector<float> tone = SlowTone(2.0, rate);
  const double inputStep = MaxStep(tone);
  const auto quarter = static_cast<std::size_t>(0.5 * rate);
  for (uint32_t block : {64u, 256u, 1024u, 2048u}) {
    SCOPED_TRACE(::testing::Message() << rate << " Hz, block " << block);
    auto p = Make(rate, block);
    ASSERT_NE(p, nullptr);
    g_allocations = 0;
    const Stereo out = Render(*p, tone, block, [&](std::size_t at) {
      p->Set("azimuth", static_cast<float>(std::remainder(360.0 * static_cast<double>(at) / static_cast<double>(tone.size()), 360.0)));
    });
    EXPECT_EQ(g_allocations, 0);
    const double ratio = std::max(MaxStep(out.left), MaxStep(out.right)) / inputStep;
    std::printf("lilv, azimuth automated per block of %u at %.0f kHz: max step / input's max step = %.3f\n", block,
                rate / 1000.0, ratio);
    EXPECT_LE(ratio, 0.4);
    // The source did go round: the right ear leads in the first half.
    EXPECT_GT(Rms(out.right, quarter / 2, 3 * quarter / 2), 1.2 * Rms(out.left, quarter / 2, 3 * quarter / 2));
    Free(p);
  }
  }
}

// The distance port: at its default (the sets' 1.4 m) the output is what it
// was without the port; a source to the right brought to 0.3 m raises the
// right ear against the left by several dB; automation from 3 m to 0.3 m
// glides without a click and allocates nothing.
TEST_F(LilvHost, DistanceBringsTheSourceNear) {
  constexpr double kRate = 48000.0;
  const std::vector<float> x = Noise(9600, 21);
  auto render = [&](float distance) {
    auto p = Make(kRate, 256);
    p->Set("azimuth", 90.0f);
    p->Set("distance", distance);
    const Stereo out = Render(*p, x, 256, [](std::size_t) {});
    Free(p);
    return out;
  };
  auto ild = [](const Stereo& s) { return 20.0 * std::log10(Rms(s.right, 4800, 9600) / Rms(s.left, 4800, 9600)); };
  const Stereo plain = render(1.4f);
  EXPECT_GT(ild(render(0.3f)) - ild(plain), 3.0);
  const std::vector<float> tone = SlowTone(2.0, kRate);
  auto p = Make(kRate, 256);
  ASSERT_NE(p, nullptr);
  g_allocations = 0;
  const Stereo moving = Render(*p, tone, 256, [&](std::size_t at) {
    p->Set("distance", static_cast<float>(3.0 - 2.7 * static_cast<double>(at) / static_cast<double>(tone.size())));
  });
  EXPECT_EQ(g_allocations, 0);
  EXPECT_LE(std::max(MaxStep(moving.left), MaxStep(moving.right)) / MaxStep(tone), 1.0);
  Free(p);
}

// The room ports: a click rings on in the room and not without it; the late
// level port silences the late part; a tone played while the room is
// turned on and off, resized and made more absorbent and the listener
// walks, steps no more than twice as far as the still room's output does
// (the ports move once per block), and allocates nothing.
TEST_F(LilvHost, RoomPortsPutTheSourceInARoom) {
  constexpr double kRate = 48000.0;
  std::vector<float> click(24000, 0.0f);
  click[0] = 0.5f;
  auto tail = [&](const std::map<std::string, float>& settings) {
    auto p = Make(kRate, 256);
    for (const auto& [symbol, value] : settings) p->Set(symbol, value);
    const Stereo out = Render(*p, click, 256, [](std::size_t) {});
    Free(p);
    return Rms(out.left, 9600, 24000) + Rms(out.right, 9600, 24000);
  };
  EXPECT_LT(tail({}), 1e-9);
  const double room = tail({{"room", 1.0f}, {"distance", 2.0f}});
  EXPECT_GT(room, 1e-5);
  EXPECT_LT(tail({{"room", 1.0f}, {"distance", 2.0f}, {"late_level", -60.0f}}), 1e-3 * room);
  const std::vector<float> tone = SlowTone(1.0, kRate);
  auto q = Make(kRate, 256);
  ASSERT_NE(q, nullptr);
  q->Set("room", 1.0f);
  const Stereo still = Render(*q, tone, 256, [](std::size_t) {});
  Free(q);
  auto p = Make(kRate, 256);
  ASSERT_NE(p, nullptr);
  g_allocations = 0;
  const Stereo moving = Render(*p, tone, 256, [&](std::size_t at) {
    const float f = static_cast<float>(at) / static_cast<float>(tone.size());
    p->Set("room", f > 0.2f && f < 0.8f ? 1.0f : 0.0f);
    p->Set("room_length", 6.0f + 2.0f * f);
    p->Set("listener_x", 3.0f + f);
    p->Set("absorption", 0.2f + 0.3f * f);
  });
  EXPECT_EQ(g_allocations, 0);
  EXPECT_LE(std::max(MaxStep(moving.left), MaxStep(moving.right)),
            2.0 * std::max(MaxStep(still.left), MaxStep(still.right)));
  Free(p);
}

// A host may give the input and the left output the same buffer: the
// output is the same as with separate buffers, also while the source moves.
TEST_F(LilvHost, InPlaceBuffersRenderTheSame) {
  for (const double rate : {48000.0, 96000.0}) {
  SCOPED_TRACE(rate);
  const std::vector<float> x = Noise(9600, 13);
  Stereo outs[2];
  for (const bool inPlace : {false, true}) {
    // 250: blocks that are no multiple of the conversion's factor.
    auto p = Make(rate, 250, inPlace);
    ASSERT_NE(p, nullptr);
    outs[inPlace] = Render(*p, x, 250, [&](std::size_t at) {
      p->Set("azimuth", static_cast<float>(at) * 0.01f - 40.0f);
    });
    Free(p);
  }
  EXPECT_GT(MaxAbs(outs[0].left), 0.01);
  EXPECT_EQ(outs[0].left, outs[1].left);
  EXPECT_EQ(outs[0].right, outs[1].right);
  }
}

// The latency port against the output: at a host rate the plugin converts
// (and at 48 kHz, where it does not), the output at host frame
// k x m + latency is the designed pair's response at inner frame m, taken
// from a direct convolution at the inner rate of the same band-limited
// noise. The best-matching shift is found by correlation over 0..3000
// host frames and must be the port's value. Blocks of 333 frames, no
// multiple of k.
TEST_F(LilvHost, LatencyPortIsTheOutputsShiftAgainstTheInput) {
  for (const double rate : {48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0}) {
    SCOPED_TRACE(::testing::Message() << rate << " Hz");
    const double inner = InnerRate(rate);
    const auto k = static_cast<std::size_t>(std::lround(rate / inner));
    const std::vector<float> x = BandNoise(0.25, rate, 17);
    auto p = Make(rate, 333);
    ASSERT_NE(p, nullptr);
    const Stereo y = Render(*p, x, 333, [&](std::size_t) { p->Set("azimuth", 30.0f); });
    const auto latency = static_cast<std::size_t>(p->Get("latency"));
    Free(p);
    // Direct() lags by the renderer's latency: e[m + latency] is the
    // response at inner frame m.
    HostDesigner designer(inner);
    const Stereo e = Direct(designer, 30, 0, BandNoise(0.25, inner, 17));
    const std::size_t first = 400, last = e.left.size() - PAVISTO_RENDER_LATENCY - 3000 / k;
    auto correlation = [&](std::size_t shift) {
      double sum = 0.0;
      for (std::size_t m = first; m < last; ++m) sum += static_cast<double>(y.left[k * m + shift]) * e.left[m + PAVISTO_RENDER_LATENCY];
      return sum;
    };
    std::size_t best = 0;
    double peak = correlation(0);
    for (std::size_t shift = 1; shift <= 3000; ++shift) {
      const double c = correlation(shift);
      if (c > peak) peak = c, best = shift;
    }
    double worst = 0.0;
    for (std::size_t m = first; m < last; ++m) {
      worst = std::max({worst, std::fabs(static_cast<double>(y.left[k * m + best]) - e.left[m + PAVISTO_RENDER_LATENCY]),
                        std::fabs(static_cast<double>(y.right[k * m + best]) - e.right[m + PAVISTO_RENDER_LATENCY])});
    }
    const double scale = std::max(MaxAbs(e.left), MaxAbs(e.right));
    std::printf("lilv, %.1f kHz (%.1f kHz inside): latency port %zu frames (%.3f ms), measured shift %zu, "
                "largest difference %.1e of the peak\n",
                rate / 1000.0, inner / 1000.0, latency, 1000.0 * static_cast<double>(latency) / rate, best,
                worst / scale);
    EXPECT_EQ(best, latency);
    EXPECT_LE(worst, 2e-4 * scale);
  }
}

// With a conversion the plugin hands out what it has interpolated ahead in
// the next call: blocks of 1, 3, 7 and 4096 frames at 128 kHz (k = 2; 192 kHz runs natively),
// shorter than k, no multiple of it and longer than an update period,
// give the very samples that blocks of 256 give.
TEST_F(LilvHost, ConvertedOutputDoesNotDependOnTheBlockSize) {
  const double rate = 128000.0;
  const std::vector<float> x = Noise(24000, 19);
  Stereo outs[5];
  const uint32_t blocks[] = {256, 1, 3, 7, 4096};
  for (int b = 0; b < 5; ++b) {
    auto p = Make(rate, blocks[b]);
    ASSERT_NE(p, nullptr);
    outs[b] = Render(*p, x, blocks[b], [&](std::size_t) { p->Set("azimuth", -70.0f); });
    Free(p);
  }
  EXPECT_GT(MaxAbs(outs[0].left), 0.01);
  for (int b = 1; b < 5; ++b) {
    SCOPED_TRACE(::testing::Message() << "block " << blocks[b]);
    EXPECT_EQ(outs[b].left, outs[0].left);
    EXPECT_EQ(outs[b].right, outs[0].right);
  }
}

// A change of set, filter length and shaping while the plugin plays is
// designed by the worker and crossfaded in: no click on a slow tone, no gap
// in noise, no allocation on the audio thread, and afterwards the output is
// that of an instance started with the new settings.
TEST_F(LilvHost, DesignChangeIsSwappedInWithoutAGap) {
  for (const double rate : {48000.0, 96000.0}) {
  const uint32_t block = 512;
  const std::size_t change = 47 * block;
  auto apply = [](Instance& p) {
    p.Set("hrir_set", 1.0f);
    p.Set("filter_length", 32.0f);
    p.Set("delay_scale", 1.5f);
    p.Set("flattening", 1.5f);
  };
  for (const bool noise : {false, true}) {
    SCOPED_TRACE(::testing::Message() << rate << " Hz, " << (noise ? "noise" : "slow tone"));
    const std::vector<float> x = noise ? Noise(static_cast<std::size_t>(rate), 11) : SlowTone(1.0, rate);
    auto p = Make(rate, block);
    auto fresh = Make(rate, block);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(fresh, nullptr);
    apply(*fresh);
    g_allocations = 0;
    const Stereo out = Render(*p, x, block, [&](std::size_t at) {
      p->Set("azimuth", 60.0f);
      if (at == change) apply(*p);
    });
    EXPECT_EQ(g_allocations, 0);
    const Stereo reference = Render(*fresh, x, block, [&](std::size_t) { fresh->Set("azimuth", 60.0f); });
    if (!noise) {
      const double ratio = std::max(MaxStep(out.left), MaxStep(out.right)) / MaxStep(x);
      std::printf("lilv, %.0f kHz, design changed while playing: max step / input's max step = %.3f\n",
                  rate / 1000.0, ratio);
      EXPECT_LE(ratio, 0.4);
    } else {
      // Every 5 ms around the change carries the noise at no less than half
      // the quieter of the old and the new design's level.
      const std::size_t window = 240;
      const double before = Rms(out.right, change - 4800, change);
      const double after = Rms(reference.right, change - 4800, change);
      double lowest = before;
      for (std::size_t at = change - 4800; at < change + 4800; at += window) {
        lowest = std::min(lowest, Rms(out.right, at, at + window));
      }
      std::printf("lilv, %.0f kHz, design changed while playing noise: right ear %.4f before, %.4f after, "
                  "lowest 5 ms %.4f\n", rate / 1000.0, before, after, lowest);
      EXPECT_GT(lowest, 0.5 * std::min(before, after));
    }
    // The new design plays from a little after the change on.
    const std::size_t settled = change + 4 * block;
    const double scale = MaxAbs(reference.right);
    double worst = 0.0;
    for (std::size_t i = settled; i < x.size(); ++i) {
      worst = std::max({worst, std::fabs(static_cast<double>(out.left[i]) - reference.left[i]),
                        std::fabs(static_cast<double>(out.right[i]) - reference.right[i])});
    }
    EXPECT_LE(worst, 1e-5 * scale);
    Free(p);
    Free(fresh);
  }
  }
}

// The host saves the settings (lilv state from the instance's ports) and
// restores them into a new instance; the shipped presets load through lilv
// and set the shaping they promise.
TEST_F(LilvHost, SettingsAndPresetsAreRestoredByTheHost) {
  UridMap& urids = Urids();
  auto p = Make(44100.0, 256);
  ASSERT_NE(p, nullptr);
  const std::map<std::string, float> settings = {{"azimuth", -35.0f},     {"elevation", 24.0f},
                                                 {"hrir_set", 1.0f},      {"filter_length", 48.0f},
                                                 {"delay_scale", 1.25f},  {"frequency_scale", 0.8f},
                                                 {"band_shift", 1.1f},    {"flattening", 0.7f},
                                                 {"gain", -6.0f}};
  for (const auto& [symbol, value] : settings) p->Set(symbol, value);

  // lilv reads every input control port through this.
  struct Ports {
    Instance* instance;
    LV2_URID floatType;
  } ports{p.get(), urids.Map()->map(urids.Map()->handle, LV2_ATOM__Float)};
  LilvState* state = lilv_state_new_from_instance(
      plugin_, p->instance, urids.Map(), nullptr, nullptr, nullptr, nullptr,
      [](const char* symbol, void* user, uint32_t* size, uint32_t* type) -> const void* {
        auto* self = static_cast<Ports*>(user);
        *size = sizeof(float);
        *type = self->floatType;
        return &self->instance->controls[self->instance->index.at(symbol)];
      },
      &ports, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
  ASSERT_NE(state, nullptr);
  char* text = lilv_state_to_string(world_, urids.Map(), urids.Unmap(), state, "urn:pavisto:test:state", nullptr);
  ASSERT_NE(text, nullptr);
  lilv_state_free(state);

  auto restored = Make(44100.0, 256);
  ASSERT_NE(restored, nullptr);
  LilvState* loaded = lilv_state_new_from_string(world_, urids.Map(), text);
  lilv_free(text);
  ASSERT_NE(loaded, nullptr);
  lilv_state_restore(
      loaded, restored->instance,
      [](const char* symbol, void* user, const void* value, uint32_t size, uint32_t) {
        auto* self = static_cast<Instance*>(user);
        if (size == sizeof(float) && self->index.count(symbol) != 0) {
          std::memcpy(&self->controls[self->index.at(symbol)], value, sizeof(float));
        }
      },
      restored.get(), 0, nullptr);
  lilv_state_free(loaded);
  for (const auto& [symbol, value] : settings) EXPECT_EQ(restored->Get(symbol), value) << symbol;

  // Both play the same once the restored instance has designed its table.
  const std::vector<float> x = Noise(8192, 3);
  const Stereo a = Render(*p, x, 256, [](std::size_t) {});
  const Stereo b = Render(*restored, x, 256, [](std::size_t) {});
  const std::vector<float> aTail(a.left.begin() + 4096, a.left.end()), bTail(b.left.begin() + 4096, b.left.end());
  EXPECT_EQ(aTail, bTail);

  // The presets.
  LilvNodes* presets = lilv_plugin_get_related(plugin_, nullptr);
  std::map<std::string, std::map<std::string, float>> found;
  LILV_FOREACH(nodes, i, presets) {
    const LilvNode* preset = lilv_nodes_get(presets, i);
    lilv_world_load_resource(world_, preset);
    LilvState* ps = lilv_state_new_from_world(world_, urids.Map(), preset);
    ASSERT_NE(ps, nullptr);
    auto target = Make(44100.0, 256);
    lilv_state_restore(
        ps, target->instance,
        [](const char* symbol, void* user, const void* value, uint32_t size, uint32_t) {
          auto* self = static_cast<Instance*>(user);
          if (size == sizeof(float)) std::memcpy(&self->controls[self->index.at(symbol)], value, sizeof(float));
        },
        target.get(), 0, nullptr);
    found[lilv_state_get_label(ps)] = {{"delay_scale", target->Get("delay_scale")},
                                       {"frequency_scale", target->Get("frequency_scale")}};
    lilv_state_free(ps);
    Free(target);
  }
  lilv_nodes_free(presets);
  ASSERT_EQ(found.count("Wide head"), 1u);
  ASSERT_EQ(found.count("Narrow head"), 1u);
  EXPECT_GT(found["Wide head"]["delay_scale"], 1.0f);
  EXPECT_GT(found["Wide head"]["frequency_scale"], 1.0f);
  EXPECT_LT(found["Narrow head"]["delay_scale"], 1.0f);
  EXPECT_LT(found["Narrow head"]["frequency_scale"], 1.0f);
  Free(p);
  Free(restored);
}

// Rates the plugin cannot serve (below the smallest table's half rate, from
// 32 x 44.1 kHz up) are refused at instantiation, with or without a worker;
// without conversion the plugin reports the renderer's latency.
TEST_F(LilvHost, InstantiatesAtTheRatesItServes) {
  const Worker worker;
  const LV2_Feature schedule{LV2_WORKER__schedule, const_cast<LV2_Worker_Schedule*>(worker.Feature())};
  const LV2_Feature* withWorker[] = {&schedule, nullptr};
  const LV2_Feature* none[] = {nullptr};
  struct Case {
    double rate;
    bool worker, served;
  };
  const Case cases[] = {{44100, true, true},  {48000, true, true},   {88200, true, true},  {8000, true, true},
                        {96000, true, true},  {192000, true, true},  {768000, true, true}, {1411200, true, false},
                        {5000, true, false},  {0, true, false},      {44100, false, true}, {96000, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz" << (c.worker ? "" : " without a worker"));
    LilvInstance* instance = lilv_plugin_instantiate(plugin_, c.rate, c.worker ? withWorker : none);
    EXPECT_EQ(instance != nullptr, c.served);
    if (instance != nullptr) lilv_instance_free(instance);
  }
  // The allocation counter sees the module's own allocations: creating an
  // instance designs a table into memory it allocates.
  g_allocations = 0;
  g_counting = true;
  LilvInstance* counted = lilv_plugin_instantiate(plugin_, 48000.0, none);
  g_counting = false;
  EXPECT_GT(g_allocations, 0);
  lilv_instance_free(counted);

  auto p = Make(48000.0, 64);
  ASSERT_NE(p, nullptr);
  std::vector<float> x(64), l(64), r(64);
  p->Run(x.data(), 64, l.data(), r.data());
  EXPECT_EQ(p->Get("latency"), static_cast<float>(PAVISTO_RENDER_LATENCY));
  Free(p);
}

// ---------------------------------------------------------------------------
// The listener's head

// The largest difference between the output and the expected signal from
// frame `from` on, relative to the expected signal's peak.
double Mismatch(const Stereo& out, const Stereo& expected, std::size_t from) {
  double worst = 0.0, peak = 0.0;
  for (std::size_t i = from; i < std::min(out.left.size(), expected.left.size()); ++i) {
    worst = std::max({worst, std::fabs(static_cast<double>(out.left[i]) - expected.left[i]),
                      std::fabs(static_cast<double>(out.right[i]) - expected.right[i])});
    peak = std::max({peak, std::fabs(static_cast<double>(expected.left[i])), std::fabs(static_cast<double>(expected.right[i]))});
  }
  return worst / peak;
}

// A UDP socket bound on the loopback interface: a port that is free, or
// held to be one in use.
class HeldPort {
 public:
  HeldPort() {
    socket_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~HeldPort() { Release(); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  int Port() const { return port_; }
  void Release() {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
  }

 private:
  int socket_ = -1;
  int port_ = 0;
};

// A head tracker sending to the plugin over the loopback interface.
class Tracker {
 public:
  explicit Tracker(int port) : address_(lo_address_new("127.0.0.1", std::to_string(port).c_str())) {}
  ~Tracker() { lo_address_free(address_); }
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;
  template <typename... Args>
  void Send(const char* path, const char* types, Args... args) {
    EXPECT_GE(lo_send(address_, path, types, args...), 0) << path;
  }

 private:
  lo_address address_;
};

// The receiver's thread posts what it reads; the tests give it time.
void LetTheReceiverRead() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

// The head turns the scene: a source at an azimuth, heard by a head turned
// by the ports (or by a tracker's /ypr), plays exactly the designed pair of
// the direction relative to the head (a grid direction), as the
// renderer's listener orientation promises: positive yaw to the right,
// pitch nose up, roll right ear down.
TEST_F(LilvHost, HeadOrientationTurnsTheScene) {
  struct Case {
    float azimuth, yaw, pitch, roll;
    int heardAzimuth, heardElevation;
  };
  const Case cases[] = {{0, 90, 0, 0, -90, 0},   {0, -90, 0, 0, 90, 0},  {30, 120, 0, 0, -90, 0},
                        {0, 0, 30, 0, 0, -30},   {90, 0, 0, 30, 90, 30}, {-60, 0, 0, 0, -60, 0},
                        {0, 180, 0, 0, 180, 0}};
  const double rate = 48000.0;
  const std::vector<float> x = Noise(12000, 23);
  HostDesigner designer(rate);
  HeldPort free;
  const int port = free.Port();
  free.Release();
  for (const Case& c : cases) {
    for (const bool osc : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "azimuth " << c.azimuth << ", yaw " << c.yaw << ", pitch " << c.pitch
                                        << ", roll " << c.roll << (osc ? " over OSC" : " on the ports"));
      auto p = Make(rate, 512);
      ASSERT_NE(p, nullptr);
      p->Set("azimuth", c.azimuth);
      if (osc) {
        p->Set("osc_port", static_cast<float>(port));
        std::vector<float> l(64), r(64);
        p->Run(x.data(), 64, l.data(), r.data());  // the worker opens the receiver
        p->Run(x.data(), 64, l.data(), r.data());
        ASSERT_EQ(p->Get("tracking"), 1.0f) << p->log;
        Tracker tracker(port);
        tracker.Send("/ypr", "fff", c.yaw, c.pitch, c.roll);
        LetTheReceiverRead();
      } else {
        p->Set("yaw", c.yaw);
        p->Set("pitch", c.pitch);
        p->Set("roll", c.roll);
      }
      const Stereo out = Render(*p, x, 512, [](std::size_t) {});
      const Stereo e = Direct(designer, c.heardAzimuth, c.heardElevation, x);
      EXPECT_LE(Mismatch(out, e, 1024), 1e-5);
      Free(p);
    }
  }
}

// The host automates the yaw a full turn in 2 s, per block: no click, as
// with the azimuth. Values that are not finite (on any of the three ports)
// are ignored: the output is that of the last good values.
TEST_F(LilvHost, HeadAutomationGlidesAndIgnoresValuesThatAreNotFinite) {
  const double rate = 48000.0;
  const std::vector<float> tone = SlowTone(2.0, rate);
  const double inputStep = MaxStep(tone);
  for (const uint32_t block : {64u, 1024u}) {
    SCOPED_TRACE(::testing::Message() << "block " << block);
    Stereo outs[2];
    for (const bool spoiled : {false, true}) {
      auto p = Make(rate, block);
      ASSERT_NE(p, nullptr);
      p->Set("azimuth", 30.0f);
      p->Set("pitch", 10.0f);
      std::size_t n = 0;
      outs[spoiled] = Render(*p, tone, block, [&](std::size_t at) {
        const auto yaw = static_cast<float>(std::remainder(360.0 * static_cast<double>(at) / static_cast<double>(tone.size()), 360.0));
        if (spoiled && n % 5 == 2) {
          const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity()};
          p->Set(n % 3 == 0 ? "yaw" : n % 3 == 1 ? "pitch" : "roll", bad[n % 3]);
        } else {
          p->Set("yaw", yaw);
          p->Set("pitch", 10.0f);
          p->Set("roll", 0.0f);
        }
        ++n;
      });
      Free(p);
    }
    const double ratio = std::max(MaxStep(outs[0].left), MaxStep(outs[0].right)) / inputStep;
    std::printf("lilv, yaw automated per block of %u at 48 kHz: max step / input's max step = %.3f\n", block, ratio);
    EXPECT_LE(ratio, 0.4);
    const double spoiledRatio = std::max(MaxStep(outs[1].left), MaxStep(outs[1].right)) / inputStep;
    EXPECT_LE(spoiledRatio, 0.4);
    EXPECT_GT(MaxAbs(outs[1].left), 0.01);
  }
  // A value that is not finite keeps the last good one exactly.
  const std::vector<float> x = Noise(8192, 29);
  Stereo outs[2];
  for (const bool spoiled : {false, true}) {
    auto p = Make(rate, 256);
    ASSERT_NE(p, nullptr);
    outs[spoiled] = Render(*p, x, 256, [&](std::size_t at) {
      const bool bad = spoiled && at >= 2048;
      p->Set("yaw", bad ? std::numeric_limits<float>::quiet_NaN() : 40.0f);
      p->Set("pitch", bad ? std::numeric_limits<float>::infinity() : -12.0f);
      p->Set("roll", bad ? -std::numeric_limits<float>::infinity() : 5.0f);
    });
    Free(p);
  }
  EXPECT_EQ(outs[0].left, outs[1].left);
  EXPECT_EQ(outs[0].right, outs[1].right);
}

// The tracker's messages over the loopback interface: each form turns the
// head, messages of a wrong type, count or address and values that are not
// finite change nothing, the flip options turn the sense, the recentre
// takes the present orientation as ahead, and port 0 ends tracking.
TEST_F(LilvHost, OscTrackerMessagesTurnTheHead) {
  const double rate = 48000.0;
  const std::vector<float> x = Noise(6000, 31);
  HostDesigner designer(rate);
  HeldPort free;
  const int port = free.Port();
  free.Release();
  auto p = Make(rate, 500);
  ASSERT_NE(p, nullptr);
  p->Set("osc_port", static_cast<float>(port));
  std::vector<float> l(500), r(500);
  p->Run(x.data(), 500, l.data(), r.data());  // the worker opens the receiver
  p->Run(x.data(), 500, l.data(), r.data());
  ASSERT_EQ(p->Get("tracking"), 1.0f) << p->log;
  Tracker tracker(port);
  g_allocations = 0;
  // The source ahead is heard at (azimuth, elevation) after the messages.
  auto heard = [&](int azimuth, int elevation) {
    LetTheReceiverRead();
    const Stereo out = Render(*p, x, 500, [](std::size_t) {});
    return Mismatch(out, Direct(designer, azimuth, elevation, x), 2000);
  };
  const float half = std::sqrt(0.5f);
  tracker.Send("/ypr", "fff", 90.0f, 0.0f, 0.0f);
  EXPECT_LE(heard(-90, 0), 1e-5) << "/ypr";
  tracker.Send("/yaw", "f", -30.0f);
  EXPECT_LE(heard(30, 0), 1e-5) << "/yaw";
  tracker.Send("/yaw", "f", 0.0f);
  tracker.Send("/pitch", "f", 24.0f);
  EXPECT_LE(heard(0, -24), 1e-5) << "/pitch";
  tracker.Send("/pitch", "f", 0.0f);
  tracker.Send("/roll", "f", 0.0f);
  // Quaternions in the trackers' frame (x ahead, y left, z up): a quarter
  // turn about up turns the head to the left.
  tracker.Send("/quaternion", "ffff", half, 0.0f, 0.0f, half);
  EXPECT_LE(heard(90, 0), 1e-5) << "/quaternion";
  tracker.Send("/SceneRotator/quaternions", "ffff", half, 0.0f, 0.0f, -half);
  EXPECT_LE(heard(-90, 0), 1e-5) << "/SceneRotator/quaternions";
  // That plug-in's yaw is positive to the left.
  tracker.Send("/SceneRotator/ypr", "fff", 60.0f, 0.0f, 0.0f);
  EXPECT_LE(heard(60, 0), 1e-5) << "/SceneRotator/ypr";
  // Doubles and integers are numbers too.
  tracker.Send("/ypr", "dii", 45.0, 0, 0);
  EXPECT_LE(heard(-45, 0), 1e-5) << "/ypr dii";

  // Nothing of these changes the head.
  tracker.Send("/ypr", "ff", 10.0f, 10.0f);
  tracker.Send("/ypr", "ffff", 10.0f, 10.0f, 10.0f, 10.0f);
  tracker.Send("/ypr", "sss", "a", "b", "c");
  tracker.Send("/yaw", "f", std::numeric_limits<float>::quiet_NaN());
  tracker.Send("/ypr", "fff", std::numeric_limits<float>::infinity(), 0.0f, 0.0f);
  tracker.Send("/quaternion", "fff", 1.0f, 0.0f, 0.0f);
  tracker.Send("/head/yaw", "f", 10.0f);
  tracker.Send("/yaw", "");
  {
    // Bytes that are no OSC at all.
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char junk[] = "/ypr\0\0\0\0,fff\0\0\0\0\x01";
    sendto(s, junk, sizeof junk, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    sendto(s, "#bundle\0\0\0\0\0\0\0\0\x01\x7f\xff\xff\xff", 20, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(s);
  }
  EXPECT_LE(heard(-45, 0), 1e-5) << "after bad messages";

  // A tracker of the other sense, flipped.
  p->Set("flip_yaw", 1.0f);
  EXPECT_LE(heard(45, 0), 1e-5) << "flipped yaw";
  p->Set("flip_yaw", 0.0f);
  tracker.Send("/ypr", "fff", 0.0f, 30.0f, 0.0f);
  p->Set("flip_pitch", 1.0f);
  EXPECT_LE(heard(0, 30), 1e-5) << "flipped pitch";
  p->Set("flip_pitch", 0.0f);

  // Recentre: the tracker's present orientation is ahead; its turns count
  // from there; the ports add to it.
  tracker.Send("/ypr", "fff", 30.0f, 0.0f, 0.0f);
  LetTheReceiverRead();
  p->Set("recentre", 1.0f);
  EXPECT_LE(heard(0, 0), 1e-5) << "recentred";
  p->Set("recentre", 0.0f);
  tracker.Send("/ypr", "fff", 120.0f, 0.0f, 0.0f);
  EXPECT_LE(heard(-90, 0), 1e-5) << "turned after the recentre";
  p->Set("yaw", -90.0f);
  EXPECT_LE(heard(0, 0), 1e-5) << "the ports add to the tracker";

  // Port 0: tracking off, the ports alone.
  p->Set("osc_port", 0.0f);
  EXPECT_LE(heard(90, 0), 1e-5) << "tracking off";
  EXPECT_EQ(p->Get("tracking"), 0.0f);
  // Tracking, opening and closing allocate nothing on the audio thread.
  EXPECT_EQ(g_allocations, 0);
  Free(p);
}

// A port in use is reported to the host's log and leaves tracking off; the
// plugin plays on, and takes a free port when it is given one.
TEST_F(LilvHost, OscPortInUseIsReported) {
  HeldPort held;
  ASSERT_GT(held.Port(), 0);
  auto p = Make(48000.0, 256);
  ASSERT_NE(p, nullptr);
  p->Set("osc_port", static_cast<float>(held.Port()));
  const std::vector<float> x = Noise(256, 37);
  std::vector<float> l(256), r(256);
  p->Run(x.data(), 256, l.data(), r.data());
  p->Run(x.data(), 256, l.data(), r.data());
  EXPECT_EQ(p->Get("tracking"), -1.0f);
  EXPECT_NE(p->log.find("in use"), std::string::npos) << p->log;
  EXPECT_NE(p->log.find(std::to_string(held.Port())), std::string::npos) << p->log;
  EXPECT_GT(MaxAbs(l), 0.001);
  HeldPort free;
  const int port = free.Port();
  free.Release();
  p->Set("osc_port", static_cast<float>(port));
  p->Run(x.data(), 256, l.data(), r.data());
  p->Run(x.data(), 256, l.data(), r.data());
  EXPECT_EQ(p->Get("tracking"), 1.0f) << p->log;
  Free(p);
}

// The latency from a tracker's message to the changed output, in real
// time: a host thread runs the plugin in blocks of 256 and of 64 frames at 48 kHz,
// each at its deadline as a sound card would ask for it, while a tracker
// sends /yaw over the loopback interface, turning the head between 0 and
// 120 degrees every 150 ms or so (a source at azimuth 60 goes from the right
// ear to the left and back). The output's balance between the ears, per 32
// frames, shows when each turn begins. Printed: from the message to the end
// of the run() whose output carries the change (when a host can hand it on),
// and to the changed frame's time in the stream played one block after its
// run. Checked only that every turn is heard.
TEST_F(LilvHost, OscMessageToOutputLatencyInRealTime) {
  using Clock = std::chrono::steady_clock;
  const double rate = 48000.0;
  for (const uint32_t block : {256u, 64u}) {
  SCOPED_TRACE(::testing::Message() << "block " << block);
  const std::vector<float> x = Noise(static_cast<std::size_t>(rate), 43);
  HeldPort free;
  const int port = free.Port();
  free.Release();
  auto p = Make(rate, block);
  ASSERT_NE(p, nullptr);
  p->Set("azimuth", 60.0f);
  p->Set("osc_port", static_cast<float>(port));
  std::vector<float> l(block), r(block);
  for (int i = 0; i < 8; ++i) p->Run(x.data() + i * block, block, l.data(), r.data());
  ASSERT_EQ(p->Get("tracking"), 1.0f) << p->log;

  constexpr int kTurns = 16;
  std::atomic<int> sentCount{0};
  std::atomic<int64_t> sentAt[kTurns];
  const Clock::time_point start = Clock::now();
  std::thread tracker([&] {
    Tracker t(port);
    for (int i = 0; i < kTurns; ++i) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(100 + 150 * i + (37 * i) % 50));
      sentAt[i].store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
      sentCount.store(i + 1);
      t.Send("/yaw", "f", i % 2 == 0 ? 120.0f : 0.0f);
    }
  });
  // The audio thread's loop.
  const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * block / rate));
  double steady = 0.0;  // the balance while no turn is awaited: the last one's side
  int awaited = 0;
  std::vector<double> toRun, toStream;
  std::size_t at = 8 * block;
  for (int64_t n = 0; awaited < kTurns && n < static_cast<int64_t>(4.0 * rate / block); ++n) {
    const Clock::time_point deadline = start + n * period;
    std::this_thread::sleep_until(deadline);
    if (at + block > x.size()) at = 0;
    p->Run(x.data() + at, block, l.data(), r.data());
    at += block;
    const double ran = std::chrono::duration<double>(Clock::now() - start).count();
    const bool pending = sentCount.load() > awaited;
    const double sent = pending ? 1e-9 * static_cast<double>(sentAt[awaited].load()) : 0.0;
    const double toward = awaited % 2 == 0 ? -1.0 : 1.0;  // the left ear after an even turn
    for (uint32_t w = 0; w < block; w += 32) {
      double el = 0.0, er = 0.0;
      for (uint32_t i = w; i < w + 32; ++i) el += l[i] * l[i], er += r[i] * r[i];
      const double balance = (er - el) / (er + el + 1e-30);
      if (pending && (balance - steady) * toward > 0.1) {
        toRun.push_back(ran - sent);
        toStream.push_back(1e-9 * static_cast<double>(((n + 1) * period).count()) + w / rate - sent);
        ++awaited;
        break;
      }
      if (!pending) steady = balance;
    }
  }
  tracker.join();
  Free(p);
  ASSERT_EQ(static_cast<int>(toRun.size()), kTurns);
  auto summary = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return std::make_pair(1000.0 * v[v.size() / 2], 1000.0 * v.back());
  };
  const auto [runMedian, runMax] = summary(toRun);
  const auto [streamMedian, streamMax] = summary(toStream);
  std::printf("OSC message to output, 48 kHz, blocks of %u (%.2f ms), %d turns: to the end of the run() with the "
              "change median %.2f ms, largest %.2f ms; to the changed frame played one block after its run median "
              "%.2f ms, largest %.2f ms\n",
              block, 1000.0 * block / rate, kTurns, runMedian, runMax, streamMedian, streamMax);
  }
}

// The circling head of plugins/lv2/track_test.py, in either form, reaches
// the plugin: a source ahead is heard on the left ear while the head turns
// right through the first half turn and on the right ear in the second.
TEST_F(LilvHost, TrackTestScriptCirclesTheHead) {
  const double rate = 48000.0;
  const uint32_t block = 480;  // 10 ms
  const std::vector<float> x = Noise(block, 47);
  for (const char* form : {"ypr", "quaternion"}) {
    SCOPED_TRACE(form);
    HeldPort free;
    const int port = free.Port();
    free.Release();
    auto p = Make(rate, block);
    ASSERT_NE(p, nullptr);
    p->Set("osc_port", static_cast<float>(port));
    std::vector<float> l(block), r(block);
    p->Run(x.data(), block, l.data(), r.data());
    p->Run(x.data(), block, l.data(), r.data());
    ASSERT_EQ(p->Get("tracking"), 1.0f) << p->log;
    // One turn in 1 s, for 1.2 s.
    const std::string command = std::string(PAVISTO_PYTHON3) + " " + PAVISTO_TRACK_TEST +
                                " --port " + std::to_string(port) + " --period 1 --rate 100 --seconds 1.2 --form " +
                                form + " > /dev/null";
    int status = -1;
    std::thread sender([&] { status = std::system(command.c_str()); });
    double leftmost = 0.0, rightmost = 0.0;  // the balance's extremes
    double leftAt = 0.0, rightAt = 0.0;      // and when, in blocks
    for (int n = 0; n < 130; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      p->Run(x.data(), block, l.data(), r.data());
      double el = 0.0, er = 0.0;
      for (uint32_t i = 0; i < block; ++i) el += l[i] * l[i], er += r[i] * r[i];
      const double balance = (er - el) / (er + el);
      if (balance < leftmost) leftmost = balance, leftAt = n;
      if (balance > rightmost) rightmost = balance, rightAt = n;
    }
    sender.join();
    EXPECT_EQ(status, 0);
    EXPECT_LT(leftmost, -0.5);
    EXPECT_GT(rightmost, 0.5);
    // The left ear's turn comes first (a quarter turn right), the right
    // ear's three quarters in (the script stops before the next left).
    EXPECT_LT(leftAt, rightAt);
    Free(p);
  }
}

// ---------------------------------------------------------------------------
// Own sets

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    unsigned char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// The host saves the plugin's state (the ports and the set file) as text.
std::string SavedState(LilvWorld* world, const LilvPlugin* plugin, LilvHost::Instance& p) {
  UridMap& urids = Urids();
  struct Ports {
    LilvHost::Instance* instance;
    LV2_URID floatType;
  } ports{&p, urids.Map()->map(urids.Map()->handle, LV2_ATOM__Float)};
  LilvState* state = lilv_state_new_from_instance(
      plugin, p.instance, urids.Map(), nullptr, nullptr, nullptr, nullptr,
      [](const char* symbol, void* user, uint32_t* size, uint32_t* type) -> const void* {
        auto* self = static_cast<Ports*>(user);
        *size = sizeof(float);
        *type = self->floatType;
        return &self->instance->controls[self->instance->index.at(symbol)];
      },
      &ports, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
  EXPECT_NE(state, nullptr);
  if (state == nullptr) return {};
  char* text = lilv_state_to_string(world, urids.Map(), urids.Unmap(), state, "urn:pavisto:test:state", nullptr);
  lilv_state_free(state);
  std::string out = text != nullptr ? text : "";
  lilv_free(text);
  return out;
}

void RestoreState(LilvWorld* world, const std::string& text, LilvHost::Instance& p) {
  LilvState* loaded = lilv_state_new_from_string(world, Urids().Map(), text.c_str());
  ASSERT_NE(loaded, nullptr);
  lilv_state_restore(
      loaded, p.instance,
      [](const char* symbol, void* user, const void* value, uint32_t size, uint32_t) {
        auto* self = static_cast<LilvHost::Instance*>(user);
        if (size == sizeof(float) && self->index.count(symbol) != 0) {
          std::memcpy(&self->controls[self->index.at(symbol)], value, sizeof(float));
        }
      },
      &p, 0, nullptr);
  lilv_state_free(loaded);
}

// A set file given through the plugin's path parameter is loaded on the
// worker and plays (its set 0 and 1 as the hrir_set port chooses) without
// an allocation in run(); the plugin announces the file on its notify
// port. Files it cannot use leave the sets that play and are reported to
// the host's log. The host's saved state brings the file back into a new
// instance, and a file changed since the save is reported.
TEST_F(LilvHost, SetFileIsLoadedCheckedSavedAndRestored) {
  const std::vector<unsigned char> builtIn = ReadBytes(PAVISTO_HRIR_BLOCK);
  ASSERT_EQ(builtIn.size(), PAVISTO_HRIR_SETS_BYTES);
  const std::size_t half = builtIn.size() / 2;
  // Both built-in sets exchanged: set 0 of this file is the built-in set 1.
  std::vector<unsigned char> swapped(builtIn.begin() + static_cast<long>(half), builtIn.end());
  swapped.insert(swapped.end(), builtIn.begin(), builtIn.begin() + static_cast<long>(half));
  const std::string folder = WorkFolder();
  const std::string file = folder + "/own.hrir";
  WriteBytes(file, swapped);

  const double rate = 48000.0;
  const std::vector<float> x = Noise(8192, 41);
  HostDesigner set0(rate), set1(rate, 64, 1);
  const Stereo plays0 = Direct(set0, 60, 0, x), plays1 = Direct(set1, 60, 0, x);
  auto play = [&](Instance& p) { return Render(p, x, 256, [&](std::size_t) { p.Set("azimuth", 60.0f); }); };

  auto p = Make(rate, 256);
  ASSERT_NE(p, nullptr);
  ASSERT_LE(Mismatch(play(*p), plays0, 4096), 1e-5);
  p->SetSetsFile(file);
  g_allocations = 0;
  const Stereo own = play(*p);
  EXPECT_EQ(g_allocations, 0);
  EXPECT_LE(Mismatch(own, plays1, 4096), 1e-5);
  EXPECT_EQ(p->notified, std::vector<std::string>{file});
  p->Set("hrir_set", 1.0f);
  EXPECT_LE(Mismatch(play(*p), plays0, 4096), 1e-5) << "set 1 of the file";
  p->Set("hrir_set", 0.0f);
  EXPECT_LE(Mismatch(play(*p), plays1, 4096), 1e-5) << "set 0 of the file again";

  // Files it cannot use.
  std::vector<unsigned char> unformed = swapped;
  for (std::size_t record = 0; record < unformed.size() / 204; ++record) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(&unformed[record * 204 + 200], &nan, sizeof nan);
  }
  WriteBytes(folder + "/unformed.hrir", unformed);
  WriteBytes(folder + "/short.hrir", std::vector<unsigned char>(swapped.begin(), swapped.begin() + 1000));
  struct Bad {
    std::string path, reported;
  };
  const Bad bad[] = {{folder + "/missing.hrir", "cannot read"},
                     {folder + "/short.hrir", "not a set file"},
                     {folder + "/unformed.hrir", "out of form"},
                     {folder, "not a set file"}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.path);
    p->log.clear();
    p->notified.clear();
    p->SetSetsFile(b.path);
    EXPECT_LE(Mismatch(play(*p), plays1, 256), 1e-5);
    EXPECT_NE(p->log.find(b.reported), std::string::npos) << p->log;
    EXPECT_NE(p->log.find(b.path), std::string::npos) << p->log;
    EXPECT_TRUE(p->notified.empty());
  }
  // A design change asked for together with a file that fails is made all
  // the same.
  p->Set("filter_length", 48.0f);
  p->SetSetsFile(folder + "/short.hrir");
  {
    HostDesigner shorter(rate, 48, 1);
    EXPECT_LE(Mismatch(play(*p), Direct(shorter, 60, 0, x), 4096), 1e-5) << "filter length 48";
  }
  p->Set("filter_length", 64.0f);
  EXPECT_LE(Mismatch(play(*p), plays1, 4096), 1e-5);

  // Saved with the session, restored into a new instance.
  const std::string state = SavedState(world_, plugin_, *p);
  EXPECT_NE(state.find("own.hrir"), std::string::npos) << state;
  auto restored = Make(rate, 256);
  ASSERT_NE(restored, nullptr);
  RestoreState(world_, state, *restored);
  EXPECT_LE(Mismatch(play(*restored), plays1, 4096), 1e-5);
  EXPECT_EQ(restored->log, "");
  // The file changed since: reported, and the new contents play.
  WriteBytes(file, builtIn);
  auto changed = Make(rate, 256);
  ASSERT_NE(changed, nullptr);
  RestoreState(world_, state, *changed);
  EXPECT_NE(changed->log.find("changed since the session was saved"), std::string::npos) << changed->log;
  EXPECT_LE(Mismatch(play(*changed), plays0, 4096), 1e-5);
  Free(p);
  Free(restored);
  Free(changed);
}

// A headphone correction given through its path parameter is read on the
// worker and filters the output, the change crossfaded in without an
// allocation in run(); here a preamp of -6.02 dB on the right ear alone
// halves it. A file it cannot use is reported, naming its line, and the
// correction that plays stays. The state brings it back into a new
// instance; an empty path takes it off. A host without a worker gets the
// same, read inside run().
TEST_F(LilvHost, HeadphoneCorrectionIsLoadedKeptSavedAndRestored) {
  const std::string folder = WorkFolder();
  const std::string eq = folder + "/eq.txt", bad = folder + "/bad.txt";
  {
    std::ofstream file(eq);
    file << "# the right ear 6 dB down\nChannel: R\nPreamp: -6.0205999 dB\n";
    std::ofstream wrong(bad);
    wrong << "Filter 1: ON PK Fc 300 Hz Gain 2 dB Q 0\n";
  }
  const std::vector<float> x = Noise(8192, 43);
  auto play = [&](Instance& i) { return Render(i, x, 256, [&](std::size_t) { i.Set("azimuth", 60.0f); }); };
  Stereo plain, halved;
  std::unique_ptr<Instance> p;
  for (const bool worker : {false, true}) {
    SCOPED_TRACE(worker ? "worker" : "no worker");
    Free(p);
    p = Make(48000.0, 256, false, worker);
    ASSERT_NE(p, nullptr);
    plain = play(*p);
    halved = plain;
    for (float& v : halved.right) v *= 0.5f;
    p->SetPath("urn:pavisto:lv2:headphone-eq", eq);
    g_allocations = 0;
    const Stereo corrected = play(*p);
    if (worker) {
      EXPECT_EQ(g_allocations, 0);
    }
    EXPECT_LE(Mismatch(corrected, halved, 2048), 1e-5);
    EXPECT_EQ(p->notified, std::vector<std::string>{eq});
    p->SetPath("urn:pavisto:lv2:headphone-eq", bad);
    EXPECT_LE(Mismatch(play(*p), halved, 256), 1e-5);  // past the last play's tail
    EXPECT_NE(p->log.find(bad + " line 1: Q 0 is not above 0"), std::string::npos) << p->log;
    EXPECT_NE(p->log.find("the headphone correction that plays is kept"), std::string::npos) << p->log;
  }

  const std::string state = SavedState(world_, plugin_, *p);
  EXPECT_NE(state.find("eq.txt"), std::string::npos) << state;
  auto restored = Make(48000.0, 256);
  ASSERT_NE(restored, nullptr);
  RestoreState(world_, state, *restored);
  EXPECT_LE(Mismatch(play(*restored), halved, 0), 1e-5);
  EXPECT_EQ(restored->log, "");
  restored->SetPath("urn:pavisto:lv2:headphone-eq", "");
  EXPECT_LE(Mismatch(play(*restored), plain, 2048), 1e-5);
  Free(p);
  Free(restored);
}

}  // namespace

#ifdef PAVISTO_TOOL
// The tool and the plugin give the same samples for the same job: at a
// table rate the plugin's output is `pavisto render`'s, delayed by the
// latency the plugin reports (the renderer's; the tool takes it out).
TEST(CommandLineHosts, PluginRendersWhatTheToolRenders) {
  const std::string folder = WorkFolder();
  for (const int rate : {44100, 22050}) {
    SCOPED_TRACE(::testing::Message() << rate << " Hz");
    const std::vector<float> x = Noise(static_cast<std::size_t>(rate / 4), 7);
    const std::string in = folder + "/noise" + std::to_string(rate) + ".wav";
    const std::string plugin = folder + "/plugin" + std::to_string(rate) + ".wav";
    const std::string tool = folder + "/tool" + std::to_string(rate) + ".wav";
    WriteWav(in, x, rate);
    ASSERT_TRUE(RunHost(Host::kLv2file, in, plugin, 60));
    const std::string command = std::string(PAVISTO_TOOL) + " -q render '" + in + "' '" + tool +
                                "' --azimuth 60 > '" + tool + ".log' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    int pluginRate = 0, toolRate = 0;
    const Stereo p = ReadStereo(plugin, &pluginRate);
    const Stereo t = ReadStereo(tool, &toolRate);
    ASSERT_EQ(pluginRate, rate);
    ASSERT_EQ(toolRate, rate);
    ASSERT_EQ(p.left.size(), x.size());
    ASSERT_GT(t.left.size(), x.size());  // the tool lets the tails ring out
    const std::size_t latency = PAVISTO_RENDER_LATENCY;
    double worst = 0.0;
    for (std::size_t m = 0; m + latency < p.left.size(); ++m) {
      worst = std::max({worst, std::fabs(static_cast<double>(p.left[m + latency]) - t.left[m]),
                        std::fabs(static_cast<double>(p.right[m + latency]) - t.right[m])});
    }
    EXPECT_LE(worst, 1e-7 * std::max(MaxAbs(t.left), MaxAbs(t.right)));
  }
}
#endif
