// The exporters behind `pavisto export`, `filter --all --json` and `plot`,
// checked through independent readers: libmysofa (with its own checks) for
// the SOFA file, nlohmann-json parsing for the JSON, cairo's PNG decoder for
// the plots. Expected taps and delays come straight from GetFilter of a
// designer of their own, not from the copy the exporters worked from.
#include <cairo.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <mysofa.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/error.h"
#include "io/designed_table.h"
#include "io/filter_response.h"
#include "io/plot.h"
#include "io/sofa_export.h"
#include "io/table_json.h"

namespace {

namespace fs = std::filesystem;
using namespace pavisto_io;

struct Settings {
  const char* name;
  int length;
  int rate;
  int set;
  float delayScale, frequencyScale, bandShift, flattening;
};

// Every rate, both sets, the extreme lengths and shaping away from neutral.
constexpr Settings kSettings[] = {
    {"Defaults", 64, 44100, 0, 1.0f, 1.0f, 1.0f, 1.0f},
    {"ShortAlternate11k", 25, 11025, 1, 2.0f, 0.5f, 1.5f, 0.7f},
    {"Long22k", 100, 22050, 0, 0.5f, 1.3f, 0.5f, 2.0f},
};

void PrintTo(const Settings& s, std::ostream* os) { *os << s.name; }

struct DesignerHandle {
  IHrtfDesigner* object;
  explicit DesignerHandle(const Settings& s) : object(CreatePavisto()) {
    EXPECT_NE(object, nullptr);
    EXPECT_EQ(object->SetFilterLength(s.length), PAVISTO_S_OK);
    EXPECT_EQ(object->SetSampleRate(s.rate), PAVISTO_S_OK);
    EXPECT_EQ(object->SetAlternateSet(s.set), PAVISTO_S_OK);
    EXPECT_EQ(object->SetDelayScale(s.delayScale), PAVISTO_S_OK);
    EXPECT_EQ(object->SetFrequencyScale(s.frequencyScale), PAVISTO_S_OK);
    EXPECT_EQ(object->SetBandShift(s.bandShift), PAVISTO_S_OK);
    EXPECT_EQ(object->SetFlattening(s.flattening), PAVISTO_S_OK);
  }
  ~DesignerHandle() { object->Release(); }
  DesignerHandle(const DesignerHandle&) = delete;
  DesignerHandle& operator=(const DesignerHandle&) = delete;
};

// What GetFilter hands out, copied: left ear first.
struct Expected {
  int leftDelay, rightDelay;
  std::vector<std::int16_t> left, right;
};

Expected GetFilterOf(IHrtfDesigner* designer, int azimuth, int elevation) {
  std::int16_t leftDelay = -1, rightDelay = -1;
  const std::int16_t* left = nullptr;
  const std::int16_t* right = nullptr;
  EXPECT_EQ(designer->GetFilter(azimuth, elevation, &leftDelay, &left, &rightDelay, &right),
            PAVISTO_S_OK);
  const auto n = static_cast<std::size_t>(designer->GetFilterLength());
  return {leftDelay, rightDelay, {left, left + n}, {right, right + n}};
}

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "pavisto-exporters-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchFolder() { fs::remove_all(path_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  fs::path operator/(const std::string& name) const { return path_ / name; }
  // Every entry, hidden ones included: a stray temporary file shows here.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.insert(e.path().filename().string());
    return names;
  }

 private:
  fs::path path_;
};

SofaFileInfo TestInfo(std::string date = "") {
  SofaFileInfo info;
  info.applicationVersion = "9.9.9";
  info.date = std::move(date);
  return info;
}

std::string Attribute(MYSOFA_HRTF* hrtf, const char* name) {
  char* value = mysofa_getAttribute(hrtf->attributes, const_cast<char*>(name));
  return value != nullptr ? value : "<missing>";
}

class SofaExport : public ::testing::TestWithParam<Settings> {};

// libmysofa loads the file, passes mysofa_check, and its nearest-direction
// lookup at each exported direction lands on a record holding exactly the
// designed taps (Q14 / 16384) and delays of that direction.
TEST_P(SofaExport, LibmysofaReadsBackEveryDirectionExactly) {
  const Settings s = GetParam();
  DesignerHandle designer(s);
  const DesignedTable table = CopyTable(designer.object);
  ScratchFolder folder;
  const std::string path = (folder / "table.sofa").string();
  WriteSofa(table, path, TestInfo("2026-01-02 03:04:05"));
  EXPECT_EQ(folder.Entries(), std::set<std::string>{"table.sofa"});

  int error = -1;
  MYSOFA_HRTF* hrtf = mysofa_load(path.c_str(), &error);
  ASSERT_EQ(error, MYSOFA_OK);
  ASSERT_NE(hrtf, nullptr);
  std::unique_ptr<MYSOFA_HRTF, void (*)(MYSOFA_HRTF*)> owner(hrtf, mysofa_free);
  ASSERT_EQ(mysofa_check(hrtf), MYSOFA_OK);

  const std::size_t count = FullSphereDirections().size();
  EXPECT_EQ(count, 2162u);
  ASSERT_EQ(hrtf->M, count);
  ASSERT_EQ(hrtf->R, 2u);
  ASSERT_EQ(hrtf->N, static_cast<unsigned>(s.length));
  EXPECT_EQ(hrtf->DataSamplingRate.values[0], static_cast<float>(s.rate));
  ASSERT_EQ(hrtf->DataDelay.elements, count * 2);
  EXPECT_EQ(Attribute(hrtf, "SOFAConventions"), "SimpleFreeFieldHRIR");
  EXPECT_EQ(Attribute(hrtf, "DataType"), "FIR");
  EXPECT_EQ(Attribute(hrtf, "DateCreated"), "2026-01-02 03:04:05");
  EXPECT_NE(Attribute(hrtf, "License").find("CC BY 4.0"), std::string::npos);
  EXPECT_NE(Attribute(hrtf, "References").find("Gardner"), std::string::npos);
  EXPECT_NE(Attribute(hrtf, "References").find("Brinkmann"), std::string::npos);
  EXPECT_NE(Attribute(hrtf, "Comment").find(DescribeSettings(table.settings)), std::string::npos);

  // Receiver 0 is the left ear: on SOFA's +y axis.
  EXPECT_GT(hrtf->ReceiverPosition.values[1], 0.0f);
  EXPECT_LT(hrtf->ReceiverPosition.values[4], 0.0f);

  mysofa_tocartesian(hrtf);
  std::unique_ptr<MYSOFA_LOOKUP, void (*)(MYSOFA_LOOKUP*)> lookup(mysofa_lookup_init(hrtf),
                                                                  mysofa_lookup_free);
  ASSERT_NE(lookup, nullptr);
  const auto n = static_cast<std::size_t>(s.length);
  std::size_t mismatches = 0;
  for (const GridDirection& g : FullSphereDirections()) {
    // SOFA's azimuth runs to the listener's left.
    float c[3] = {static_cast<float>(-g.azimuth), static_cast<float>(g.elevation),
                  static_cast<float>(kSofaSourceDistance)};
    mysofa_s2c(c);
    const int index = mysofa_lookup(lookup.get(), c);
    ASSERT_GE(index, 0);
    const float* p = hrtf->SourcePosition.values + 3 * index;
    ASSERT_NEAR(std::hypot(p[0] - c[0], p[1] - c[1], p[2] - c[2]), 0.0, 1e-4)
        << "no record at (" << g.azimuth << ", " << g.elevation << ")";
    const Expected want = GetFilterOf(designer.object, g.azimuth, g.elevation);
    const float* ir = hrtf->DataIR.values + 2 * n * static_cast<std::size_t>(index);
    bool same = hrtf->DataDelay.values[2 * index] == static_cast<float>(want.leftDelay) &&
                hrtf->DataDelay.values[2 * index + 1] == static_cast<float>(want.rightDelay);
    for (std::size_t k = 0; k < n; ++k) {
      same = same && ir[k] * 16384.0f == static_cast<float>(want.left[k]) &&
             ir[n + k] * 16384.0f == static_cast<float>(want.right[k]);
    }
    if (!same && mismatches++ < 5) {
      ADD_FAILURE() << "direction (" << g.azimuth << ", " << g.elevation << ") differs";
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// libmysofa's own open-and-filter path (no loudness normalisation, at the
// file's rate) hands a renderer the same taps and delays.
TEST_P(SofaExport, LibmysofaGetFilterReturnsTheDesignedPair) {
  const Settings s = GetParam();
  DesignerHandle designer(s);
  ScratchFolder folder;
  const std::string path = (folder / "table.sofa").string();
  WriteSofa(CopyTable(designer.object), path, TestInfo());

  int length = 0;
  int error = -1;
  MYSOFA_EASY* easy =
      mysofa_open_no_norm(path.c_str(), static_cast<float>(s.rate), &length, &error);
  ASSERT_EQ(error, MYSOFA_OK);
  ASSERT_NE(easy, nullptr);
  std::unique_ptr<MYSOFA_EASY, void (*)(MYSOFA_EASY*)> owner(easy, mysofa_close);
  ASSERT_EQ(length, s.length);

  struct Case {
    int azimuth, elevation;
  };
  // Ahead, both sides, behind, a pole, a ring of the lower cap, a mirror image.
  for (const Case c : {Case{0, 0}, Case{90, 0}, Case{-90, 0}, Case{180, 0}, Case{0, 90},
                       Case{-48, -66}, Case{132, 36}}) {
    SCOPED_TRACE("direction (" + std::to_string(c.azimuth) + ", " + std::to_string(c.elevation) + ")");
    float p[3] = {static_cast<float>(-c.azimuth), static_cast<float>(c.elevation),
                  static_cast<float>(kSofaSourceDistance)};
    mysofa_s2c(p);
    std::vector<float> left(static_cast<std::size_t>(length));
    std::vector<float> right(static_cast<std::size_t>(length));
    float leftDelay = -1, rightDelay = -1;
    mysofa_getfilter_float(easy, p[0], p[1], p[2], left.data(), right.data(), &leftDelay,
                           &rightDelay);
    const Expected want = GetFilterOf(designer.object, c.azimuth, c.elevation);
    // This libmysofa hands Data.Delay through in samples.
    EXPECT_EQ(leftDelay, static_cast<float>(want.leftDelay));
    EXPECT_EQ(rightDelay, static_cast<float>(want.rightDelay));
    for (int k = 0; k < length; ++k) {
      ASSERT_EQ(left[static_cast<std::size_t>(k)] * 16384.0f, want.left[static_cast<std::size_t>(k)]) << "tap " << k;
      ASSERT_EQ(right[static_cast<std::size_t>(k)] * 16384.0f, want.right[static_cast<std::size_t>(k)]) << "tap " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, SofaExport, ::testing::ValuesIn(kSettings),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(SofaAzimuth, TurnsTheDesignersClockwiseAzimuthIntoSofasCounterClockwiseOne) {
  struct Case {
    int azimuth;
    double sofa;
  };
  for (const Case c : {Case{0, 0}, Case{3, 357}, Case{90, 270}, Case{180, 180}, Case{-90, 90},
                       Case{-177, 177}}) {
    EXPECT_EQ(SofaAzimuth(c.azimuth), c.sofa) << c.azimuth;
  }
}

std::string AttributeOf(const SofaAttributes& attributes, const std::string& name) {
  for (const auto& [key, value] : attributes) {
    if (key == name) return value;
  }
  return "<missing>";
}

// The data's provenance is the built-in sets' unless the caller names other
// sources; the settings always go into Comment.
TEST(SofaAttributes, ProvenanceOfTheBuiltInSetsOrOfTheGivenOnes) {
  TableSettings settings;
  settings.set = 1;
  settings.rate = 22050;
  settings.length = 32;
  const SofaAttributes builtIn = SofaGlobalAttributes(settings, TestInfo("2026-01-02 03:04:05"));
  EXPECT_NE(AttributeOf(builtIn, "License").find("CC BY 4.0"), std::string::npos);
  EXPECT_EQ(AttributeOf(builtIn, "ListenerShortName"), "KEMAR set 1");
  EXPECT_EQ(AttributeOf(builtIn, "DateModified"), "2026-01-02 03:04:05");
  EXPECT_EQ(AttributeOf(builtIn, "APIName").find('$'), std::string::npos);

  SofaFileInfo own = TestInfo();
  own.licence = "CC0";
  own.references = "none";
  own.origin = "measured here";
  own.listener = "subject 7";
  const SofaAttributes given = SofaGlobalAttributes(settings, own);
  for (const auto& [name, value] :
       {std::pair{"License", "CC0"}, std::pair{"References", "none"},
        std::pair{"Origin", "measured here"}, std::pair{"ListenerShortName", "subject 7"}}) {
    EXPECT_EQ(AttributeOf(given, name), value) << name;
  }
  for (const SofaAttributes* attributes : {&builtIn, &given}) {
    EXPECT_NE(AttributeOf(*attributes, "Comment").find("set 1, 22050 Hz, 32 taps"), std::string::npos);
    EXPECT_EQ(AttributeOf(*attributes, "SOFAConventions"), "SimpleFreeFieldHRIR");
  }
}

// The ears are where a listener has them: a source at the listener's left
// (SOFA azimuth 90, read back from the file) reaches receiver 0 first and
// louder.
TEST(SofaExportEars, ASourceOnTheLeftReachesReceiverZeroFirstAndLouder) {
  DesignerHandle designer(kSettings[0]);
  ScratchFolder folder;
  const std::string path = (folder / "ears.sofa").string();
  WriteSofa(CopyTable(designer.object), path, TestInfo());
  int error = -1;
  std::unique_ptr<MYSOFA_HRTF, void (*)(MYSOFA_HRTF*)> hrtf(mysofa_load(path.c_str(), &error),
                                                            mysofa_free);
  ASSERT_EQ(error, MYSOFA_OK);
  const std::size_t n = hrtf->N;
  bool found = false;
  for (unsigned m = 0; m < hrtf->M; ++m) {
    const float* p = hrtf->SourcePosition.values + 3 * m;
    if (p[0] != 90.0f || p[1] != 0.0f) continue;
    found = true;
    EXPECT_EQ(hrtf->DataDelay.values[2 * m], 0.0f);
    EXPECT_GT(hrtf->DataDelay.values[2 * m + 1], 10.0f);
    double e0 = 0, e1 = 0;
    for (std::size_t k = 0; k < n; ++k) {
      e0 += std::pow(hrtf->DataIR.values[2 * n * m + k], 2);
      e1 += std::pow(hrtf->DataIR.values[2 * n * m + n + k], 2);
    }
    EXPECT_GT(e0, 2 * e1);
  }
  EXPECT_TRUE(found);
}

// A path that cannot take the file fails with the path in the message and
// leaves nothing behind; an existing file is replaced whole.
TEST(SofaExportOutput, FailsCleanlyAndReplacesWhole) {
  DesignerHandle designer(kSettings[1]);
  const DesignedTable table = CopyTable(designer.object);
  ScratchFolder folder;
  for (const std::string& bad : {(folder / "missing" / "t.sofa").string(), (folder / "").string()}) {
    try {
      WriteSofa(table, bad, TestInfo());
      ADD_FAILURE() << "no error for " << bad;
    } catch (const pavisto_io::Error& e) {
      EXPECT_NE(std::string(e.what()).find("cannot write " + bad), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(folder.Entries().empty());

  const std::string path = (folder / "t.sofa").string();
  std::ofstream(path) << "old contents";
  WriteSofa(table, path, TestInfo());
  EXPECT_EQ(folder.Entries(), std::set<std::string>{"t.sofa"});
  int error = -1;
  std::unique_ptr<MYSOFA_HRTF, void (*)(MYSOFA_HRTF*)> hrtf(mysofa_load(path.c_str(), &error),
                                                            mysofa_free);
  EXPECT_EQ(error, MYSOFA_OK);
}

// Runs `check` in a child process, which sends back what went wrong ("" for
// nothing, "skip: why" when it cannot set its stage up); a crash is a fault.
std::string InChild(const std::function<std::string()>& check) {
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    std::string problem;
    try {
      problem = check();
    } catch (const pavisto_io::Error& e) {
      problem = "unexpected pavisto_io::Error: " + std::string(e.what());
    }
    const ssize_t sent = write(ends[1], problem.data(), problem.size());
    _exit(sent == static_cast<ssize_t>(problem.size()) ? 0 : 1);
  }
  close(ends[1]);
  std::string said;
  char chunk[512];
  for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<std::size_t>(n));
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "the test's child crashed: " + std::string(strsignal(WTERMSIG(status)));
  return said;
}

// A private tmpfs of `bytes` at folder, in a mount namespace of this
// process's own (a user namespace too where it is not root).
std::string MountTmpfs(const fs::path& folder, std::size_t bytes) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return std::string("skip: no mount namespace (") + std::strerror(errno) + ")";
  }
  if (uid != 0) {
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  const std::string options = "size=" + std::to_string(bytes);
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::string("skip: cannot mount a tmpfs (") + std::strerror(errno) + ")";
  }
  return {};
}

// What a failed export must leave: one line naming the file, the old file
// untouched and no temporary file; then an export elsewhere works.
std::string CheckFailedExport(const DesignedTable& table, const fs::path& folder, const std::string& expectedReason,
                              const fs::path& elsewhere) {
  const std::string path = (folder / "t.sofa").string();
  std::string problem;
  try {
    WriteSofa(table, path, TestInfo());
    return {};  // it fitted: nothing more to check
  } catch (const pavisto_io::Error& e) {
    const std::string start = "cannot write " + path + ": ";
    const std::string message = e.what();
    if (message.rfind(start, 0) != 0 || message.find('\n') != std::string::npos ||
        message.find(expectedReason) == std::string::npos) {
      problem += "message '" + message + "'; ";
    }
  }
  std::string old;
  std::getline(std::ifstream(path), old);
  if (old != "old contents") problem += "the old file is gone; ";
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name != "t.sofa" && name != "filler") problem += "left " + name + "; ";
  }
  try {
    WriteSofa(table, (elsewhere / "next.sofa").string(), TestInfo());
  } catch (const pavisto_io::Error& e) {
    problem += "the next export fails: " + std::string(e.what());
  }
  return problem;
}

// A full disk at several fill levels (a tmpfs of 1 MB holding a filler
// that leaves from nothing to nearly the file's size free), and an
// allocation failure at several points (an address-space limit a few
// megabytes above what the process has): one line each, no crash, the old
// file kept, and the next export in the same process works.
TEST(SofaExportOutput, FullDiskAndScarceMemoryFailInOneLine) {
  DesignerHandle designer(kSettings[0]);
  const DesignedTable table = CopyTable(designer.object);
  ScratchFolder folder;
  const fs::path disk = folder / "disk";
  const fs::path elsewhere = folder / "elsewhere";
  fs::create_directory(disk);
  fs::create_directory(elsewhere);
  constexpr std::size_t kDisk = 1 << 20;
  for (std::size_t free : {0, 8 << 10, 64 << 10, 192 << 10, 320 << 10}) {
    const std::string said = InChild([&]() -> std::string {
      if (std::string why = MountTmpfs(disk, kDisk); !why.empty()) return why;
      std::ofstream(disk / "t.sofa") << "old contents\n";
      std::ofstream filler(disk / "filler", std::ios::binary);
      const std::vector<char> zeros(kDisk, '\0');
      filler.write(zeros.data(), static_cast<std::streamsize>(kDisk - free - (8 << 10)));
      filler.close();
      return CheckFailedExport(table, disk, "No space left on device", elsewhere);
    });
    if (said.rfind("skip: ", 0) == 0) GTEST_SKIP() << said.substr(6);
    EXPECT_EQ(said, "") << "free " << free;
  }
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's shadow and allocator map far beyond any such limit.
  return;
#endif
  for (std::size_t headroom : {1 << 20, 4 << 20, 12 << 20, 24 << 20}) {
    const std::string said = InChild([&]() -> std::string {
      std::ofstream(folder / "t.sofa") << "old contents\n";
      std::FILE* statm = std::fopen("/proc/self/statm", "r");
      unsigned long pages = 0;
      if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) return "skip: no /proc/self/statm";
      std::fclose(statm);
      rlimit limit{};
      getrlimit(RLIMIT_AS, &limit);
      const rlimit before = limit;
      limit.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom;
      setrlimit(RLIMIT_AS, &limit);
      std::string problem;
      const std::string path = (folder / "t.sofa").string();
      try {
        WriteSofa(table, path, TestInfo());
      } catch (const pavisto_io::Error& e) {
        if (std::string(e.what()).rfind("cannot write " + path + ": ", 0) != 0) problem = "message '" + std::string(e.what()) + "'";
      } catch (const std::bad_alloc&) {
        // Before the writer started: the caller's own allocation.
      }
      setrlimit(RLIMIT_AS, &before);
      for (const auto& e : fs::directory_iterator(folder.operator/(""))) {
        const std::string name = e.path().filename().string();
        if (name[0] == '.') problem += "; left " + name;
      }
      try {
        WriteSofa(table, path, TestInfo());
      } catch (const pavisto_io::Error& e) {
        problem += "; the next export fails: " + std::string(e.what());
      }
      return problem;
    });
    EXPECT_EQ(said, "") << "headroom " << headroom;
  }
}

// The whole table as JSON parses back to every direction GetFilter serves,
// and the settings come back as the very floats the designer holds.
TEST(TableJson, ParsesBackToEveryDirectionAndTheExactSettings) {
  const Settings s = kSettings[1];
  DesignerHandle designer(s);
  const Json document = Json::parse(TableJson(CopyTable(designer.object)).dump());
  const Json& settings = document.at("settings");
  EXPECT_EQ(settings.at("length").get<int>(), s.length);
  EXPECT_EQ(settings.at("rate").get<int>(), s.rate);
  EXPECT_EQ(settings.at("set").get<int>(), s.set);
  EXPECT_EQ(settings.at("flattening").get<float>(), s.flattening);
  EXPECT_EQ(settings.at("band_shift").get<float>(), s.bandShift);
  EXPECT_EQ(document.at("scale").get<int>(), 16384);
  const Json& directions = document.at("directions");
  ASSERT_EQ(directions.size(), FullSphereDirections().size());
  ASSERT_EQ(document.at("count").get<std::size_t>(), directions.size());
  for (const Json& d : directions) {
    const int azimuth = d.at("azimuth").get<int>();
    const int elevation = d.at("elevation").get<int>();
    const Expected want = GetFilterOf(designer.object, azimuth, elevation);
    ASSERT_EQ(d.at("left").at("delay").get<int>(), want.leftDelay);
    ASSERT_EQ(d.at("right").at("delay").get<int>(), want.rightDelay);
    ASSERT_EQ(d.at("left").at("taps").get<std::vector<std::int16_t>>(), want.left);
    ASSERT_EQ(d.at("right").at("taps").get<std::vector<std::int16_t>>(), want.right);
  }
}

TEST(FullSphereDirections, EveryDirectionOnceInRingOrder) {
  std::set<std::pair<int, int>> seen;
  int previousElevation = -90;
  for (const GridDirection& g : FullSphereDirections()) {
    EXPECT_TRUE(seen.insert({g.azimuth, g.elevation}).second) << g.azimuth << ", " << g.elevation;
    EXPECT_GE(g.elevation, previousElevation);
    previousElevation = g.elevation;
    EXPECT_GT(g.azimuth, -180);
    EXPECT_LE(g.azimuth, 180);
  }
  // Each mirror image of 1..177 once, plus the median plane (31 directions
  // at azimuth 0, 29 at 180).
  EXPECT_EQ(seen.size(), 2u * 1111u - 31u - 29u);
}

// The frequency views on filters whose answers are known.
TEST(FilterResponse, KnownFilters) {
  std::vector<std::int16_t> impulse(64, 0);
  impulse[0] = 16384;
  std::vector<std::int16_t> delayed(64, 0);
  delayed[5] = 8192;  // half gain, five samples late
  for (double f : {20.0, 1000.0, 15000.0}) {
    EXPECT_NEAR(MagnitudeDb(impulse, 44100, f), 0.0, 1e-9);
    EXPECT_NEAR(MagnitudeDb(delayed, 44100, f), -6.0206, 1e-3);
  }
  EXPECT_NEAR(GroupDelaySamples(impulse, 44100, 300, 1500), 0.0, 1e-9);
  EXPECT_NEAR(GroupDelaySamples(delayed, 11025, 300, 1500), 5.0, 1e-9);
  EXPECT_NEAR(InterauralLevelDb(impulse, delayed), -6.0206, 1e-3);
  // The left ear five samples later at 11025 Hz: the source is on the right.
  EXPECT_NEAR(InterauralTimeMicroseconds(5, impulse, 0, impulse, 11025), 5e6 / 11025, 1e-6);
  EXPECT_NEAR(InterauralTimeMicroseconds(0, delayed, 0, impulse, 11025), 5e6 / 11025, 1e-6);
}

// --- plots ---

struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB
  std::uint32_t At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] & 0xFFFFFF;
  }
};

Decoded DecodePng(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  Decoded d;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    d.width = cairo_image_surface_get_width(s);
    d.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < d.height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      d.pixels.insert(d.pixels.end(), row, row + d.width);
    }
  }
  cairo_surface_destroy(s);
  return d;
}

// Share of the inside of a panel (its frame left out) that is not white,
// and how many distinct colours it holds.
struct Coverage {
  double inked;
  std::size_t colours;
};

Coverage CoverageOf(const Decoded& image, const PlotRect& r) {
  std::size_t inked = 0, total = 0;
  std::set<std::uint32_t> colours;
  for (int y = static_cast<int>(r.y) + 3; y < static_cast<int>(r.y + r.height) - 3; ++y) {
    for (int x = static_cast<int>(r.x) + 3; x < static_cast<int>(r.x + r.width) - 3; ++x) {
      const std::uint32_t p = image.At(x, y);
      ++total;
      if (p != 0xFFFFFF) ++inked;
      colours.insert(p);
    }
  }
  return {static_cast<double>(inked) / static_cast<double>(total), colours.size()};
}

struct PlotCase {
  const char* name;
  PlotLayout (*render)(const DesignedTable&, const std::string&, pavisto_io::TemporaryWatch*);
  std::size_t panels;
  double minimumInked;  // a map fills its panel, a response draws lines
};

void PrintTo(const PlotCase& c, std::ostream* os) { *os << c.name; }

PlotLayout RenderResponse(const DesignedTable& table, const std::string& path,
                          pavisto_io::TemporaryWatch* watch) {
  ResponsePlot plot{-60, 12, DescribeSettings(table.settings), {}};
  const DirectionFilters* d = table.Find(-60, 12);
  plot.curves.push_back({"as designed", table.settings.rate, d->left, d->right});
  const DirectionFilters* other = table.Find(60, 12);
  plot.curves.push_back({"mirror image", table.settings.rate, other->left, other->right});
  return PlotResponse(plot, path, watch);
}

const PlotCase kPlots[] = {
    {"Response", RenderResponse, 1, 0.02},
    {"ItdMap", PlotItdMap, 1, 0.97},
    {"IldMap", PlotIldMap, 1, 0.97},
    {"HorizontalPlane", PlotHorizontalPlane, 2, 0.99},
};

class Plots : public ::testing::TestWithParam<PlotCase> {};

TEST_P(Plots, PngDecodesAtItsSizeWithThePlotAreaDrawn) {
  const PlotCase c = GetParam();
  DesignerHandle designer(kSettings[0]);
  const DesignedTable table = CopyTable(designer.object);
  ScratchFolder folder;
  const std::string path = (folder / "plot.png").string();
  const PlotLayout layout = c.render(table, path, nullptr);
  ASSERT_EQ(layout.panels.size(), c.panels);
  const Decoded image = DecodePng(path);
  ASSERT_EQ(image.width, kPlotWidth);
  ASSERT_EQ(image.height, kPlotHeight);
  for (const PlotRect& panel : layout.panels) {
    const Coverage coverage = CoverageOf(image, panel);
    EXPECT_GE(coverage.inked, c.minimumInked);
    // More than a flat fill: curves, or a colour scale that varies.
    EXPECT_GE(coverage.colours, 8u);
  }
  // Title, tick labels and legend are drawn outside the panels.
  const Coverage title = CoverageOf(image, {0, 0, static_cast<double>(kPlotWidth), 60});
  EXPECT_GT(title.inked, 0.01);
  EXPECT_EQ(folder.Entries(), std::set<std::string>{"plot.png"});
}

TEST_P(Plots, SvgIsAnSvgDocumentOfThePlotSize) {
  const PlotCase c = GetParam();
  DesignerHandle designer(kSettings[1]);
  ScratchFolder folder;
  const std::string path = (folder / "plot.SVG").string();
  c.render(CopyTable(designer.object), path, nullptr);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string svg = text.str();
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("width=\"960pt\" height=\"600pt\""), std::string::npos);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Plots, ::testing::ValuesIn(kPlots),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PlotOutput, RefusesOtherExtensionsAndMissingFoldersLeavingNothing) {
  DesignerHandle designer(kSettings[0]);
  const DesignedTable table = CopyTable(designer.object);
  ScratchFolder folder;
  EXPECT_EQ(PlotFormatFor("a/b.PNG"), PlotFormat::kPng);
  EXPECT_EQ(PlotFormatFor("b.svg"), PlotFormat::kSvg);
  for (const char* bad : {"b.pdf", "png", "dir.png/b", "b."}) EXPECT_FALSE(PlotFormatFor(bad)) << bad;
  for (const std::string& bad : {(folder / "plot.jpg").string(), (folder / "no" / "plot.png").string()}) {
    EXPECT_THROW(PlotItdMap(table, bad), pavisto_io::Error) << bad;
  }
  EXPECT_TRUE(folder.Entries().empty());
}

}  // namespace
