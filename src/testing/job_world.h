// Test support for fault loops over whole jobs: a fresh world per run (a
// virtual clock, a simulator with one or more robots, the library
// initialised and the robots discovered), a host that starts jobs and then
// behaves as a host would (polls each robot's system state, clears a stuck
// error, cancels a job that will not end), what a job that reports success
// must have done to the discs, and the checks every run must pass whatever
// fault it met.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discrobot/sim.h"
#include "testing/log_capture.h"
#include "testing/sim_choices.h"
#include "testing/spooler_watch.h"
#include "testing/virtual_time.h"

namespace discrobot {
struct RobotContext;
}

namespace discrobot::testing {

// Whether this build runs under a sanitizer, whose runs are many times
// slower: long test loops take a share of their cases there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#else
inline constexpr bool kUnderSanitizer = false;
#endif

// One host request of the movement family.
struct MoveRequest {
  enum Kind { kLoadDrive, kUnLoadDrive, kLoadPrinter, kLoadPrinterFromDrive, kUnLoadPrinter, kMoveDisc };
  Kind kind = kLoadDrive;
  uint32_t a = 0;  // the source or destination; MoveDisc: from
  uint32_t b = 0;  // LoadDrive: dwClearDriveFirst; MoveDisc: to
};

uint32_t StartRequest(const MoveRequest &request, const char *robot);
std::string RequestText(const MoveRequest &request);

// Where every disc of a robot is: the ids at each simulator location (keyed
// by DISCROBOT_SIM_LOC_*, every place present), bottom first.
using DiscLayout = std::map<uint32_t, std::vector<uint32_t>>;
std::string LayoutText(const DiscLayout &layout);

// What the engine keeps that decides where a request takes its discs.
struct RequestContext {
  bool kiosk = false;
  uint32_t input_bin = 4;  // internal code: 3 left, 4 right
};

// The layouts a job of the request may leave when it reports success with
// no error in between, from the layout before it: its one disc moved from
// its source to its destination (and a disc in the way taken to the reject
// first), nothing else moved. Several when the engine may choose (kiosk
// mode takes the other bin when one is empty); none when the request
// cannot succeed from there.
std::vector<DiscLayout> ExpectedLayouts(const MoveRequest &request, const DiscLayout &before,
                                        const RequestContext &context);

// What a successful job may also leave when a printer reset made the robot
// forget a command it had carried out: the recovery cannot tell a disc it
// moved from one still to move. A move between the bins is made again (a
// second disc goes across), and a disc found in the recorder after a load
// from a bin (the job's own, or one that lay there before) goes back to the
// input bin before the load is made again.
std::vector<DiscLayout> LayoutsAfterAForgottenCommand(const MoveRequest &request,
                                                      const DiscLayout &before,
                                                      const RequestContext &context);

struct RobotSetup {
  uint32_t model = DISCROBOT_SIM_MODEL_QUILLON_PRO;
  uint32_t left_discs = 4;
  uint32_t right_discs = 6;
  uint32_t spare_discs = 4;  // the operator's, to refill an empty bin
  bool kiosk = false;
  // Locations the operator fills from the right bin before the first job.
  std::vector<uint32_t> put_first;
  // The robot's open choices away from the defaults.
  ChoiceSetting choices;
};

struct WorldSetup {
  std::vector<RobotSetup> robots{RobotSetup{}};
  uint32_t log_level = 0;  // the library's log, kept in memory
};

// What the host saw of one job.
struct HostView {
  uint32_t start_result = 0;
  bool ended = false;      // the worker ended within the bound
  bool cancelled = false;  // the host cancelled the job
  int clears = 0;          // stuck errors the host cleared
  bool saw_error = false;  // SYSSTATE_ERROR or a system error at some poll
  std::vector<uint32_t> errors;  // the system errors seen, each once, in order
  uint32_t final_state = 0;
  uint32_t final_error = 0;
  uint64_t took_ms = 0;  // from the call to the end of the job
  // The longest stretch the host saw the job busy with no error, in a row,
  // while no status exchange with the robot got an answer.
  uint64_t blind_busy_ms = 0;

  // The job ended as if nothing had happened: started, not cancelled,
  // never an error in sight, idle with no error at the end.
  bool Clean() const;
  std::string Describe() const;
};

// How the host behaves while its jobs run.
struct HostPolicy {
  // Shorter than the worker's 500 ms between polls, so no error it reports
  // goes unseen.
  uint32_t poll_ms = 400;
  // An error that lasts this long is cleared (the operator puts right what
  // can be put right, then the robot's error is cleared) ...
  uint32_t clear_after_ms = 3000;
  // ... this many times; the next lasting error cancels the job.
  int clears = 3;
  // A job still running after this is cancelled ...
  uint64_t cancel_after_ms = 20ull * 60 * 1000;
  // ... and one still running this much later has hung.
  uint64_t hang_after_ms = 5ull * 60 * 1000;
  // When non-zero: the host cancels every job this long after starting it.
  uint64_t cancel_at_ms = 0;
};

// How long a job may be shown busy without an error while no status
// exchange gets an answer; after that it must show SYSERR_STATUS_LOST (a
// robot that answers one byte is printing, and busy). The slack covers the
// worker's and the host's polls and a status query's attempts.
inline constexpr uint64_t kStatusLostMs = 60000;
inline constexpr uint64_t kStatusLostSlackMs = 5000;

class JobWorld {
 public:
  explicit JobWorld(const WorldSetup &setup);
  // Stops the library (Robot_Destroy), which also ends a job that hung.
  ~JobWorld();
  JobWorld(const JobWorld &) = delete;
  JobWorld &operator=(const JobWorld &) = delete;

  // The robots are "Robot 1", "Robot 2", ...
  const char *Robot(size_t index) const { return names_[index].c_str(); }
  size_t Robots() const { return names_.size(); }
  discrobot_sim *Sim() const { return sim_; }
  uint64_t Now() const { return time_.Elapsed(); }
  void Sleep(uint32_t ms) { time_.Sleep(ms); }
  // Set up as asked and every robot discovered.
  bool Ready() const { return ready_; }

  // Adds a fault rule for a robot; its index among the rules.
  uint32_t AddFault(size_t robot, const discrobot_sim_fault &fault);
  uint32_t Seen(uint32_t rule) const;
  uint32_t Fired(uint32_t rule) const;

  // Starts each request on its robot in turn, then plays the host until
  // every job has ended; what the host saw of each.
  struct Job {
    size_t robot;
    MoveRequest request;
  };
  std::vector<HostView> Run(const std::vector<Job> &jobs, const HostPolicy &policy = {});
  HostView Run(const MoveRequest &request, const HostPolicy &policy = {}) {
    return Run({Job{0, request}}, policy).front();
  }

  DiscLayout Layout(size_t robot = 0) const;
  RequestContext ContextFor(size_t robot = 0) const;
  // Every invariant a job must keep whatever happened to it; empty when
  // all hold, else what broke, one line each. Besides the state left
  // behind: no sending carried out twice, and no job shown busy without an
  // error for longer than kStatusLostMs (and the time to notice) while no
  // status could be read.
  std::vector<std::string> BrokenInvariants(const std::vector<HostView> &views) const;
  std::vector<std::string> BrokenInvariants(const HostView &view) const {
    return BrokenInvariants(std::vector<HostView>{view});
  }
  // The spooler calls the library made on a robot's queue, in order
  // (DISCROBOT_SIM_OP_*).
  std::vector<uint32_t> Calls(size_t robot = 0) const { return watch_->Calls(names_[robot]); }
  // Lines in the simulator's trace so far, and whether one from `from` on
  // holds text.
  uint32_t TraceLines() const;
  bool TraceHas(uint32_t from, const char *text) const;
  // The simulator's trace (its last lines) and the library's log, for a
  // failure message.
  std::string Trace(size_t last_lines = 200) const;

 private:
  void OperatorFixes(size_t robot);
  // Follows one poll's stretch of busy-with-no-error; longest: the longest
  // part of it in which no status could be read.
  void WatchBlindBusy(const char *robot, const RobotContext &c, bool &busy, uint64_t &since,
                      uint64_t &longest) const;

  LogCapture log_;
  VirtualTime time_;
  discrobot_sim *sim_ = nullptr;
  std::unique_ptr<SpoolerWatch> watch_;
  bool installed_ = false;
  bool ready_ = false;
  uint32_t log_level_ = 0;
  std::vector<std::string> names_;
  uint32_t rules_ = 0;
};

}  // namespace discrobot::testing
