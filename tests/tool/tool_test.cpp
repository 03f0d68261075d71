// End-to-end tests of the pavisto tool: each runs the binary as a user
// would and checks the sound it writes, its messages and its exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int code = -1;  // exit code, or 128 + signal when killed
  std::string out;
  std::string err;
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the tool with stdout and stderr captured in `logs`. With interrupt,
// SIGINT is sent before the tool starts work: the tool inherits it blocked
// and pending, and takes it once its handler is in place, so the stop path
// is reached however fast the machine is.
ToolRun RunTool(const std::vector<std::string>& args, const fs::path& logs, bool interrupt = false) {
  const fs::path outLog = logs / "stdout";
  const fs::path errLog = logs / "stderr";
  std::vector<std::string> argv{PAVISTO_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);

  sigset_t block;
  sigset_t saved;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigprocmask(SIG_BLOCK, &block, &saved);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!interrupt) sigprocmask(SIG_SETMASK, &saved, nullptr);
    const int out = open(outLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  if (interrupt) kill(pid, SIGINT);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  int status = 0;
  waitpid(pid, &status, 0);
  ToolRun run;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = Slurp(outLog);
  run.err = Slurp(errLog);
  return run;
}

struct Sound {
  int channels = 0;
  int rate = 0;
  int format = 0;
  std::vector<float> data;  // interleaved
  long Frames() const { return static_cast<long>(data.size()) / channels; }
  std::vector<double> Channel(int c) const {
    std::vector<double> out;
    for (std::size_t i = static_cast<std::size_t>(c); i < data.size(); i += static_cast<std::size_t>(channels)) {
      out.push_back(data[i]);
    }
    return out;
  }
};

Sound ReadSound(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  Sound sound;
  if (file == nullptr) return sound;
  sound.channels = info.channels;
  sound.rate = info.samplerate;
  sound.format = info.format;
  sound.data.resize(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, sound.data.data(), info.frames);
  sf_close(file);
  return sound;
}

void WriteSound(const fs::path& path, const std::vector<float>& interleaved, int channels, int rate) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels);
  sf_close(file);
}

// White noise, the same every run, with 10 ms fades so the edges do not
// count as jumps.
std::vector<float> NoiseBurst(double seconds, int rate, float amplitude) {
  std::mt19937 generator(1234);
  std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
  const auto frames = static_cast<std::size_t>(seconds * rate);
  const double ramp = 0.01 * rate;
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double edge = std::min(static_cast<double>(i), static_cast<double>(frames - 1 - i));
    const double gain = edge >= ramp ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge / ramp);
    out[i] = static_cast<float>(uniform(generator) * gain);
  }
  return out;
}

// A 20 Hz sine with long fades: its own steps are tiny, so any step that a
// switch of filters makes stands out.
std::vector<float> SlowTone(double seconds, int rate) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  const double ramp = 0.1 * rate;
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double edge = std::min(static_cast<double>(i), static_cast<double>(frames - 1 - i));
    const double gain = edge >= ramp ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge / ramp);
    out[i] = static_cast<float>(0.5 * gain * std::sin(2.0 * std::numbers::pi * 20.0 * static_cast<double>(i) / rate));
  }
  return out;
}

double RmsDb(const std::vector<double>& x) {
  double sum = 0.0;
  for (double v : x) sum += v * v;
  return 10.0 * std::log10(sum / static_cast<double>(x.size()));
}

// The lag l in -limit..limit that maximises sum a[n] b[n + l]: how far b
// lags behind a.
int PeakLag(const std::vector<double>& a, const std::vector<double>& b, int limit) {
  int best = 0;
  double bestValue = -1e300;
  const long size = static_cast<long>(std::min(a.size(), b.size()));
  for (int lag = -limit; lag <= limit; ++lag) {
    double sum = 0.0;
    for (long n = std::max(0L, -static_cast<long>(lag)); n < size && n + lag < size; ++n) {
      sum += a[static_cast<std::size_t>(n)] * b[static_cast<std::size_t>(n + lag)];
    }
    if (sum > bestValue) {
      bestValue = sum;
      best = lag;
    }
  }
  return best;
}

double MaxStep(const std::vector<double>& x) {
  double step = 0.0;
  for (std::size_t n = 1; n < x.size(); ++n) step = std::max(step, std::fabs(x[n] - x[n - 1]));
  return step;
}

// The numbers after "key": in the tool's JSON, in order of appearance.
int JsonDelay(const std::string& json, const std::string& ear) {
  const std::size_t at = json.find("\"" + ear + "\": {\"delay\": ");
  if (at == std::string::npos) return -1000;
  return std::atoi(json.c_str() + json.find(':', json.find("delay", at)) + 1);
}

std::vector<int> JsonTaps(const std::string& json, const std::string& ear) {
  std::vector<int> taps;
  const std::size_t at = json.find("\"" + ear + "\": {");
  if (at == std::string::npos) return taps;
  const std::size_t open = json.find('[', at);
  const std::size_t close = json.find(']', open);
  std::stringstream list(json.substr(open + 1, close - open - 1));
  std::string item;
  while (std::getline(list, item, ',')) taps.push_back(std::atoi(item.c_str()));
  return taps;
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pavisto-tool-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    dir_ = root_ / "work";
    logs_ = root_ / "logs";
    fs::create_directories(dir_);
    fs::create_directories(logs_);
  }
  void TearDown() override { fs::remove_all(root_); }

  ToolRun Tool(const std::vector<std::string>& args, bool interrupt = false) {
    return RunTool(args, logs_, interrupt);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> FilesInDir() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The far ear's designed delay for a direction, through `filter --json`.
  int DesignedDelay(const std::string& azimuth, const std::string& ear) {
    const ToolRun run = Tool({"filter", azimuth, "0", "--json"});
    EXPECT_EQ(run.code, 0) << run.err;
    return JsonDelay(run.out, ear);
  }

  fs::path root_, dir_, logs_;
};

// A burst at the side: the near ear is louder and the far ear lags by the
// designed interaural delay; the other side mirrors it.
TEST_F(ToolTest, LateralSourceIsLouderAndEarlierAtTheNearEar) {
  WriteSound(Path("in.wav"), NoiseBurst(0.5, 44100, 0.25f), 1, 44100);
  struct Case {
    const char* azimuth;
    int nearChannel;
    const char* farEar;
  };
  for (const Case& c : {Case{"90", 1, "left"}, Case{"-90", 0, "right"}}) {
    SCOPED_TRACE(std::string("azimuth ") + c.azimuth);
    const int delay = DesignedDelay(c.azimuth, c.farEar);
    ASSERT_GT(delay, 0);
    const ToolRun run = Tool({"render", Path("in.wav"), Path("out.wav"), "--azimuth", c.azimuth, "--elevation", "0"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Sound out = ReadSound(Path("out.wav"));
    ASSERT_EQ(out.channels, 2);
    ASSERT_EQ(out.rate, 44100);
    const std::vector<double> nearEar = out.Channel(c.nearChannel);
    const std::vector<double> farEar = out.Channel(1 - c.nearChannel);
    const double levelDifference = RmsDb(nearEar) - RmsDb(farEar);
    const int lag = PeakLag(nearEar, farEar, 80);
    std::printf("azimuth %s: near ear %.1f dB louder; far ear lags %d samples, designed delay %d\n",
                c.azimuth, levelDifference, lag, delay);
    EXPECT_GT(levelDifference, 3.0);
    // The delay's fraction lives in the far ear's taps, and that ear's
    // duller response peaks a little later than the near ear's.
    EXPECT_NEAR(lag, delay, 2);
  }
}

// Straight ahead both ears get the same filter and no delay: the two
// channels are the same signal.
TEST_F(ToolTest, FrontalSourceGivesEqualEars) {
  WriteSound(Path("in.wav"), NoiseBurst(0.5, 44100, 0.25f), 1, 44100);
  const ToolRun run = Tool({"render", Path("in.wav"), Path("out.wav"), "--azimuth", "0", "--elevation", "0"});
  ASSERT_EQ(run.code, 0) << run.err;
  const Sound out = ReadSound(Path("out.wav"));
  const std::vector<double> left = out.Channel(0);
  const std::vector<double> right = out.Channel(1);
  double largestDifference = 0.0;
  for (std::size_t n = 0; n < left.size(); ++n) {
    largestDifference = std::max(largestDifference, std::fabs(left[n] - right[n]));
  }
  std::printf("azimuth 0: right - left %.3f dB, lag %d, largest sample difference %g\n",
              RmsDb(right) - RmsDb(left), PeakLag(left, right, 80), largestDifference);
  EXPECT_GT(RmsDb(left), -40.0);
  EXPECT_LE(largestDifference, 1e-6);
}

// A source circling once: with crossfaded direction changes no output step
// is larger than the input's largest step. The same measurement catches
// filters switched at once, which is what it is there to detect.
TEST_F(ToolTest, MovingSourceHasNoClicks) {
  const std::vector<float> tone = SlowTone(2.0, 44100);
  WriteSound(Path("in.wav"), tone, 1, 44100);
  std::vector<double> input(tone.begin(), tone.end());
  const double inputStep = MaxStep(input);
  const std::string circle = "0:0:0,0.5:90:0,1:180:0,1.5:-90:0,2:0:0";
  auto ratioWith = [&](const char* crossfade) {
    const ToolRun run = Tool({"render", Path("in.wav"), Path("out.wav"), "--path", circle, "--crossfade", crossfade});
    EXPECT_EQ(run.code, 0) << run.err;
    const Sound out = ReadSound(Path("out.wav"));
    return std::max(MaxStep(out.Channel(0)), MaxStep(out.Channel(1))) / inputStep;
  };
  const double smooth = ratioWith("5");
  const double abrupt = ratioWith("0");
  std::printf("full circle: max step / input's max step = %.2f crossfaded, %.2f switched at once\n",
              smooth, abrupt);
  EXPECT_LT(smooth, 1.0);
  EXPECT_GT(abrupt, 1.0);
}

// Channels are averaged: a stereo file with the signal in one channel
// renders as the mono signal at half level.
TEST_F(ToolTest, MultichannelInputIsAveraged) {
  const std::vector<float> burst = NoiseBurst(0.2, 44100, 0.25f);
  std::vector<float> stereo;
  std::vector<float> half;
  for (float v : burst) {
    stereo.push_back(v);
    stereo.push_back(0.0f);
    half.push_back(0.5f * v);
  }
  WriteSound(Path("stereo.wav"), stereo, 2, 44100);
  WriteSound(Path("half.wav"), half, 1, 44100);
  ASSERT_EQ(Tool({"render", Path("stereo.wav"), Path("a.wav"), "--azimuth", "30"}).code, 0);
  ASSERT_EQ(Tool({"render", Path("half.wav"), Path("b.wav"), "--azimuth", "30"}).code, 0);
  const Sound a = ReadSound(Path("a.wav"));
  const Sound b = ReadSound(Path("b.wav"));
  ASSERT_EQ(a.data.size(), b.data.size());
  for (std::size_t i = 0; i < a.data.size(); ++i) ASSERT_NEAR(a.data[i], b.data[i], 1e-6f) << i;
}

// Input at another rate is resampled to the table rate; the output format
// follows the extension.
TEST_F(ToolTest, OtherRatesAreResampledAndFormatFollowsExtension) {
  WriteSound(Path("in.wav"), NoiseBurst(0.3, 48000, 0.25f), 1, 48000);
  struct Case {
    const char* name;
    const char* rate;
    int subtype;
  };
  for (const Case& c : {Case{"out.wav", "22050", SF_FORMAT_FLOAT}, Case{"out.flac", "44100", SF_FORMAT_PCM_24}}) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Tool({"render", Path("in.wav"), Path(c.name), "--azimuth", "60", "--rate", c.rate});
    ASSERT_EQ(run.code, 0) << run.err;
    const Sound out = ReadSound(Path(c.name));
    const int rate = std::atoi(c.rate);
    EXPECT_EQ(out.rate, rate);
    EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, c.subtype);
    const double expected = 0.3 * rate;
    EXPECT_GT(out.Frames(), expected - 2);
    EXPECT_LT(out.Frames(), expected + 200);  // plus the longest delay and the filter's tail
    EXPECT_GT(RmsDb(out.Channel(1)), RmsDb(out.Channel(0)));
  }
}

// Too loud for full scale: the whole output is scaled to peak at -1 dBFS,
// and the tool says so, rather than clipping.
TEST_F(ToolTest, LoudOutputIsScaledNotClipped) {
  WriteSound(Path("in.wav"), NoiseBurst(0.2, 44100, 0.9f), 1, 44100);
  const ToolRun run = Tool({"render", Path("in.wav"), Path("out.flac"), "--azimuth", "90", "--gain", "20"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("scaled by"), std::string::npos) << run.err;
  const Sound out = ReadSound(Path("out.flac"));
  float peak = 0.0f;
  for (float v : out.data) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(peak, 0.8913f, 0.001f);
}

// filter hands out the designed pair, left ear first; a negative azimuth is
// the mirror image with the ears exchanged.
TEST_F(ToolTest, FilterPrintsPairLeftEarFirst) {
  const ToolRun right = Tool({"filter", "90", "0", "--json", "--length", "32"});
  const ToolRun left = Tool({"filter", "-90", "0", "--json", "--length", "32"});
  ASSERT_EQ(right.code, 0) << right.err;
  ASSERT_EQ(left.code, 0) << left.err;
  EXPECT_GT(JsonDelay(right.out, "left"), 0);
  EXPECT_EQ(JsonDelay(right.out, "right"), 0);
  EXPECT_EQ(JsonDelay(left.out, "left"), 0);
  EXPECT_EQ(JsonDelay(left.out, "right"), JsonDelay(right.out, "left"));
  EXPECT_EQ(JsonTaps(right.out, "left").size(), 32u);
  EXPECT_EQ(JsonTaps(right.out, "left"), JsonTaps(left.out, "right"));
  EXPECT_EQ(JsonTaps(right.out, "right"), JsonTaps(left.out, "left"));

  const ToolRun text = Tool({"filter", "90", "0", "--length", "32"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("left  delay " + std::to_string(JsonDelay(right.out, "left")) + " samples"),
            std::string::npos)
      << text.out;
}

TEST_F(ToolTest, DesignReportsWhatItDesigned) {
  const ToolRun one = Tool({"design", "--length", "32", "--rate", "22050"});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_NE(one.out.find("designed 1111 directions in 1 table"), std::string::npos) << one.out;
  EXPECT_NE(one.err.find("designing: 100%"), std::string::npos) << one.err;  // not a terminal: lines

  const ToolRun all = Tool({"design", "--all-tables", "--length", "32"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_NE(all.out.find("designed 6666 directions in 6 tables"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("set 1, 44100 Hz"), std::string::npos) << all.out;
}

TEST_F(ToolTest, GenerateWritesMonoTestSound) {
  for (const char* signal : {"bursts", "chirps"}) {
    const ToolRun run = Tool({"generate", Path("g.wav"), "--signal", signal, "--duration", "1"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Sound sound = ReadSound(Path("g.wav"));
    EXPECT_EQ(sound.channels, 1);
    EXPECT_EQ(sound.Frames(), 44100);
    float peak = 0.0f;
    for (float v : sound.data) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(peak, 0.5f);
  }
}

// Ctrl-C stops cleanly: exit 130, "stopped", and no output file, not even
// the temporary one.
TEST_F(ToolTest, InterruptStopsAndLeavesNothing) {
  WriteSound(Path("in.wav"), NoiseBurst(0.5, 44100, 0.25f), 1, 44100);
  const ToolRun render = Tool({"render", Path("in.wav"), Path("out.wav"), "--azimuth", "30"}, true);
  EXPECT_EQ(render.code, 130);
  EXPECT_NE(render.err.find("pavisto: stopped"), std::string::npos) << render.err;
  EXPECT_EQ(FilesInDir(), std::vector<std::string>{"in.wav"});

  const ToolRun design = Tool({"design", "--all-tables"}, true);
  EXPECT_EQ(design.code, 130);
  EXPECT_NE(design.err.find("pavisto: stopped after"), std::string::npos) << design.err;
}

// Bad input: one line on stderr naming the problem, a non-zero exit, and no
// output file left behind.
TEST_F(ToolTest, BadInputFailsWithOneLineAndNoOutput) {
  WriteSound(Path("in.wav"), NoiseBurst(0.1, 44100, 0.25f), 1, 44100);
  {
    std::ofstream garbage(Path("garbage.wav"));
    garbage << "this is not a sound file\n";
  }
  const std::string in = Path("in.wav");
  const std::string out = Path("out.wav");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"render", in, out, "--bogus"}, "unknown option --bogus"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"render", in, out, "--azimuth", "200"}, "azimuth 200 is outside -180..180"},
      {{"render", in, out, "--elevation", "-95"}, "elevation -95 is outside -90..90"},
      {{"render", in, out, "--path", "0:0:0,1:400:0"}, "azimuth 400 is outside -180..180"},
      {{"render", in, out, "--path", "1:0:0,0:90:0"}, "--path times must not decrease"},
      {{"render", in, out, "--path", "0:0"}, "is not t:azimuth:elevation"},
      {{"filter", "181", "0"}, "azimuth 181 is outside -180..180"},
      {{"filter", "0", "91"}, "elevation 91 is outside -90..90"},
      {{"filter", "7", "0"}, "not on the grid"},
      {{"filter", "7", "0"}, "nearest is (6, 0)"},
      {{"filter", "-100", "45"}, "nearest is (-102, 48)"},
      {{"filter", "45", "90"}, "nearest is (0, 90)"},
      {{"filter", "abc", "0"}, "azimuth 'abc' is not a number"},
      {{"filter", "90", "0", "--length", "20"}, "--length 20 is out of range"},
      {{"render", in, out, "--length", "101"}, "--length 101 is out of range"},
      {{"design", "--delay-scale", "2.5"}, "--delay-scale 2.5 is out of range"},
      {{"render", in, out, "--frequency-scale", "0.4"}, "--frequency-scale 0.4 is out of range"},
      {{"render", in, out, "--band-shift", "inf"}, "--band-shift inf is out of range"},
      {{"render", in, out, "--flattening", "nan"}, "--flattening nan is out of range"},
      {{"render", in, out, "--rate", "48000"}, "--rate 48000 is not a table rate"},
      {{"design", "--set", "2"}, "--set 2 is not a set"},
      {{"render", Path("missing.wav"), out}, "cannot read " + Path("missing.wav")},
      {{"render", Path("garbage.wav"), out}, "cannot read " + Path("garbage.wav")},
      {{"render", in, Path("no/such/folder/out.wav")}, "cannot write " + Path("no/such/folder/out.wav")},
      {{"render", in, Path("out.xyz")}, "cannot tell the output format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
    const ToolRun run = Tool(c.args);
    EXPECT_NE(run.code, 0);
    EXPECT_EQ(run.err.rfind("pavisto: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"garbage.wav", "in.wav"}));
  }
}

}  // namespace
