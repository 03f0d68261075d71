// The Ambisonic decoder plugins through lilv, as a host loads them: a scene
// from the right is heard on the right and, with the yaw port turned to
// it, ahead; a new design (another filter length) swaps in through the
// worker without a step; each order's plugin instantiates with its ports.
#include <arpa/inet.h>
#include <lilv/lilv.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <lv2/worker/worker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "counting_malloc.h"
#include "pavisto_ambisonics.h"
#include "test_signals.h"
#include "test_worker.h"

namespace {

using pavisto_test::g_allocations;
using pavisto_test::g_counting;
using pavisto_test::Worker;

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 256;

class AmbisonicPlugins : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world_ = lilv_world_new();
    lilv_world_load_all(world_);
  }
  static void TearDownTestSuite() {
    lilv_world_free(world_);
    world_ = nullptr;
  }

  struct Instance {
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    Worker worker;
    int channels = 0;
    std::vector<float> controls;
    std::vector<std::vector<float>> in;
    std::vector<float> left, right;
    std::map<std::string, uint32_t> index;
    void Set(const std::string& symbol, float value) { controls[index.at(symbol)] = value; }
    float Get(const std::string& symbol) const { return controls[index.at(symbol)]; }
    ~Instance() {
      if (instance != nullptr) {
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
      }
    }
  };

  static std::unique_ptr<Instance> Make(int order, bool withWorker) {
    const std::string uri = "urn:pavisto:lv2:ambisonic-decoder-" + std::to_string(order);
    LilvNode* node = lilv_new_uri(world_, uri.c_str());
    auto p = std::make_unique<Instance>();
    p->plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
    lilv_node_free(node);
    EXPECT_NE(p->plugin, nullptr) << uri;
    if (p->plugin == nullptr) return nullptr;
    const LV2_Feature schedule{LV2_WORKER__schedule, const_cast<LV2_Worker_Schedule*>(p->worker.Feature())};
    const LV2_Feature* features[] = {&schedule, nullptr};
    const LV2_Feature* none[] = {nullptr};
    p->instance = lilv_plugin_instantiate(p->plugin, kRate, withWorker ? features : none);
    EXPECT_NE(p->instance, nullptr);
    if (p->instance == nullptr) return nullptr;
    p->channels = (order + 1) * (order + 1);
    const uint32_t ports = lilv_plugin_get_num_ports(p->plugin);
    EXPECT_EQ(ports, static_cast<uint32_t>(p->channels + 2 + 18));
    p->controls.assign(ports, 0.0f);
    std::vector<float> defaults(ports);
    lilv_plugin_get_port_ranges_float(p->plugin, nullptr, nullptr, defaults.data());
    p->in.assign(static_cast<std::size_t>(p->channels), std::vector<float>(kBlock));
    p->left.resize(kBlock);
    p->right.resize(kBlock);
    for (uint32_t i = 0; i < ports; ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(p->plugin, i);
      const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(p->plugin, port));
      p->index[symbol] = i;
      void* data = &p->controls[i];
      if (i < static_cast<uint32_t>(p->channels)) {
        EXPECT_EQ(symbol, "acn_" + std::to_string(i));
        data = p->in[i].data();
      }
      if (symbol == "left") data = p->left.data();
      if (symbol == "right") data = p->right.data();
      if (!std::isnan(defaults[i])) p->controls[i] = defaults[i];
      lilv_instance_connect_port(p->instance, i, data);
    }
    lilv_instance_activate(p->instance);
    return p;
  }

  // Plays a wave of `signal` from the direction through the plugin, block by
  // block; `before` runs ahead of each block with its index.
  template <typename Before>
  static std::array<std::vector<float>, 2> Play(Instance& p, int order, float azimuth, const std::vector<float>& signal,
                                                Before before) {
    std::vector<float> y(static_cast<std::size_t>(p.channels));
    PavistoAmbisonicCoefficients(order, azimuth, 0.0f, y.data());
    std::array<std::vector<float>, 2> out;
    for (std::size_t at = 0, block = 0; at + kBlock <= signal.size(); at += kBlock, ++block) {
      before(block);
      for (int c = 0; c < p.channels; ++c) {
        for (uint32_t i = 0; i < kBlock; ++i) p.in[static_cast<std::size_t>(c)][i] = y[static_cast<std::size_t>(c)] * signal[at + i];
      }
      g_counting = true;
      lilv_instance_run(p.instance, kBlock);
      g_counting = false;
      p.worker.Serve(p.instance);
      out[0].insert(out[0].end(), p.left.begin(), p.left.end());
      out[1].insert(out[1].end(), p.right.begin(), p.right.end());
    }
    return out;
  }

  static double Level(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double e = 1e-30;
    for (std::size_t i = from; i < to; ++i) e += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(e);
  }

  static LilvWorld* world_;
};
LilvWorld* AmbisonicPlugins::world_ = nullptr;

TEST_F(AmbisonicPlugins, SceneFromTheRightIsHeardThereAndAheadWhenFacingIt) {
  for (bool withWorker : {false, true}) {
    SCOPED_TRACE(withWorker ? "worker" : "no worker");
    auto p = Make(3, withWorker);
    ASSERT_NE(p, nullptr);
    std::vector<float> noise(48000);
    unsigned seed = 5;
    for (float& v : noise) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<float>(seed >> 8) / 16777216.0f * 0.5f - 0.25f;
    }
    const std::size_t half = 96 * kBlock;
    const auto out = Play(*p, 3, 90.0f, noise, [&](std::size_t block) {
      if (block == half / kBlock) p->Set("yaw", 90.0f);
    });
    EXPECT_GT(Level(out[1], 4800, half) - Level(out[0], 4800, half), 6.0);
    EXPECT_NEAR(Level(out[1], half + 4800, out[1].size()), Level(out[0], half + 4800, out[0].size()), 1.0);
    EXPECT_GT(p->Get("latency"), 0.0f);
  }
}

// A head tracker's /ypr message over OSC turns the head as the yaw port
// does: the scene from the right comes from ahead.
TEST_F(AmbisonicPlugins, HeadTrackerTurnsTheHead) {
  auto p = Make(3, true);
  ASSERT_NE(p, nullptr);
  const float port = 47000.0f + static_cast<float>(getpid() % 1000);
  p->Set("osc_port", port);
  std::vector<float> noise(96 * kBlock);
  unsigned seed = 9;
  for (float& v : noise) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(seed >> 8) / 16777216.0f * 0.5f - 0.25f;
  }
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sender, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // "/ypr" ",fff" 90 0 0, big-endian floats.
  unsigned char message[20] = {'/', 'y', 'p', 'r', 0, 0, 0, 0, ',', 'f', 'f', 'f', 0, 0, 0, 0};
  const float yaw = 90.0f;
  uint32_t bits = 0;
  std::memcpy(&bits, &yaw, sizeof bits);
  bits = htonl(bits);
  unsigned char packet[28] = {};
  std::memcpy(packet, message, 16);
  std::memcpy(packet + 16, &bits, 4);
  const auto out = Play(*p, 3, 90.0f, noise, [&](std::size_t block) {
    if (block >= 8 && block < 40) {
      sendto(sender, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      usleep(2000);
    }
  });
  close(sender);
  EXPECT_EQ(p->Get("tracking"), 1.0f);
  const std::size_t from = 60 * kBlock;
  EXPECT_NEAR(Level(out[1], from, out[1].size()), Level(out[0], from, out[0].size()), 1.0);
}

// A new filter length designs a new decoder on the worker, fed unheard and
// crossfaded in: no step beyond the tone's own; run() and work_response
// allocate nothing meanwhile, nor while the head turns every block.
TEST_F(AmbisonicPlugins, NewDesignSwapsInWithoutAStep) {
  auto p = Make(1, true);
  ASSERT_NE(p, nullptr);
  const std::vector<float> tone = pavisto_test::SlowTone(1.0, kRate);
  const auto steady = Play(*p, 1, -40.0f, tone, [](std::size_t) {});
  const int before = p->worker.Served();
  auto q = Make(1, true);
  g_allocations = 0;
  const auto swapped = Play(*q, 1, -40.0f, tone, [&](std::size_t block) {
    if (block == 80) q->Set("filter_length", 32.0f);
    if (block > 100) q->Set("yaw", static_cast<float>(block % 50));
  });
  EXPECT_EQ(g_allocations.load(), 0);
  // Without a worker the design runs inside run(), where the counter sees
  // the module's allocations.
  auto r = Make(1, false);
  g_allocations = 0;
  Play(*r, 1, -40.0f, std::vector<float>(tone.begin(), tone.begin() + 20 * kBlock), [&](std::size_t block) {
    if (block == 10) r->Set("filter_length", 32.0f);
  });
  EXPECT_GT(g_allocations.load(), 0);
  EXPECT_GT(q->worker.Served(), before);
  for (int ear = 0; ear < 2; ++ear) {
    EXPECT_LT(pavisto_test::MaxStep(swapped[static_cast<std::size_t>(ear)]),
              1.5 * pavisto_test::MaxStep(steady[static_cast<std::size_t>(ear)]));
  }
}

// Every order's plugin is there with (N+1)^2 inputs; FuMa is refused above
// first order (played as AmbiX) rather than misread.
TEST_F(AmbisonicPlugins, EveryOrderInstantiates) {
  for (int order = 1; order <= 7; ++order) {
    auto p = Make(order, false);
    ASSERT_NE(p, nullptr) << order;
    std::vector<float> tone(2 * kBlock, 0.1f);
    const auto out = Play(*p, order, 0.0f, tone, [&](std::size_t) { p->Set("format", 2.0f); });
    EXPECT_TRUE(std::all_of(out[0].begin(), out[0].end(), [](float v) { return std::isfinite(v); }));
  }
}

}  // namespace
