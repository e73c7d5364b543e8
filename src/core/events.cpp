#include "core/events.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "core/sync.h"

namespace discrobot::events {
namespace {

// What the events last told of a robot. 0 letters: not yet read.
struct Known {
  uint32_t state = 0;  // SYSSTATE_IDLE, as a robot's record starts
  uint32_t error = 0;  // SYSERR_NONE
  uint32_t flags = 0;
  char robot_state = 0;
  char printer_tray = 0;
  char recorder_tray = 0;

  bool operator==(const Known &) const = default;
};

// Guards only the table, never a callback: a leaf below every library lock.
std::mutex g_known_mutex;
std::map<std::string, Known> g_known;

// Events that came while the thread held a lock or was inside the
// callback. Only a few ever come under one holding (a lock is held for a
// handful of stores at a time); should more come, the latest are dropped.
constexpr size_t kKeptEvents = 16;
struct Kept {
  std::array<discrobot_event, kKeptEvents> events;
  size_t count = 0;
  bool telling = false;  // inside the callback
};
thread_local Kept t_kept;

void CopyText(char *out, size_t size, const char *text) {
  size_t n = 0;
  if (text != nullptr) {
    while (n + 1 < size && text[n] != '\0') ++n;
    std::memcpy(out, text, n);
  }
  out[n] = '\0';
}

Known KnownOf(const char *robot) {
  std::lock_guard hold(g_known_mutex);
  const auto it = g_known.find(robot);
  return it == g_known.end() ? Known{} : it->second;
}

discrobot_event Make(uint32_t kind, const char *robot, const Fields &fields, const Known &known) {
  discrobot_event e{};
  e.size = sizeof e;
  e.version = DISCROBOT_EVENT_VERSION;
  CopyText(e.robot, sizeof e.robot, robot);
  e.tick_ms = port::TickMs();
  e.kind = kind;
  e.detail = fields.detail;
  e.opcode = fields.opcode;
  e.index = fields.index;
  e.state = known.state;
  e.error = known.error;
  e.flags = known.flags;
  e.robot_state = known.robot_state;
  e.printer_tray = known.printer_tray;
  e.recorder_tray = known.recorder_tray;
  CopyText(e.text, sizeof e.text, fields.text);
  return e;
}

void Keep(const discrobot_event &e) {
  Kept &k = t_kept;
  // Two status changes of one robot in a row tell no more than the later.
  if (e.kind == DISCROBOT_EVENT_STATUS_CHANGED && k.count > 0) {
    discrobot_event &last = k.events[k.count - 1];
    if (last.kind == DISCROBOT_EVENT_STATUS_CHANGED && std::strcmp(last.robot, e.robot) == 0) {
      last = e;
      return;
    }
  }
  if (k.count < kKeptEvents) k.events[k.count++] = e;
}

// Tells the kept events in order, also those the callback's own calls add.
void TellKeptInOrder() {
  Kept &k = t_kept;
  k.telling = true;
  while (k.count > 0) {
    const discrobot_event e = k.events[0];
    k.count -= 1;
    for (size_t i = 0; i < k.count; ++i) k.events[i] = k.events[i + 1];
    try {
      port::TellEvent(&e);
    } catch (...) {
      // A host's callback must not throw; if one does, the job goes on.
    }
  }
  k.telling = false;
}

void Dispatch(const discrobot_event &e) {
  Kept &k = t_kept;
  if (k.telling || HoldsAnyLock()) {
    Keep(e);
    return;
  }
  Keep(e);
  TellKeptInOrder();
}

// Applies change to the robot's known state; tells a status change (and a
// cover that opened or closed) when it made one.
template <class Change>
void Note(const char *robot, Change change) {
  if (robot == nullptr || !port::EventsWanted()) return;
  try {
    Known before;
    Known after;
    {
      std::lock_guard hold(g_known_mutex);
      Known &known = g_known[robot];
      before = known;
      change(known);
      after = known;
    }
    if (after == before) return;
    Dispatch(Make(DISCROBOT_EVENT_STATUS_CHANGED, robot, {}, after));
    const bool was_open = before.robot_state == 'C';
    const bool is_open = after.robot_state == 'C';
    if (is_open && !was_open) Dispatch(Make(DISCROBOT_EVENT_COVER_OPENED, robot, {}, after));
    if (was_open && !is_open) Dispatch(Make(DISCROBOT_EVENT_COVER_CLOSED, robot, {}, after));
  } catch (...) {
    // No memory for the robot's entry: this change goes untold.
  }
}

}  // namespace

void Tell(uint32_t kind, const char *robot, const Fields &fields) {
  try {
    Dispatch(Make(kind, robot, fields, robot ? KnownOf(robot) : Known{}));
  } catch (...) {
  }
}

void NoteState(const char *robot, uint32_t state) {
  Note(robot, [&](Known &k) { k.state = state; });
}

void NoteError(const char *robot, uint32_t error) {
  Note(robot, [&](Known &k) { k.error = error; });
}

void NoteStatus(const char *robot, uint8_t robot_state, uint8_t flags, uint8_t printer_tray,
                uint8_t recorder_tray) {
  Note(robot, [&](Known &k) {
    k.robot_state = static_cast<char>(robot_state);
    k.flags = flags;
    k.printer_tray = static_cast<char>(printer_tray);
    k.recorder_tray = static_cast<char>(recorder_tray);
  });
}

void ForgetRobot(const char *robot) {
  if (robot == nullptr || !port::EventsWanted()) return;
  try {
    std::lock_guard hold(g_known_mutex);
    g_known.erase(robot);
  } catch (...) {
  }
}

void ForgetRobots() {
  std::lock_guard hold(g_known_mutex);
  g_known.clear();
}

void TellKept() {
  const Kept &k = t_kept;
  if (k.count == 0 || k.telling || HoldsAnyLock()) return;
  TellKeptInOrder();
}

}  // namespace discrobot::events
