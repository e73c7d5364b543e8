// Events for the host: what the library does, told through the events port
// as it happens (see discrobot/port.h for the record and its kinds).
//
// Every point that tells one calls Emit beside its log line. With no events
// port installed Emit returns at once: no record is built, no robot's state
// is kept.
//
// No event is ever told while the telling thread holds a library lock, so
// the host's callback may call any Robot_ function. An event that comes
// under a lock is kept on the thread (with the values of the moment) and
// told as soon as the thread has let go of its last lock; one that comes
// while the thread is inside the callback is told after the callback has
// returned. Each thread keeps its own events, in order.
#pragma once

#include <cstdint>

#include "discrobot/port.h"
#include "port/ports.h"

namespace discrobot::events {

// What an event carries beside its kind and robot. The robot's state, error,
// flags, state letter and tray letters are not given here: every event has
// the latest the library knows of them (see NoteState and the others).
struct Fields {
  uint32_t detail = 0;
  uint32_t opcode = DISCROBOT_EVENT_NONE;
  uint32_t index = DISCROBOT_EVENT_NONE;
  const char *text = nullptr;  // cut to fit DISCROBOT_EVENT_TEXT_SIZE
};

void Tell(uint32_t kind, const char *robot, const Fields &fields);

inline void Emit(uint32_t kind, const char *robot, const Fields &fields = {}) {
  if (port::EventsWanted()) Tell(kind, robot, fields);
}

// The robot's state as the library stores it changed (the registry's
// setters call these with the registry lock held). A change from what the
// events last told is told as DISCROBOT_EVENT_STATUS_CHANGED.
void NoteState(const char *robot, uint32_t state);
void NoteError(const char *robot, uint32_t error);
// A valid status record was read: its state letter, error flags and tray
// letters. Besides a status change, a state letter that turns to 'C' or
// away from it is told as the cover opened or closed.
void NoteStatus(const char *robot, uint8_t robot_state, uint8_t flags, uint8_t printer_tray,
                uint8_t recorder_tray);
// The robot's record was made anew (discovery): its kept state is dropped.
void ForgetRobot(const char *robot);
// Robot_Destroy: every robot's kept state is dropped.
void ForgetRobots();

// Tells the events the calling thread has kept, if it holds no library
// lock and is not inside the callback; the lock wrapper calls it when the
// thread lets go of its last lock.
void TellKept();

}  // namespace discrobot::events
