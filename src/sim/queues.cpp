// The simulator's printer queues: plain printers and robot queues, looked up
// by name without regard to letter case, each with the device mode its
// driver keeps. A robot's settings are checked here before it is made.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "sim/sim_internal.h"

namespace discrobot::sim {

namespace {

// The queue's name goes in first because DefaultDevmode writes q->name into the device mode. The
// caller has checked for nulls and duplicates, and still has to add the queue to a list.
std::unique_ptr<Queue> NewQueue(const char *queue, const char *driver, uint32_t private_size) {
  auto q = std::make_unique<Queue>(queue);
  q->driver = driver;
  q->private_size = private_size;
  q->devmode = DefaultDevmode(q->name, private_size);
  return q;
}

}  // namespace

// The match holds only while each Queue's key is the lower-case form of its name, since only the
// wanted name is folded here. A null name finds nothing. The pointer returned is borrowed from the
// list and dies with its queue.
Queue *FindQueueIn(const std::vector<std::unique_ptr<Queue>> &queues, const char *name) {
  if (!name) return nullptr;
  const std::string wanted = Lower(name);
  for (const auto &q : queues)
    if (q->key == wanted) return q.get();
  return nullptr;
}

Queue *FindQueue(Sim &s, const char *name) { return FindQueueIn(s.queues, name); }

std::string Lower(const std::string &text) {
  std::string out = text;
  // tolower is defined only for EOF and values an unsigned char can hold, so a plain char above
  // 127, negative where char is signed, has to be cast first.
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An empty queue name is refused but an empty driver name is accepted. As lookup ignores letter
// case, adding "LAB" after "lab" gives DISCROBOT_SIM_EXISTS.
int32_t AddPrinter(Sim &s, const char *queue, const char *driver) {
  if (!queue || !*queue || !driver) return DISCROBOT_SIM_INVALID;
  if (FindQueue(s, queue)) return DISCROBOT_SIM_EXISTS;
  s.queues.push_back(NewQueue(queue, driver, kDefaultPrivateSize));
  return DISCROBOT_SIM_OK;
}

bool ValidConfig(const discrobot_sim_robot_config &c) {
  if (c.model > DISCROBOT_SIM_MODEL_TESSIVAL || (c.firmware_form != 90 && c.firmware_form != 77)) return false;
  // DISCROBOT_SIM_NO_DEVMODE is a marker and not a size, so it is let through before the upper
  // limit is applied.
  if (c.private_size != DISCROBOT_SIM_NO_DEVMODE && c.private_size > kMaxPrivateSize) return false;
  // The first term is widened to 64 bits so that the whole sum is. In 32 bits, 4294967295 + 1 + 0
  // would wrap to 0 and pass the limit.
  if (uint64_t{c.left_discs} + c.right_discs + c.spare_discs > kMaxDiscs) return false;
  if (c.recorder_closed_letter != 'X' && c.recorder_closed_letter != 'I') return false;
  return c.reset_last_command <= DISCROBOT_SIM_RESET_LAST_ZERO && c.reset_arm <= DISCROBOT_SIM_ARM_HOME &&
         c.printer_reset_arm <= DISCROBOT_SIM_ARM_HOME && c.clear_error_recorded <= 1 &&
         c.printer_tray_after_load <= DISCROBOT_SIM_TRAY_OUT && c.busy_frames <= DISCROBOT_SIM_BUSY_DROP &&
         c.two_frame_recorded <= 1 && c.motion_refused_in_error <= 1;
}

// Every check comes before the queue is made, so a refusal leaves s.queues as it was.
int32_t AddRobot(Sim &s, const char *queue, const char *driver, const discrobot_sim_robot_config &c) {
  if (!queue || !*queue || !driver) return DISCROBOT_SIM_INVALID;
  if (!ValidConfig(c)) return DISCROBOT_SIM_INVALID;
  if (FindQueue(s, queue)) return DISCROBOT_SIM_EXISTS;
  std::unique_ptr<Queue> q = NewQueue(queue, driver, c.private_size);
  q->robot = MakeRobot(c);
  // The time is brought up to date before s.now is read, so the robot's own time starts at the
  // moment it is added.
  Now(s);
  q->robot->t = s.now;
  Trace(s, "robot \"%s\" (%s) with %u discs", queue, driver, q->robot->total_discs);
  s.queues.push_back(std::move(q));
  return DISCROBOT_SIM_OK;
}

// Erasing the list's unique_ptr destroys the queue, so pointers got earlier from FindQueue must
// not be used afterwards. The search cannot fail, as q came from this same list.
int32_t RemoveQueue(Sim &s, const char *queue) {
  Queue *q = FindQueue(s, queue);
  if (!q) return DISCROBOT_SIM_NOT_FOUND;
  s.queues.erase(std::find_if(s.queues.begin(), s.queues.end(), [q](const auto &p) { return p.get() == q; }));
  return DISCROBOT_SIM_OK;
}

// The result is the public structure followed directly by private_size driver bytes, zero where
// nothing is put. With DISCROBOT_SIM_NO_DEVMODE it is an empty vector.
std::vector<uint8_t> DefaultDevmode(const std::string &queue, uint32_t private_size) {
  if (private_size == DISCROBOT_SIM_NO_DEVMODE) return {};
  std::vector<uint8_t> dm(size_t{kPublicDevmodeSize} + private_size, 0);
  discrobot_devmode head{};
  std::snprintf(head.dmDeviceName, sizeof head.dmDeviceName, "%s", queue.c_str());
  head.dmSpecVersion = 0x0401;
  head.dmDriverVersion = 0x0100;
  head.dmSize = kPublicDevmodeSize;
  head.dmDriverExtra = static_cast<uint16_t>(private_size);
  std::memcpy(dm.data(), &head, sizeof head);
  // The printer's own settings: quality, inner diameter, outer margin.
  uint8_t *priv = dm.data() + kPublicDevmodeSize;
  // A setting that doesn't fit whole in the private part is left out. With private_size 234 the
  // value at 232 is written, as 232 + 2 is just within it, and the one at 320 is skipped.
  auto put = [&](size_t at, uint32_t v, size_t width) {
    if (at + width <= private_size) std::memcpy(priv + at, &v, width);
  };
  put(144, 600, 4);
  put(232, 45, 2);
  put(320, 10, 2);
  return dm;
}

}  // namespace discrobot::sim
