#include "head_tracking.h"

#include <arpa/inet.h>
#include <lo/lo_lowlevel.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <string_view>
#include <vector>

namespace pavisto::lv2 {
namespace {

constexpr double kRadians = std::numbers::pi / 180.0;

Quaternion Normalised(const Quaternion& q) {
  const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (!(n > 0.0) || !std::isfinite(n)) return {};
  return {q.w / n, q.x / n, q.y / n, q.z / n};
}

bool Finite(const YawPitchRoll& a) {
  return std::isfinite(a.yaw) && std::isfinite(a.pitch) && std::isfinite(a.roll);
}

// A tracker's quaternion (x ahead, y left, z up) in the renderer's frame
// (y right): the reflection of y turns the rotation axis' x and z.
Quaternion FromLeftHandedFrame(double w, double x, double y, double z) { return Normalised({w, -x, y, -z}); }

// One argument as a number, if it is one. liblo's arguments sit at 4-byte
// alignment inside the message, so they are copied out, not read in place.
bool Number(lo_type type, const void* arg, double& out) {
  auto read = [arg](auto value) {
    std::memcpy(&value, arg, sizeof value);
    return static_cast<double>(value);
  };
  switch (type) {
    case LO_FLOAT: out = read(float{}); return true;
    case LO_DOUBLE: out = read(double{}); return true;
    case LO_INT32: out = read(int32_t{}); return true;
    case LO_INT64: out = read(int64_t{}); return true;
    default: return false;
  }
}

// One message (liblo has checked its form); true when `head` changed.
bool ReadMessage(std::string_view path, lo_message m, YawPitchRoll& head) {
  const int count = lo_message_get_argc(m);
  const char* types = lo_message_get_types(m);
  lo_arg** argv = lo_message_get_argv(m);
  double v[4] = {};
  if (count > 4 || types == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    if (!Number(static_cast<lo_type>(types[i]), argv[i], v[i]) || !std::isfinite(v[i])) return false;
  }
  YawPitchRoll next = head;
  if ((path == "/ypr" || path == "/SceneRotator/ypr") && count == 3) {
    next = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
    if (path != "/ypr") next.yaw = -next.yaw;  // positive to the left there
  } else if ((path == "/quaternion" || path == "/SceneRotator/quaternions") && count == 4) {
    next = ToYawPitchRoll(FromLeftHandedFrame(v[0], v[1], v[2], v[3]));
  } else if (path == "/yaw" && count == 1) {
    next.yaw = static_cast<float>(v[0]);
  } else if (path == "/pitch" && count == 1) {
    next.pitch = static_cast<float>(v[0]);
  } else if (path == "/roll" && count == 1) {
    next.roll = static_cast<float>(v[0]);
  } else {
    return false;
  }
  if (!Finite(next)) return false;
  head = next;
  return true;
}

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// A packet in a buffer of our own (liblo reads it in place); bundles nest
// at most a few levels.
bool ReadPacket(unsigned char* data, std::size_t size, YawPitchRoll& head, int depth) {
  static constexpr char kBundle[] = "#bundle";
  if (size >= 16 && std::memcmp(data, kBundle, sizeof kBundle) == 0) {
    if (depth >= 4) return false;
    bool changed = false;
    for (std::size_t at = 16; at + 4 <= size;) {
      const uint32_t length = BigEndian32(data + at);
      at += 4;
      if (length > size - at || length % 4 != 0) break;
      changed = ReadPacket(data + at, length, head, depth + 1) || changed;
      at += length;
    }
    return changed;
  }
  int result = 0;
  lo_message m = lo_message_deserialise(data, size, &result);
  if (m == nullptr) return false;
  // The path is the packet's first, checked, string.
  const bool changed = ReadMessage(reinterpret_cast<const char*>(data), m, head);
  lo_message_free(m);
  return changed;
}

void Say(char* error, std::size_t size, const char* format, int port, const char* address, int code) {
  if (error != nullptr && size > 0) std::snprintf(error, size, format, address, port, std::strerror(code));
}

}  // namespace

Quaternion FromYawPitchRoll(const YawPitchRoll& a) {
  // The renderer's head: yaw about up, then pitch about the right axis
  // (nose up is a negative turn about +y), then roll about ahead (right ear
  // down is a negative turn about +x).
  const double y = std::fmod(static_cast<double>(a.yaw), 360.0) * kRadians / 2.0;
  const double p = -std::fmod(static_cast<double>(a.pitch), 360.0) * kRadians / 2.0;
  const double r = -std::fmod(static_cast<double>(a.roll), 360.0) * kRadians / 2.0;
  const Quaternion qy{std::cos(y), 0.0, 0.0, std::sin(y)};
  const Quaternion qp{std::cos(p), 0.0, std::sin(p), 0.0};
  const Quaternion qr{std::cos(r), std::sin(r), 0.0, 0.0};
  return Multiply(Multiply(qy, qp), qr);
}

YawPitchRoll ToYawPitchRoll(const Quaternion& raw) {
  const Quaternion q = Normalised(raw);
  const double r00 = 1.0 - 2.0 * (q.y * q.y + q.z * q.z);
  const double r10 = 2.0 * (q.x * q.y + q.w * q.z);
  const double r20 = 2.0 * (q.x * q.z - q.w * q.y);
  const double r21 = 2.0 * (q.y * q.z + q.w * q.x);
  const double r22 = 1.0 - 2.0 * (q.x * q.x + q.y * q.y);
  YawPitchRoll a;
  a.yaw = static_cast<float>(std::atan2(r10, r00) / kRadians);
  a.pitch = static_cast<float>(std::asin(std::clamp(r20, -1.0, 1.0)) / kRadians);
  a.roll = static_cast<float>(-std::atan2(r21, r22) / kRadians);
  return a;
}

Quaternion Multiply(const Quaternion& a, const Quaternion& b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quaternion Inverse(const Quaternion& q) {
  const Quaternion n = Normalised(q);
  return {n.w, -n.x, -n.y, -n.z};
}

Quaternion Blend(const Quaternion& a, const Quaternion& b, double share) {
  // q and -q are the same turn: blend towards the one nearer a.
  const double dot = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
  const double s = dot < 0.0 ? -1.0 : 1.0;
  const double c = std::min(1.0, std::fabs(dot));
  const double angle = std::acos(c);
  if (angle < 1e-6) return Normalised(b);
  const double wa = std::sin((1.0 - share) * angle) / std::sin(angle);
  const double wb = s * std::sin(share * angle) / std::sin(angle);
  return Normalised({wa * a.w + wb * b.w, wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z});
}

void OrientationMailbox::Post(const YawPitchRoll& a) {
  const uint32_t s = sequence_.load(std::memory_order_relaxed);
  sequence_.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  yaw_.store(a.yaw, std::memory_order_relaxed);
  pitch_.store(a.pitch, std::memory_order_relaxed);
  roll_.store(a.roll, std::memory_order_relaxed);
  sequence_.store(s + 2, std::memory_order_release);
  posted_.store(true, std::memory_order_release);
}

bool OrientationMailbox::Read(YawPitchRoll& out) const {
  if (!posted_.load(std::memory_order_acquire)) return false;
  // A few tries; a writer overlapping every one of them leaves `out` as it
  // was, for the next block.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const uint32_t before = sequence_.load(std::memory_order_acquire);
    if (before % 2 != 0) continue;
    const YawPitchRoll a{yaw_.load(std::memory_order_relaxed), pitch_.load(std::memory_order_relaxed),
                         roll_.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) == before) {
      out = a;
      return true;
    }
  }
  return true;
}

bool ReadOscPacket(const void* data, std::size_t size, YawPitchRoll& head) {
  if (data == nullptr || size == 0 || size % 4 != 0) return false;
  std::vector<unsigned char> copy(static_cast<const unsigned char*>(data),
                                  static_cast<const unsigned char*>(data) + size);
  return ReadPacket(copy.data(), copy.size(), head, 0);
}

const char* OscBindAddress() {
  const char* named = std::getenv("PAVISTO_OSC_ADDRESS");
  return named != nullptr && named[0] != '\0' ? named : "127.0.0.1";
}

OscReceiver* OscReceiver::Open(int port, const char* address, char* error, std::size_t errorSize) {
  if (address == nullptr || address[0] == '\0') address = "127.0.0.1";
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  if (port < 1 || port > 65535 || inet_pton(AF_INET, address, &where.sin_addr) != 1) {
    Say(error, errorSize, "OSC: cannot listen on %s port %d: %s", port, address, EINVAL);
    return nullptr;
  }
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    Say(error, errorSize, "OSC: cannot listen on %s port %d: %s", port, address, errno);
    return nullptr;
  }
  if (bind(s, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
    Say(error, errorSize, "OSC: cannot listen on %s port %d: %s; head tracking is off", port, address, errno);
    close(s);
    return nullptr;
  }
  auto* r = new (std::nothrow) OscReceiver(s, port);
  if (r != nullptr) {
    r->buffer_ = new (std::nothrow) unsigned char[kPacketBytes];
    if (r->buffer_ == nullptr) {
      delete r;
      r = nullptr;
    }
  }
  if (r == nullptr) {
    close(s);
    Say(error, errorSize, "OSC: cannot listen on %s port %d: %s", port, address, ENOMEM);
    return nullptr;
  }
  try {
    r->thread_ = std::thread([r] { r->Receive(); });
  } catch (...) {
    Say(error, errorSize, "OSC: cannot listen on %s port %d: %s", port, address, EAGAIN);
    delete r;
    return nullptr;
  }
  return r;
}

OscReceiver::~OscReceiver() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  close(socket_);
  delete[] buffer_;
}

// The receiving thread: waits for packets in slices of 50 ms, to see the
// stop flag, and posts every change.
void OscReceiver::Receive() {
  YawPitchRoll head;
  while (!stop_.load()) {
    pollfd p{socket_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = recv(socket_, buffer_, kPacketBytes, 0);
    if (n <= 0 || n % 4 != 0) continue;
    if (ReadPacket(buffer_, static_cast<std::size_t>(n), head, 0)) mailbox_.Post(head);
  }
}

void HeadControl::Update(const Ports& ports, const OscReceiver* receiver) {
  auto take = [](const float* port, float& value) {
    if (port != nullptr && std::isfinite(*port)) value = *port;
  };
  auto on = [](const float* port) { return port != nullptr && *port > 0.5f; };
  take(ports.yaw, ports_.yaw);
  take(ports.pitch, ports_.pitch);
  take(ports.roll, ports_.roll);
  YawPitchRoll received;
  tracking_ = receiver != nullptr && receiver->Latest(received);
  if (tracking_) {
    tracked_ = received;
    if (on(ports.flipYaw)) tracked_.yaw = -tracked_.yaw;
    if (on(ports.flipPitch)) tracked_.pitch = -tracked_.pitch;
    if (on(ports.flipRoll)) tracked_.roll = -tracked_.roll;
  }
  const bool recentre = on(ports.recentre);
  if (recentre && !recentreHeld_) recentreWanted_ = true;
  recentreHeld_ = recentre;
  if (recentreWanted_ && tracking_) {
    reference_ = Inverse(FromYawPitchRoll(tracked_));
    recentreWanted_ = false;
  }
  Quaternion goal = FromYawPitchRoll(ports_);
  if (tracking_) goal = Multiply(goal, Multiply(reference_, FromYawPitchRoll(tracked_)));
  from_ = started_ ? to_ : goal;
  to_ = goal;
  started_ = true;
}

YawPitchRoll HeadControl::At(float share) const {
  if (share >= 1.0f) return ToYawPitchRoll(to_);
  return ToYawPitchRoll(Blend(from_, to_, share));
}

}  // namespace pavisto::lv2
