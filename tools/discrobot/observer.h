// What the library does on the host's behalf, seen from outside: the
// observer sits over the spooler and log-file ports in force and notes each
// command written to a robot, each status poll, each recorder-tray call and
// each recovery the library's log tells of. The host shows these as they
// come, and the trace keeps them all.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "discrobot/port.h"
#include "discrobot/sim.h"
#include "trace.h"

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
  // now: milliseconds since the session began. sim: the simulator, whose
  // robots' arm and trays are sampled at each status poll (may be null).
  Observer(std::function<uint64_t()> now, discrobot_sim *sim);
  Observer(const Observer &) = delete;
  Observer &operator=(const Observer &) = delete;

  // Wraps the spooler and log-file ports in force; before Robot_Initialize.
  // log_path/log_level: the user's own log file (empty: none), which gets
  // the lines up to that level.
  void InstallPorts(const std::string &log_path, int log_level);
  // Puts back the ports that were in force; after Robot_Destroy.
  void UninstallPorts();

  // The robot a job is running on: log lines name no robot, so recoveries
  // are put down to it.
  void SetCurrentRobot(const std::string &robot);
  // Events not yet taken by the host.
  std::vector<Event> Take();
  // Samples a robot's state, arm and trays into the trace now.
  void Sample(const std::string &robot);
  void NoteTray(const std::string &robot, bool close);
  void NoteHost(const std::string &robot, const std::string &name, uint64_t start_ms,
                uint64_t end_ms, nlohmann::json args = nullptr);

  Trace &trace() { return trace_; }
  uint64_t Now() const { return now_(); }
  int polls() const;

  // Port entry points (C callbacks hand back `user`, which is this).
  discrobot_spooler_port inner_spooler;
  discrobot_logfile_port inner_log;

 private:
  friend struct PortCalls;
  void OnOpen(discrobot_printer_handle handle, const char *name);
  void OnClose(discrobot_printer_handle handle);
  void OnStartDoc(discrobot_printer_handle handle, const discrobot_doc_info_1 *doc);
  void OnWrite(discrobot_printer_handle handle, const void *data, uint32_t count);
  void OnPoll(discrobot_printer_handle handle);
  void OnLogLine(const char *data, uint32_t length);
  void Push(EventKind kind, const std::string &robot, const std::string &text);  // under mutex_
  void SampleLocked(const std::string &robot);                                  // under mutex_

  std::function<uint64_t()> now_;
  discrobot_sim *sim_;
  mutable std::mutex mutex_;
  std::vector<Event> pending_;
  std::string current_robot_;
  struct Handle {
    std::string queue;
    bool command_job = false;
  };
  std::map<discrobot_printer_handle, Handle> handles_;
  int polls_ = 0;
  std::string log_path_;
  int log_level_ = 0;
  Trace trace_;
};

// The recovery a log line of the library tells of, in plain words (empty
// when the line tells of none), and whether it is only a detail of one.
// The library sent a command again because the robot's last command was
// another: after a recovery or a cleared error this is part of that one.
extern const char kSentAgain[];

struct Recovery {
  std::string words;
  bool detail = false;
};
Recovery RecoveryOf(const std::string &message);

// Where a simulated robot's arm is, in words.
std::string SimLocationWord(uint32_t location);

}  // namespace cli
