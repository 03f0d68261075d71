// The listener's head in the LV2 plugins: its orientation from control
// ports and from a head tracker over OSC, glided across each block for the
// renderer's listener orientation. Shared by every plugin of the bundle
// that renders for a turning head.
//
// Orientation sense, everywhere in the plugins: yaw turns the head to the
// right (the sense of positive azimuth), pitch raises the nose, roll lowers
// the right ear; degrees. Rotations are composed as quaternions in the
// renderer's frame (x ahead, y right, z up), so that a glide between two
// orientations takes the shorter way and passes no gimbal lock.
#ifndef PAVISTO_LV2_HEAD_TRACKING_H_
#define PAVISTO_LV2_HEAD_TRACKING_H_

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace pavisto::lv2 {

struct Quaternion {
  double w = 1.0, x = 0.0, y = 0.0, z = 0.0;
};

struct YawPitchRoll {
  float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
};

// The head turned by yaw, then pitched, then rolled (the renderer's order).
Quaternion FromYawPitchRoll(const YawPitchRoll& a);
YawPitchRoll ToYawPitchRoll(const Quaternion& q);
Quaternion Multiply(const Quaternion& a, const Quaternion& b);
Quaternion Inverse(const Quaternion& q);
// From a to b by share 0..1 along the shorter arc, normalised.
Quaternion Blend(const Quaternion& a, const Quaternion& b, double share);

// The newest orientation a receiving thread posts, read by the audio thread
// without a lock: a sequence count around the values (odd while written).
// One writer; a reader that overlaps a write keeps what it had.
class OrientationMailbox {
 public:
  void Post(const YawPitchRoll& a);
  // True when a value has ever been posted; `out` is left alone when the
  // read overlapped a write.
  bool Read(YawPitchRoll& out) const;

 private:
  std::atomic<uint32_t> sequence_{0};
  std::atomic<float> yaw_{0.0f}, pitch_{0.0f}, roll_{0.0f};
  std::atomic<bool> posted_{false};
};

// Reads one OSC packet (a message or a bundle of them) into the tracker's
// orientation, in the plugins' sense: /ypr fff, /yaw f, /pitch f, /roll f,
// /quaternion ffff (w, x, y, z in the frame x ahead, y left, z up, the one
// head trackers and Ambisonics use), /SceneRotator/ypr fff (yaw positive to
// the left) and /SceneRotator/quaternions ffff (as /quaternion). Integer
// and double arguments are taken as well as floats. Messages of another
// address, type or count, non-finite values and malformed packets change
// nothing. True when the orientation changed.
bool ReadOscPacket(const void* data, std::size_t size, YawPitchRoll& head);

// A UDP receiver of head-tracker messages on its own thread. Off the audio
// thread: Open and the destructor (which stops and joins the thread).
// Audio thread: Latest().
class OscReceiver {
 public:
  // Binds `port` on `address` (a numeric IPv4 address; null or empty: the
  // loopback interface). Null when the socket cannot be bound (the port is
  // in use, the address is not this machine's) or memory runs out; then
  // `error` holds why.
  static OscReceiver* Open(int port, const char* address, char* error, std::size_t errorSize);
  ~OscReceiver();
  OscReceiver(const OscReceiver&) = delete;
  OscReceiver& operator=(const OscReceiver&) = delete;

  // Audio thread: the newest orientation received; false before the first.
  bool Latest(YawPitchRoll& out) const { return mailbox_.Read(out); }
  int Port() const { return port_; }

 private:
  OscReceiver(int socket, int port) : socket_(socket), port_(port) {}
  void Receive();

  static constexpr std::size_t kPacketBytes = 65536;  // the largest UDP payload, rounded up
  const int socket_;
  const int port_;
  std::atomic<bool> stop_{false};
  OrientationMailbox mailbox_;
  unsigned char* buffer_ = nullptr;  // the receiving thread's
  std::thread thread_;
};

// The address the receivers bind to when the user names one: the
// environment variable PAVISTO_OSC_ADDRESS (e.g. 0.0.0.0 for every
// interface), else loopback.
const char* OscBindAddress();

// The audio thread's side of a receiver that a plugin's worker opens and
// closes as the OSC port's value changes: one request at a time, and a
// receiver is let go by the audio thread before the worker closes it.
class TrackerLink {
 public:
  // What the tracking output port shows.
  static constexpr float kOff = 0.0f, kListening = 1.0f, kFailed = -1.0f;

  // Audio thread, once per block: asks for what the port's value (0 off,
  // else a UDP port; a value that is not finite keeps the last good one)
  // needs. `schedule(open, port, receiver)` hands the worker a job to open
  // a receiver on `port` (open) or to close `receiver` (not open) and says
  // whether the host took it.
  template <typename Schedule>
  void Request(const float* port, Schedule schedule) {
    wanted_ = Wanted(port);
    if (pending_ || wanted_ == requested_) return;
    if (receiver_ != nullptr) {
      if (!schedule(false, 0, receiver_)) return;
      receiver_ = nullptr;
    }
    state_ = kOff;
    if (wanted_ == 0) {
      requested_ = 0;
      return;
    }
    if (schedule(true, wanted_, nullptr)) {
      requested_ = wanted_;
      pending_ = true;
    }
  }
  // Audio thread (the worker's response): the receiver opened, or null.
  void Opened(OscReceiver* receiver) {
    pending_ = false;
    receiver_ = receiver;
    state_ = receiver != nullptr ? kListening : kFailed;
  }
  // A host without a worker: `open(port)` opens a receiver in place (null
  // when it cannot).
  template <typename Open>
  void RequestInPlace(const float* port, Open open) {
    wanted_ = Wanted(port);
    if (wanted_ == requested_) return;
    delete receiver_;
    receiver_ = nullptr;
    requested_ = wanted_;
    state_ = kOff;
    if (wanted_ != 0) Opened(open(wanted_));
  }
  // Instantiation class (cleanup): closes the receiver held.
  void Close() {
    delete receiver_;
    receiver_ = nullptr;
  }

  const OscReceiver* Receiver() const { return receiver_; }
  float State() const { return state_; }

 private:
  int Wanted(const float* port) const {
    if (port == nullptr || !std::isfinite(*port)) return wanted_;
    return static_cast<int>(std::lround(std::clamp(*port, 0.0f, 65535.0f)));
  }

  OscReceiver* receiver_ = nullptr;
  int wanted_ = 0;     // the port's value, last good
  int requested_ = 0;  // the port of the receiver asked for (0: none)
  bool pending_ = false;
  float state_ = kOff;
};

// Audio thread: the head orientation a plugin hands to its renderer, from
// its ports and a receiver's messages. The ports give an orientation of
// their own; a tracker's, taken relative to the one it had at the last
// recentre and with the chosen axes flipped, turns the head further. A
// non-finite port value is ignored (the last good one kept).
class HeadControl {
 public:
  struct Ports {
    const float* yaw = nullptr;
    const float* pitch = nullptr;
    const float* roll = nullptr;
    const float* flipYaw = nullptr;
    const float* flipPitch = nullptr;
    const float* flipRoll = nullptr;
    const float* recentre = nullptr;  // a rise above 0.5 recentres
  };

  // Once per block, before the glide: reads the ports and the receiver
  // (null: no tracking) and sets this block's goal.
  void Update(const Ports& ports, const OscReceiver* receiver);
  // The orientation `share` (0..1) of the way from the last block's goal
  // to this block's.
  YawPitchRoll At(float share) const;
  // The first block starts at its goal; so does a block after activation.
  void Restart() { started_ = false; }

 private:
  YawPitchRoll ports_;
  YawPitchRoll tracked_;
  bool tracking_ = false;
  Quaternion reference_;   // the tracker's orientation at the last recentre, inverted
  bool recentreHeld_ = false;
  bool recentreWanted_ = false;  // asked for before the first message
  Quaternion from_, to_;
  bool started_ = false;
};

}  // namespace pavisto::lv2

#endif
