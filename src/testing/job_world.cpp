/*
 * Runs movement requests of the library against simulated robots on virtual time and gathers what
 * is needed to judge the outcome. A JobWorld builds the simulator, installs it under the library
 * and discovers the robots; Run then starts jobs and polls the stored contexts as a host would,
 * clearing errors or cancelling by policy. ExpectedLayouts works out separately, from the discs'
 * places before the job, where they may end up. BrokenInvariants takes the views Run returned and
 * is meant for the time after it, when no worker, handle or queue entry should be left.
 */
#include "testing/job_world.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/state.h"
#include "discrobot/robot.h"
#include "protocol/writer.h"
#include "registry/registry.h"

namespace discrobot::testing {
namespace {

// Every place a disc can be, and its name in a layout's text.
constexpr std::pair<uint32_t, const char *> kPlaces[] = {
    {DISCROBOT_SIM_LOC_RECORDER, "recorder"}, {DISCROBOT_SIM_LOC_PRINTER, "printer"},
    {DISCROBOT_SIM_LOC_LEFT_BIN, "left"},     {DISCROBOT_SIM_LOC_RIGHT_BIN, "right"},
    {DISCROBOT_SIM_LOC_REJECT, "reject"},     {DISCROBOT_SIM_LOC_ARM, "arm"},
    {DISCROBOT_SIM_LOC_FLOOR, "floor"},       {DISCROBOT_SIM_LOC_OUTSIDE, "outside"}};

constexpr uint32_t kRecorder = DISCROBOT_SIM_LOC_RECORDER;
constexpr uint32_t kPrinter = DISCROBOT_SIM_LOC_PRINTER;
constexpr uint32_t kLeft = DISCROBOT_SIM_LOC_LEFT_BIN;
constexpr uint32_t kRight = DISCROBOT_SIM_LOC_RIGHT_BIN;
constexpr uint32_t kReject = DISCROBOT_SIM_LOC_REJECT;

// The copy starts zeroed and the lookup's result is not checked, so fields a failed lookup does
// not fill read as 0, which for fJobRunning means no job.
RobotContext ContextOf(const char *robot) {
  RobotContext copy{};
  LookupRobotContext(robot, &copy, nullptr);
  return copy;
}

bool SetKiosk(const char *robot) {
  return UpdateRobot(robot, [](RobotContext &c) { c.fKioskMode = 1; });
}

// A simulator location for a host's location argument; 0 for none.
uint32_t Place(uint32_t api) {
  // Arguments outside these four, the default location included, give 0, which MoveTop refuses.
  // Callers therefore resolve the default themselves first.
  switch (api) {
    case LOCATION_RIGHT_BIN: return kRight;
    case LOCATION_LEFT_BIN: return kLeft;
    case LOCATION_PRINTER: return kPrinter;
    case LOCATION_REJECT: return kReject;
    default: return 0;
  }
}

// The recorder and the printer hold one disc each.
bool Holds(uint32_t place) { return place != kRecorder && place != kPrinter; }

// Moves the top disc; false when there is none or no room.
bool MoveTop(DiscLayout &layout, uint32_t from, uint32_t to) {
  // The back of each vector is the top of its stack. Both checks come before any change, so a
  // refused move leaves the discs where they were.
  if (from == 0 || to == 0 || layout[from].empty()) return false;
  if (!Holds(to) && !layout[to].empty()) return false;
  layout[to].push_back(layout[from].back());
  layout[from].pop_back();
  return true;
}

// The bins a request with the default source may take its disc from.
std::vector<uint32_t> InputBins(const RequestContext &context) {
  // In kiosk mode either bin may serve, so there are two candidates and the predictions branch.
  // Otherwise exactly one bin counts: left for input_bin 3, right for any other value.
  if (context.kiosk) return {kRight, kLeft};
  return {context.input_bin == 3 ? kLeft : kRight};
}

}  // namespace

// The meaning of a and b depends on the kind: a is a source or a destination, and b is the
// clear-first flag for a drive load but the destination for a disc move. The result is only that
// of starting; the job itself is followed by Run.
uint32_t StartRequest(const MoveRequest &r, const char *robot) {
  switch (r.kind) {
    case MoveRequest::kLoadDrive: return Robot_LoadDrive(robot, 0, 0, r.a, r.b);
    case MoveRequest::kUnLoadDrive: return Robot_UnLoadDrive(robot, 0, 0, r.a);
    case MoveRequest::kLoadPrinter: return Robot_LoadPrinter(robot, r.a);
    case MoveRequest::kLoadPrinterFromDrive: return Robot_LoadPrinterFromDrive(robot, 0, 0);
    case MoveRequest::kUnLoadPrinter: return Robot_UnLoadPrinter(robot, r.a);
    case MoveRequest::kMoveDisc: return Robot_MoveDiscBetweenLocations(robot, r.a, r.b);
  }
  return RES_GENERAL_ERROR;
}

std::string RequestText(const MoveRequest &r) {
  const std::string a = std::to_string(r.a), b = std::to_string(r.b);
  switch (r.kind) {
    case MoveRequest::kLoadDrive: return "Robot_LoadDrive(source " + a + ", clear first " + b + ")";
    case MoveRequest::kUnLoadDrive: return "Robot_UnLoadDrive(destination " + a + ")";
    case MoveRequest::kLoadPrinter: return "Robot_LoadPrinter(source " + a + ")";
    case MoveRequest::kLoadPrinterFromDrive: return "Robot_LoadPrinterFromDrive()";
    case MoveRequest::kUnLoadPrinter: return "Robot_UnLoadPrinter(destination " + a + ")";
    case MoveRequest::kMoveDisc: return "Robot_MoveDiscBetweenLocations(" + a + ", " + b + ")";
  }
  return "?";
}

// Places come in the order of kPlaces and discs from bottom to top, as in "recorder [] printer [3]
// left [1,2]", where disc 2 lies on top. A place missing from the layout is skipped, while an
// empty one shows as [].
std::string LayoutText(const DiscLayout &layout) {
  std::ostringstream out;
  for (const auto &[loc, name] : kPlaces) {
    const auto it = layout.find(loc);
    if (it == layout.end()) continue;
    out << (loc != kPlaces[0].first ? " " : "") << name << " [";
    for (size_t i = 0; i < it->second.size(); ++i) out << (i ? "," : "") << it->second[i];
    out << "]";
  }
  return out.str();
}

// Returns each layout a fully successful job may leave, and an empty list when the request cannot
// succeed from this start. Outside kiosk mode with the right bin as input, a default drive load
// with clear first, from recorder [7] and right [1,2], gives recorder [2], right [1] and 7 in
// reject.
std::vector<DiscLayout> ExpectedLayouts(const MoveRequest &r, const DiscLayout &before,
                                        const RequestContext &context) {
  std::vector<DiscLayout> out;
  // Each way the job may go: the disc in the way first (if any), then the
  // one move.
  auto add = [&](uint32_t from, uint32_t to, uint32_t clear_from = 0) {
    // Every candidate starts from its own copy of the layout, so one bin's attempt cannot affect
    // the next. A move that fails adds nothing.
    DiscLayout after = before;
    if (clear_from != 0 && !after[clear_from].empty() && !MoveTop(after, clear_from, kReject)) return;
    if (MoveTop(after, from, to)) out.push_back(after);
  };
  // A default unload goes to reject in kiosk mode and to the left bin otherwise.
  const uint32_t default_out = context.kiosk ? kReject : kLeft;
  switch (r.kind) {
    case MoveRequest::kLoadDrive: {
      // Without clear first, a disc already in the recorder makes MoveTop fail, so no successful
      // layout is predicted.
      const uint32_t clear = r.b == 1 ? kRecorder : 0;
      if (r.a == LOCATION_DEFAULT) {
        for (uint32_t bin : InputBins(context)) add(bin, kRecorder, clear);
      } else {
        add(Place(r.a), kRecorder, clear);
      }
      break;
    }
    case MoveRequest::kUnLoadDrive:
      if (r.a != LOCATION_PRINTER) add(kRecorder, r.a == LOCATION_DEFAULT ? default_out : Place(r.a));
      break;
    case MoveRequest::kLoadPrinter:
      if (r.a == LOCATION_DEFAULT) {
        // The printer is passed as the place to clear as well, so a disc lying there goes to
        // reject first without the caller asking for it.
        for (uint32_t bin : InputBins(context)) add(bin, kPrinter, kPrinter);
      } else if (r.a == LOCATION_RIGHT_BIN || r.a == LOCATION_LEFT_BIN) {
        add(Place(r.a), kPrinter, kPrinter);
      }
      break;
    case MoveRequest::kLoadPrinterFromDrive:
      add(kRecorder, kPrinter, kPrinter);
      break;
    case MoveRequest::kUnLoadPrinter:
      // The printer cannot be its own destination, so that request predicts no layout.
      if (r.a != LOCATION_PRINTER) add(kPrinter, r.a == LOCATION_DEFAULT ? default_out : Place(r.a));
      break;
    case MoveRequest::kMoveDisc: {
      // Discs move from a bin to the other bin or to reject. Reject is never a source, and naming
      // the same bin twice predicts nothing.
      const bool from_bin = r.a == LOCATION_LEFT_BIN || r.a == LOCATION_RIGHT_BIN;
      const bool to_ok = (r.b == LOCATION_LEFT_BIN || r.b == LOCATION_RIGHT_BIN || r.b == LOCATION_REJECT) &&
                         r.b != r.a;
      if (from_bin && to_ok) add(Place(r.a), Place(r.b));
      break;
    }
  }
  return out;
}

// Predicts where discs end up when a command was carried out but the job issues it again. For a
// move from right [1,2] to an empty left bin, the expected result is right [1], left [2], and the
// repeat gives right [], left [2,1]. Request kinds other than the disc move and the drive load
// yield no layouts.
std::vector<DiscLayout> LayoutsAfterAForgottenCommand(const MoveRequest &r, const DiscLayout &before,
                                                      const RequestContext &context) {
  std::vector<DiscLayout> out;
  const uint32_t input = context.input_bin == 3 ? kLeft : kRight;
  // The disc the look finds in the recorder may be the job's own or one
  // that lay there before the job.
  std::vector<DiscLayout> found = ExpectedLayouts(r, before, context);
  if (r.kind == MoveRequest::kLoadDrive) found.push_back(before);
  for (DiscLayout after : found) {
    // The condition itself performs the second move on this loop's own copy. When the source has
    // run empty it fails and no layout is added.
    if (r.kind == MoveRequest::kMoveDisc && MoveTop(after, Place(r.a), Place(r.b))) {
      out.push_back(after);
    } else if (r.kind == MoveRequest::kLoadDrive) {
      const std::vector<uint32_t> sources =
          r.a == LOCATION_DEFAULT ? InputBins(context) : std::vector<uint32_t>{Place(r.a)};
      for (uint32_t source : sources) {
        DiscLayout again = after;
        // The disc found in the recorder goes back to the input bin before another is loaded. With
        // the right bin as input and left as source, recorder [4], left [3], right [1] becomes
        // recorder [3], left [], right [1,4].
        if (MoveTop(again, kRecorder, input) && MoveTop(again, source, kRecorder)) out.push_back(again);
      }
    }
  }
  return out;
}

// Stricter than having ended: an error that was cleared and recovered from still makes the run
// unclean, because saw_error stays set.
bool HostView::Clean() const {
  return start_result == RES_SUCCESS && ended && !cancelled && !saw_error &&
         final_state == SYSSTATE_IDLE && final_error == SYSERR_NONE;
}

std::string HostView::Describe() const {
  std::ostringstream out;
  out << "result " << start_result << (ended ? ", ended" : ", NOT ENDED") << " after " << took_ms
      << " ms in state " << final_state << " error " << final_error;
  // The error state can be seen without an error code, so saw_error gets its own wording when the
  // list of codes is empty.
  if (!errors.empty()) {
    out << "; errors seen";
    for (uint32_t e : errors) out << ' ' << e;
  } else if (saw_error) {
    out << "; error state seen";
  }
  if (blind_busy_ms) out << "; busy with no error and no answer for " << blind_busy_ms << " ms";
  if (clears) out << "; " << clears << " cleared by the host";
  if (cancelled) out << "; cancelled by the host";
  return out.str();
}

// Each failed step returns early and leaves ready_ false, so a world is usable only when ready_ is
// set on the last line. The robots are added before the simulator is installed and discovery runs,
// which must then find exactly these.
JobWorld::JobWorld(const WorldSetup &setup) : log_level_(setup.log_level) {
  discrobot_clock_port clock{};
  discrobot_vclock_port(time_.Clock(), &clock);
  sim_ = discrobot_sim_create(&clock);
  if (sim_ == nullptr) std::abort();
  for (size_t i = 0; i < setup.robots.size(); ++i) {
    const RobotSetup &robot = setup.robots[i];
    names_.push_back("Robot " + std::to_string(i + 1));
    discrobot_sim_robot_config config{};
    discrobot_sim_robot_config_default(robot.model, &config);
    config.left_discs = robot.left_discs;
    config.right_discs = robot.right_discs;
    config.spare_discs = robot.spare_discs;
    if (!ApplyChoices(robot.choices, config)) return;
    if (discrobot_sim_add_robot(sim_, names_.back().c_str(), &config) != DISCROBOT_SIM_OK) return;
  }
  if (discrobot_sim_install(sim_) != DISCROBOT_SIM_OK) return;
  // Set as soon as the install succeeds, so the destructor undoes it even when a later step here
  // fails.
  installed_ = true;
  watch_ = std::make_unique<SpoolerWatch>(sim_);
  if (!watch_->Install()) return;
  Robot_Initialize(log_level_ ? "memory.log" : nullptr, log_level_);
  Robot_SetOpenCloseFunction(discrobot_sim_open_close_callback);
  Robot_SetApplicationID(0);  // an earlier world's choice must not carry over
  // Room for eight robots with names of up to 99 characters and the terminator; the stride of 100
  // passed below must match the row size.
  char names[8][100] = {};
  uint32_t count = 8;
  if (Robot_EnumRobots(&names[0][0], 100, &count) != RES_SUCCESS || count != names_.size()) return;
  for (size_t i = 0; i < setup.robots.size(); ++i) {
    // Kiosk mode is a field of the library's own context for the robot, so it is set after
    // discovery.
    if (setup.robots[i].kiosk && !SetKiosk(Robot(i))) return;
    // Each starting disc is taken from the right bin, so right_discs must include those placed
    // elsewhere. If one cannot be moved, the world is not ready.
    for (uint32_t place : setup.robots[i].put_first) {
      uint32_t moved = 0;
      discrobot_sim_operator_move(sim_, Robot(i), kRight, place, 1, &moved);
      if (moved != 1) return;
    }
  }
  ready_ = true;
}

JobWorld::~JobWorld() {
  if (installed_) {
    // Stops a job that hung (its run has failed already) and waits for it.
    Robot_Destroy();
    if (core::RunningWorkers() != 0) {
      // A worker that outlives the library would go on using this
      // simulator after it is freed; nothing later could be trusted.
      std::fprintf(stderr, "a job worker outlived Robot_Destroy; stopping here\n%s\n", Trace(60).c_str());
      std::fflush(stderr);
      std::abort();
    }
    // The simulator is uninstalled only after the library has been shut down and its workers are
    // gone, and freed last, since both still use it until then.
    discrobot_sim_uninstall(sim_);
  }
  discrobot_sim_destroy(sim_);
}

uint32_t JobWorld::AddFault(size_t robot, const discrobot_sim_fault &fault) {
  if (discrobot_sim_add_fault(sim_, Robot(robot), &fault) != DISCROBOT_SIM_OK) {
    std::fprintf(stderr, "fault rule of kind %u refused\n", fault.kind);
    std::abort();
  }
  // Returns the rule's index, counted here from 0 in the order of adding. Seen and Fired hand it
  // to the simulator as the rule number, so rules must be added through this method for the two to
  // agree.
  return rules_++;
}

uint32_t JobWorld::Seen(uint32_t rule) const {
  uint32_t seen = 0;
  discrobot_sim_fault_counts(sim_, rule, &seen, nullptr);
  return seen;
}

uint32_t JobWorld::Fired(uint32_t rule) const {
  uint32_t fired = 0;
  discrobot_sim_fault_counts(sim_, rule, nullptr, &fired);
  return fired;
}

// What an operator can put right before the error is cleared: an empty bin
// gets discs from outside. Dropped discs stay on the floor, where they are
// still accounted for.
void JobWorld::OperatorFixes(size_t robot) {
  for (uint32_t bin : {kLeft, kRight}) {
    uint32_t count = 0;
    discrobot_sim_discs_at(sim_, Robot(robot), bin, nullptr, 0, &count);
    if (count == 0) discrobot_sim_operator_move(sim_, Robot(robot), DISCROBOT_SIM_LOC_OUTSIDE, bin, 2, nullptr);
  }
}

// Starts all jobs in order, then polls them together until each has ended or is given up as hung.
// The views come back in the order of jobs.
std::vector<HostView> JobWorld::Run(const std::vector<Job> &jobs, const HostPolicy &policy) {
  struct Watch {
    HostView view;
    uint64_t begin = 0;
    bool running = false;
    bool in_error = false;
    uint64_t error_since = 0;
    bool busy = false;  // busy with no error at the last poll
    uint64_t busy_since = 0;  // simulator time
  };
  std::vector<Watch> watches(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    Watch &w = watches[i];
    w.begin = Now();
    w.view.start_result = StartRequest(jobs[i].request, Robot(jobs[i].robot));
    w.running = w.view.start_result == RES_SUCCESS;
    if (!w.running) {
      const RobotContext c = ContextOf(Robot(jobs[i].robot));
      // A refused request has no job of its own to wait for, so it counts as ended unless the
      // robot is running one anyway.
      w.view.ended = !c.fJobRunning;
      w.view.final_state = c.dwSystemState;
      w.view.final_error = c.dwSystemError;
      w.view.took_ms = Now() - w.begin;
    }
  }
  // Only signals the worker and notes it. The job stays watched, because it still has to wind down
  // and clear its running flag.
  const auto cancel = [](Watch &w, const RobotContext &c) {
    if (c.hCancelCmdEvent) c.hCancelCmdEvent->Set();
    w.view.cancelled = true;
  };
  for (;;) {
    bool any = false;
    for (size_t i = 0; i < jobs.size(); ++i) {
      Watch &w = watches[i];
      if (!w.running) continue;
      const char *robot = Robot(jobs[i].robot);
      const RobotContext c = ContextOf(robot);
      const uint64_t now = Now();
      if (!c.fJobRunning) {
        w.running = false;
        w.view.ended = true;
        w.view.final_state = c.dwSystemState;
        w.view.final_error = c.dwSystemError;
        w.view.took_ms = now - w.begin;
        continue;
      }
      const uint64_t age = now - w.begin;
      // The hang limit starts where the cancel limit ends. With 60000 ms and 10000 ms, a job is
      // cancelled once its age passes 60000 and given up past 70000; ended stays false, which
      // BrokenInvariants reports as a hang.
      if (age > policy.cancel_after_ms + policy.hang_after_ms) {  // hung
        w.running = false;
        w.view.took_ms = age;
        continue;
      }
      any = true;
      WatchBlindBusy(Robot(jobs[i].robot), c, w.busy, w.busy_since, w.view.blind_busy_ms);
      if (c.dwSystemState == SYSSTATE_ERROR || c.dwSystemError != SYSERR_NONE) {
        w.view.saw_error = true;
        std::vector<uint32_t> &seen = w.view.errors;
        // Each code is listed once, in the order first seen, however many polls it lasts.
        if (c.dwSystemError != SYSERR_NONE &&
            std::find(seen.begin(), seen.end(), c.dwSystemError) == seen.end()) {
          seen.push_back(c.dwSystemError);
        }
        // The first poll with an error only starts the wait. With polls every 100 ms and
        // clear_after_ms 250, an error first seen at 1000 is acted on at 1300, the first poll at
        // least 250 ms later.
        if (!w.in_error) {
          w.in_error = true;
          w.error_since = now;
        } else if (now - w.error_since >= policy.clear_after_ms && !w.view.cancelled) {
          if (w.view.clears < policy.clears) {
            // The bins are refilled before the error is cleared, so that a job that carries on
            // finds discs to pick.
            OperatorFixes(jobs[i].robot);
            KillError(robot);
            ++w.view.clears;
            // Restarts the wait: if the error is still there or returns, the host again lets
            // clear_after_ms pass before it clears or cancels.
            w.in_error = false;
          } else {
            cancel(w, c);
          }
        }
      } else {
        w.in_error = false;
      }
      // A job is cancelled at most once. A cancel_at_ms of 0 means no planned cancel, which leaves
      // only the general age limit.
      if (!w.view.cancelled &&
          (age > policy.cancel_after_ms || (policy.cancel_at_ms && age >= policy.cancel_at_ms))) {
        cancel(w, c);
      }
    }
    if (!any) break;
    time_.Sleep(policy.poll_ms);
  }
  std::vector<HostView> views;
  for (const Watch &w : watches) views.push_back(w.view);
  return views;
}

// The host sees what Robot_GetRobotStatus answers while a job runs: the
// stored state and error.
void JobWorld::WatchBlindBusy(const char *robot, const RobotContext &c, bool &busy, uint64_t &since,
                              uint64_t &longest) const {
  // Uses the simulator's elapsed time rather than Now(), because it is compared with the time
  // SilentSince gives.
  const uint64_t now = discrobot_sim_elapsed(sim_);
  if (c.dwSystemState != SYSSTATE_BUSY || c.dwSystemError != SYSERR_NONE) {
    busy = false;
    return;
  }
  if (!busy) {
    busy = true;
    since = now;
  }
  const std::optional<uint64_t> silent = watch_->SilentSince(robot);
  if (!silent) return;
  // Counts only the time that was both busy and silent. Busy since 5000 and silent since 3000
  // gives 4000 ms at 9000; silent since 6000 gives 3000. The longest such stretch is kept.
  const uint64_t from = std::max(since, *silent);
  longest = std::max(longest, now - from);
}

// Asks twice for each place, first for the count and then for the discs. Empty places get an entry
// too, so MoveTop's indexing adds no new ones to a layout made here.
DiscLayout JobWorld::Layout(size_t robot) const {
  DiscLayout layout;
  for (const auto &[loc, name] : kPlaces) {
    uint32_t count = 0;
    discrobot_sim_discs_at(sim_, Robot(robot), loc, nullptr, 0, &count);
    layout[loc].resize(count);
    discrobot_sim_discs_at(sim_, Robot(robot), loc, layout[loc].data(), count, &count);
  }
  return layout;
}

RequestContext JobWorld::ContextFor(size_t robot) const {
  const RobotContext c = ContextOf(Robot(robot));
  return {c.fKioskMode != 0, c.dwInputBin};
}

// An empty result means every rule held. The checks are independent, so one fault can show up
// several times: a hung job may also leave its worker, its flag and its busy state behind.
std::vector<std::string> JobWorld::BrokenInvariants(const std::vector<HostView> &views) const {
  std::vector<std::string> broken;
  for (const HostView &view : views) {
    if (!view.ended) broken.push_back("a job did not end: it hung");
    // The slack allows for some delay beyond the time after which a lost status should be shown.
    if (view.blind_busy_ms > kStatusLostMs + kStatusLostSlackMs) {
      broken.push_back("shown busy with no error for " + std::to_string(view.blind_busy_ms) +
                       " ms in a row while the robot's driver gave no answer");
    }
  }
  if (core::RunningWorkers() != 0) broken.push_back("a worker is still running after its job");
  for (size_t i = 0; i < names_.size(); ++i) {
    const std::string robot = names_[i] + ": ";
    const RobotContext c = ContextOf(Robot(i));
    if (c.fJobRunning) broken.push_back(robot + "its job flag is still set");
    if (c.dwSystemState == SYSSTATE_BUSY) broken.push_back(robot + "left busy with no worker");
    if (c.dwQueueCount != 0) {
      broken.push_back(robot + "its queue still holds " + std::to_string(c.dwQueueCount) + " entries");
    }
    if (discrobot_sim_check_discs(sim_, Robot(i)) != DISCROBOT_SIM_OK) {
      broken.push_back(robot + "a disc was lost or duplicated: " + LayoutText(Layout(i)));
    }
    for (const std::string &twice : watch_->CarriedOutTwice(names_[i])) broken.push_back(robot + twice);
  }
  if (const uint32_t open = discrobot_sim_open_handles(sim_); open != 0) {
    broken.push_back(std::to_string(open) + " printer handles left open");
  }
  if (const uint32_t open = discrobot_sim_open_keys(sim_); open != 0) {
    broken.push_back(std::to_string(open) + " registry keys left open");
  }
  return broken;
}

uint32_t JobWorld::TraceLines() const { return discrobot_sim_trace_count(sim_); }

// Searches from line from onward. A TraceLines() value taken before a job limits the search to
// what was traced since.
bool JobWorld::TraceHas(uint32_t from, const char *text) const {
  const uint32_t count = discrobot_sim_trace_count(sim_);
  for (uint32_t i = from; i < count; ++i) {
    char line[512];
    discrobot_sim_trace_line(sim_, i, line, sizeof line);
    if (std::strstr(line, text)) return true;
  }
  return false;
}

std::string JobWorld::Trace(size_t last_lines) const {
  std::string text;
  const uint32_t count = discrobot_sim_trace_count(sim_);
  // The comparison keeps the unsigned subtraction from wrapping: of 100 lines the last 60 start at
  // 40, while of 10 lines all are given.
  const uint32_t from = count > last_lines ? count - static_cast<uint32_t>(last_lines) : 0;
  for (uint32_t i = from; i < count; ++i) {
    char line[512];
    discrobot_sim_trace_line(sim_, i, line, sizeof line);
    text += line;
    text += '\n';
  }
  if (log_level_) {
    text += "-- the library's log --\n";
    for (const std::string &line : log_.LeveledMessages()) text += line + '\n';
  }
  return text;
}

}  // namespace discrobot::testing
