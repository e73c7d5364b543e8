// A whole publishing run on one robot: each disc goes from the input bin
// into the recorder, is recorded, goes to the printer, is printed and goes
// to the output, or to the reject unprinted when its recording failed.
//
// The run is a plain object: it is given its robot and settings, the
// session it runs in (the library, the clock, the robots' world) and a sink
// for the records of what it does; it knows no terminal and keeps no state
// of the process. Runs on several robots can go at once in one process,
// each on a thread of its own: each follows its own robot's job events.
//
// A disc has one name in everything the run tells: "disc N", its place in
// the run's order, from 1. The world's own disc numbers are kept only to
// find where each disc of the run ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "discrobot/robot.h"
#include "host/job.h"
#include "host/records.h"
#include "host/session.h"

namespace cli {

struct PublishSettings {
  std::string robot;
  uint32_t discs = 12;
  uint32_t record_ms = 20000;         // a simulated recording
  std::string record_cmd;             // records each disc instead (exit 0: good)
  std::vector<uint32_t> failing;      // simulated recordings that fail, by disc number
  uint32_t output = LOCATION_DEFAULT;  // where published discs go
  int retries = 2;                    // robot errors the host may clear per step
  // An error left from before is cleared (not a dropped disc's), and a disc
  // left in the recorder or the printer goes to the reject first; without
  // it the run refuses to start on either (MakeReady).
  bool clear_first = false;
};

// Recordings that fail one after another before the run stops: the
// recorder, the discs or the command is at fault, not the disc.
inline constexpr uint32_t kFailuresInARow = 3;

class PublishRun {
 public:
  // The robot's options (kiosk mode) are the library's: set them before.
  PublishRun(Session &session, PublishSettings settings, RecordSink &sink);
  PublishRun(const PublishRun &) = delete;
  PublishRun &operator=(const PublishRun &) = delete;

  // Runs to its end, a stop, or a cancel; the exit status (kExit*): 0 when
  // every disc was published, kExitIncomplete when one was rejected or not
  // finished (a stop for a robot error, a refusal or a time-out has that
  // status instead). The last record is the summary, which says where
  // every disc is. A robot that is not ready (MakeReady) is refused with
  // a Failure before anything is told.
  int Run();
  // Stops the run: the job under way is cancelled through the library, and
  // no further step starts. From any thread.
  void Cancel() {
    cancel_.store(true);
    if (alarm_) alarm_->Ring();
  }
  // Also stops the run when this says so; why, asked once the run has
  // stopped, ends the run's ending ("cancelled by Ctrl-C"). Null: only
  // Cancel, whose ending is "cancelled".
  void StopWhen(std::function<bool()> asked, std::function<std::string()> why) {
    stop_when_ = std::move(asked);
    stop_why_ = std::move(why);
  }

 private:
  struct Stop {
    bool stopped = false;
    JobEnd end = JobEnd::kDone;
    uint32_t error = 0;     // the cause: the first error of the step, when the robot stood in one
    uint32_t standing = 0;  // the error the robot's status shows after it, when another
    std::string where;      // "disc 2 (to the printer)"
    std::string refusal;    // what else stopped the step: the call that refused it, with its result
    int status = 0;
    std::optional<record::RunStopped> told;
  };
  // What ended a step, for Stopped.
  struct Cause {
    JobEnd end = JobEnd::kRobotError;
    uint32_t error = 0;
    uint32_t standing = 0;
    bool dropped = false;
    std::vector<uint32_t> fell;
    std::string refusal;
    int status = 0;
    bool failures_in_a_row = false;  // kFailuresInARow recordings failed
  };
  // What a recording came to.
  struct Recording {
    bool good = true;
    std::optional<int> exit;  // the command's exit status
    bool could_run = true;
  };
  // Where the run's lists stood when a job began.
  struct Marks {
    size_t recoveries = 0, cleared = 0, repairs = 0;
  };
  using DiscRecord = record::DiscRecord;

  bool Stopping() const;
  void Progress();
  void Tell(record::DiscStep step, uint32_t disc);
  void TellRecording(record::DiscStep step, uint32_t disc, std::optional<int> exit);
  Marks Mark() const { return {recoveries_.size(), cleared_.size(), repairs_.size()}; }
  void TakeIn(const Marks &m, const JobResult &r);
  void Stopped(const std::string &n, const std::string &step, const Cause &cause);
  std::string NextStep(const std::string &step, const Cause &cause) const;
  bool Recover(const std::string &label, const std::string &call, uint32_t error, int &clears);
  bool Step(const std::string &n, const std::string &step, const std::string &call,
            const std::function<uint32_t()> &start_job);
  Recording Record(uint32_t number, const DiscRecord &disc);
  bool Print(const std::string &n);
  bool Publish(uint32_t number, DiscRecord &disc);
  void Done(uint32_t number, DiscRecord &disc, uint64_t start);
  std::pair<std::string, int> Ending();
  record::RunSummary Summary(const std::string &ending, int status, uint64_t total);
  std::vector<record::PlaceCount> PlaceDiscs();

  Session &s_;
  const PublishSettings settings_;
  RecordSink &sink_;
  std::atomic<bool> cancel_{false};
  // What the run's waits wait on: rung by the robot's news while a job is
  // followed, and by Cancel. Set once, before any thread may cancel.
  const std::unique_ptr<JobAlarm> alarm_;
  std::function<bool()> stop_when_;
  std::function<std::string()> stop_why_;
  uint64_t start_ms_ = 0;
  uint32_t done_ = 0, published_ = 0, rejected_ = 0;
  uint32_t failed_in_a_row_ = 0;
  bool clear_drive_ = false;  // the first load takes a disc left in the recorder out first
  std::vector<std::string> recoveries_;  // by the library
  std::vector<std::string> cleared_;     // by the host
  std::vector<std::string> repairs_;     // both, in order
  std::vector<DiscRecord> records_;      // every disc of the run, by its number - 1
  std::string phase_;
  Stop stop_;
};

// What the run calls its output: "left bin", "reject", "right bin".
std::string OutputWord(uint32_t output, bool kiosk);

}  // namespace cli
