// The plugins' head orientation pieces on their own: the conversions
// between yaw, pitch, roll and quaternions, and the OSC packet reader on
// bundles and damaged packets (single messages are sent to the plugin over
// the network in lv2_host_test.cpp).
#include <gtest/gtest.h>
#include <lo/lo.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "head_tracking.h"

namespace {

using pavisto::lv2::Blend;
using pavisto::lv2::FromYawPitchRoll;
using pavisto::lv2::Inverse;
using pavisto::lv2::Multiply;
using pavisto::lv2::OrientationMailbox;
using pavisto::lv2::ReadOscPacket;
using pavisto::lv2::ToYawPitchRoll;
using pavisto::lv2::YawPitchRoll;

// Yaw, pitch and roll come back from their quaternion (angles wrapped into
// -180..180, pitch within -90..90); a turn times its inverse is none; the
// blend halfway between two yaws is the yaw between them, the shorter way.
TEST(HeadTracking, QuaternionsKeepTheAngles) {
  const YawPitchRoll cases[] = {{0, 0, 0},     {90, 0, 0},    {-135, 20, 0}, {10, -45, 30},
                                {170, 80, -60}, {-30, 0, 175}, {200, 10, 0}, {45, 89, 0}};
  for (const YawPitchRoll& a : cases) {
    SCOPED_TRACE(::testing::Message() << a.yaw << " " << a.pitch << " " << a.roll);
    const YawPitchRoll b = ToYawPitchRoll(FromYawPitchRoll(a));
    EXPECT_NEAR(std::remainder(b.yaw - a.yaw, 360.0f), 0.0f, 2e-3f);
    EXPECT_NEAR(b.pitch, a.pitch, 2e-3f);
    EXPECT_NEAR(std::remainder(b.roll - a.roll, 360.0f), 0.0f, 2e-3f);
    const YawPitchRoll none = ToYawPitchRoll(Multiply(Inverse(FromYawPitchRoll(a)), FromYawPitchRoll(a)));
    EXPECT_NEAR(none.yaw, 0.0f, 1e-4f);
    EXPECT_NEAR(none.pitch, 0.0f, 1e-4f);
    EXPECT_NEAR(none.roll, 0.0f, 1e-4f);
  }
  const YawPitchRoll half = ToYawPitchRoll(Blend(FromYawPitchRoll({170, 0, 0}), FromYawPitchRoll({-150, 0, 0}), 0.5));
  EXPECT_NEAR(std::remainder(half.yaw - 190.0f, 360.0f), 0.0f, 1e-3f);
}

// The mailbox hands over whole orientations: a reader racing a writer that
// posts (k, k, k) never sees parts of two posts, and sees the last one.
TEST(HeadTracking, MailboxNeverTearsAnOrientation) {
  OrientationMailbox box;
  YawPitchRoll seen;
  EXPECT_FALSE(box.Read(seen));
  constexpr int kPosts = 4000000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int k = 1; k <= kPosts; ++k) {
      const auto v = static_cast<float>(k);
      box.Post({v, v, v});
    }
    done = true;
  });
  long torn = 0, reads = 0;
  while (!done) {
    YawPitchRoll a;
    if (box.Read(a)) {
      ++reads;
      if (a.yaw != a.pitch || a.pitch != a.roll) ++torn;
    }
  }
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  ASSERT_TRUE(box.Read(seen));
  EXPECT_EQ(seen.yaw, static_cast<float>(kPosts));
}

std::vector<unsigned char> Serialised(lo_message m, const char* path) {
  std::size_t size = 0;
  void* data = lo_message_serialise(m, path, nullptr, &size);
  std::vector<unsigned char> out(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
  free(data);
  return out;
}

// A bundle's messages are read in order, nested bundles too; a bundle
// whose element runs past its end, a truncated message and a packet of
// unaligned size change nothing.
TEST(HeadTracking, OscBundlesAndDamagedPackets) {
  lo_message ypr = lo_message_new();
  lo_message_add_float(ypr, 30.0f);
  lo_message_add_float(ypr, 10.0f);
  lo_message_add_float(ypr, -5.0f);
  lo_message yaw = lo_message_new();
  lo_message_add_float(yaw, -60.0f);
  lo_bundle inner = lo_bundle_new(LO_TT_IMMEDIATE);
  lo_bundle_add_message(inner, "/yaw", yaw);
  lo_bundle outer = lo_bundle_new(LO_TT_IMMEDIATE);
  lo_bundle_add_message(outer, "/ypr", ypr);
  lo_bundle_add_bundle(outer, inner);
  std::size_t size = 0;
  void* data = lo_bundle_serialise(outer, nullptr, &size);
  const std::vector<unsigned char> bundle(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
  free(data);

  YawPitchRoll head;
  EXPECT_TRUE(ReadOscPacket(bundle.data(), bundle.size(), head));
  EXPECT_EQ(head.yaw, -60.0f);
  EXPECT_EQ(head.pitch, 10.0f);
  EXPECT_EQ(head.roll, -5.0f);

  const std::vector<unsigned char> message = Serialised(ypr, "/ypr");
  std::vector<unsigned char> overrun = bundle;
  overrun[16 + 3] = 0xff;  // the first element's length
  const std::vector<unsigned char> truncated(message.begin(), message.end() - 4);
  struct Damaged {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  const Damaged damaged[] = {{"element past the bundle's end", overrun},
                             {"truncated message", truncated},
                             {"unaligned size", std::vector<unsigned char>(message.begin(), message.end() - 1)},
                             {"empty", {}}};
  for (const Damaged& d : damaged) {
    YawPitchRoll untouched{1.0f, 2.0f, 3.0f};
    EXPECT_FALSE(ReadOscPacket(d.bytes.data(), d.bytes.size(), untouched)) << d.what;
    EXPECT_EQ(untouched.yaw, 1.0f) << d.what;
    EXPECT_EQ(untouched.pitch, 2.0f) << d.what;
  }
  lo_bundle_free_recursive(outer);
}

}  // namespace
