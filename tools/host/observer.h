// What the library does on the host's behalf, seen from outside: the
// observer is the host's events port. It is told of each command written to
// a robot, each poll of a job, each change of a robot's status and each
// recovery the library makes, and keeps what the host shows (commands,
// recoveries and what they found) for whoever follows that robot's job:
// each robot's events go to its own follower, so that jobs on several
// robots can be followed at once. The trace, when
// there is one, gets every event, and the recorder-tray calls the host
// makes itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "discrobot/port.h"
#include "discrobot/sim.h"
#include "host/trace.h"
#include "world/world.h"

namespace cli {

enum class EventKind {
  kCommand,   // a command frame written to a robot
  kRecovery,  // something the library did by itself to repair a job
  kDetail,    // what a recovery found on its way (not a recovery of its own)
  kTray,      // the recorder's tray opened or closed through the callback
};

struct Event {
  uint64_t ms = 0;
  EventKind kind = EventKind::kCommand;
  std::string robot;
  std::string text;
};

class Observer {
 public:
  // now: milliseconds since the session began; ms_at: the same at a tick of
  // the clock port (an event's). sim: the simulator, whose robots' arms are
  // sampled at each event (may be null).
  Observer(std::function<uint64_t()> now, std::function<uint64_t(uint32_t tick)> ms_at, discrobot_sim *sim);
  Observer(const Observer &) = delete;
  Observer &operator=(const Observer &) = delete;

  // Installs the observer as the events port; before Robot_Initialize.
  void InstallPorts();
  // Puts back the events port that was in force; after Robot_Destroy.
  void UninstallPorts();

  // The robot's events from now on are kept for the one who watches it (a
  // job's follower), until it stops watching; other robots' events, and
  // this robot's while nobody watches, are not kept (the trace has them
  // all). One watcher a robot. alarm (may be null) is rung when the robot
  // has news for its follower: its state or error as the library stores
  // them changed, or its job ended; it must outlive the watch.
  void Watch(const std::string &robot, JobAlarm *alarm = nullptr);
  void Unwatch(const std::string &robot);
  // Rings the alarm of the robot's watch, if it has one (a cancel asked).
  void Ring(const std::string &robot);
  // The robot's events not yet taken.
  std::vector<Event> Take(const std::string &robot);
  void NoteTray(const std::string &robot, bool close);
  void NoteHost(const std::string &robot, const std::string &name, uint64_t start_ms,
                uint64_t end_ms, nlohmann::json args = nullptr);

  // What the session does at the host's own steps: a robot's job about to
  // be followed (Watch), and a step of the host at its end (NoteHost: a
  // job followed, a print waited for, a disc recorded). Called outside the
  // observer's lock, on the thread of the step; set before any job.
  struct HostHooks {
    std::function<void(const std::string &robot)> watched;
    std::function<void(const std::string &robot, const std::string &step)> step_done;
  };
  void SetHostHooks(HostHooks hooks) { hooks_ = std::move(hooks); }

  Trace &trace() { return trace_; }
  uint64_t Now() const { return now_(); }

 private:
  static void OnEventCall(void *user, const discrobot_event *event);
  void OnEvent(const discrobot_event &e);
  // What the host shows of a recovery or a finding (no words: nothing).
  struct Shown {
    std::string words;
    EventKind kind = EventKind::kRecovery;
  };
  static Shown ShownOf(const discrobot_event &e);
  void TraceEvent(const discrobot_event &e, const Shown &shown, uint64_t ms);  // under mutex_
  void Push(EventKind kind, const std::string &robot, const std::string &text, uint64_t ms);  // under mutex_
  void SampleArm(const std::string &robot, uint64_t ms);                                   // under mutex_

  std::function<uint64_t()> now_;
  std::function<uint64_t(uint32_t tick)> ms_at_;
  discrobot_sim *sim_;
  discrobot_events_port inner_events_{};
  mutable std::mutex mutex_;
  // What a watched robot's follower has yet to take, and what rings it.
  struct Watched {
    std::vector<Event> events;
    JobAlarm *alarm = nullptr;
    bool told = false;  // state and error below are the last an event told
    uint32_t state = 0;
    uint32_t error = 0;
  };
  void RingOnNews(Watched &w, const discrobot_event &e);  // under mutex_
  std::map<std::string, Watched> watched_;  // by robot
  // Robots whose lost command a printer reset rebuilt: the sending again
  // that follows is part of that recovery.
  std::map<std::string, bool> rebuilt_;
  // When each robot's current library job began.
  std::map<std::string, uint64_t> job_start_ms_;
  Trace trace_;
  HostHooks hooks_;
};

// The library sent a command again because the robot's last command was
// another: after a recovery or a cleared error this is part of that one.
extern const char kSentAgain[];


}  // namespace cli
