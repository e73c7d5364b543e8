// How long each movement operation's job takes on the simulated robot, on
// virtual time, against what it cannot be faster than: the robot's own
// mechanical time plus the waits the worker must make (the 2000 ms after
// each write, the 500 ms polls, the 5000 ms for a recorder tray to open,
// the 15,000 ms of a mispick retry, and the passes of the tray and
// error-clearing primitives). On a virtual clock the library's own work
// takes no time, so the ratio is 1 unless the worker waits for what nobody
// asked (above 1) or skips a wait it owes (below 1); a job off by more than
// the probe's 100 ms grid fails the bench. The least time is
// rebuilt from the commands the robot received, so a command that was not
// needed counts as owed and leaves the ratio at 1: each case therefore
// lists the commands its job must send (job_cases.cpp), and a job that
// sends others fails.
//
// Counters, per job (virtual milliseconds):
//   virtual_ms     from the host's call to the end of the worker
//   mechanical_ms  the robot busy: moving, printing or with commands waiting
//   mandated_ms    the waits the rules add on top of the mechanical time
//   overhead_ratio virtual_ms / (mechanical_ms + mandated_ms)
//   call_ms        how long the host's call blocked
//   commands       frames the robot received for the job
// The reported time is the real time the library and the simulator take to
// run the job on virtual time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "discrobot/vclock.h"
#include "job_cases.h"
#include "registrations.h"
#include "worker_watch.h"

namespace discrobot::bench {
namespace {

// The waits the worker must make.
constexpr uint64_t kAfterWriteMs = 2000;
constexpr uint64_t kPollMs = 500;
constexpr uint64_t kTrayPassMs = 2000;  // the printer-tray primitive's passes
constexpr uint64_t kClearPassMs = 200;  // the error-clearing primitive's passes
constexpr uint64_t kRecorderOpenMs = 5000;
constexpr uint64_t kMispickMs = 15000;
constexpr uint32_t kJobLimitMs = 30 * 60 * 1000;

// ---- The host's recorder-tray callback ---------------------------------------

struct TrayCall {
  uint32_t close_flag;
  bool recorder_was_open;    // fully open when the call came
  uint32_t commands_before;  // commands the robot had received by then
};

// The callback is a plain function; what it records lives here. Only one
// job runs at a time, and the virtual clock lets one thread run at a time.
struct TrayLog {
  discrobot_sim *sim = nullptr;
  std::vector<TrayCall> calls;
};
TrayLog g_tray;

void DISCROBOT_CALL TrayCallback(const char *robot, uint32_t zero1, uint32_t zero2,
                                 uint32_t close_flag) {
  if (g_tray.sim != nullptr) {
    discrobot_sim_robot_state state{};
    discrobot_sim_get_robot_state(g_tray.sim, kRobot, &state);
    g_tray.calls.push_back(
        {close_flag, state.recorder_open != 0, discrobot_sim_command_count(g_tray.sim, kRobot)});
  }
  discrobot_sim_open_close_callback(robot, zero1, zero2, close_flag);
}

// ---- What the robot did ---------------------------------------------------------

// Every time of the robot's and of the worker's is a whole number of
// 100 ms from the host's call (the simulator's timings and the worker's
// waits all are), so a look at the robot halfway between two such times
// sees what it did over the whole 100 ms around it. A thread of its own
// takes that look, on the virtual clock, for the length of the job.
constexpr uint64_t kGridMs = 100;

struct Sample {
  uint64_t at;    // virtual ms of the clock
  bool busy;      // moving or printing
  uint32_t done;  // commands the robot has carried out
};

struct Probe {
  discrobot_vclock *clock = nullptr;
  discrobot_sim *sim = nullptr;
  std::atomic<bool> ready{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  std::atomic<uint64_t> first{0};  // samples are taken at first + k * kGridMs
  std::vector<Sample> samples;     // the probe's own until it has finished
};

void RunProbe(Probe &p) {
  discrobot_vclock_attach(p.clock);
  p.first.store(discrobot_vclock_elapsed(p.clock));
  p.ready.store(true);
  while (!p.stop.load()) {
    discrobot_vclock_sleep(p.clock, kGridMs);
    discrobot_sim_robot_state state{};
    discrobot_sim_get_robot_state(p.sim, kRobot, &state);
    // The robot takes its commands in the order they came: those neither
    // waiting nor under way are done.
    const uint32_t received = discrobot_sim_command_count(p.sim, kRobot);
    const bool busy = state.busy != 0 || state.printing != 0;
    p.samples.push_back({discrobot_vclock_elapsed(p.clock), busy || state.pending_commands != 0,
                         received - state.pending_commands - (busy ? 1u : 0u)});
  }
  discrobot_vclock_detach(p.clock);
  p.finished.store(true);
}

// When the robot was done with command `index` (received at `at`): the
// grid time before the first look that found it done.
uint64_t DoneAt(const std::vector<Sample> &samples, uint32_t index, uint64_t at) {
  for (const Sample &s : samples) {
    if (s.at > at && s.done > index) return s.at - kGridMs / 2;
  }
  return at;
}

uint64_t BusyWithin(const std::vector<Sample> &samples, uint64_t from, uint64_t to) {
  uint64_t total = 0;
  for (const Sample &s : samples) {
    if (s.busy && s.at > from && s.at < to) total += kGridMs;
  }
  return total;
}

struct JobTiming {
  uint64_t virtual_ms = 0;
  uint64_t mechanical_ms = 0;
  uint64_t mandated_ms = 0;
  uint64_t call_ms = 0;
  uint32_t commands = 0;
  std::string error;  // empty when the job did what it should
};

// The robot's commands from `first` on against the case's list: what the
// timing cannot show, a command too many, a missing one or one in its stead.
std::string CheckCommands(discrobot_sim *sim, uint32_t first, const std::vector<uint8_t> &expected) {
  std::vector<uint8_t> got;
  for (uint32_t i = first; i < discrobot_sim_command_count(sim, kRobot); ++i) {
    uint8_t frame[8] = {};
    uint32_t at = 0;
    discrobot_sim_get_command(sim, kRobot, i, frame, &at);
    got.push_back(frame[2]);
  }
  if (got == expected) return {};
  return "the robot received " + CommandNames(got) + "; expected " + CommandNames(expected);
}

uint64_t RoundUp(uint64_t ms, uint64_t step) { return (ms + step - 1) / step * step; }

// How long the worker must spend on a command that kept the robot busy for
// `robot_ms` after its write, before it can know the command is done.
uint64_t CommandWait(uint8_t opcode, uint64_t robot_ms) {
  switch (opcode) {
    case kTrayIn:
    case kTrayOut:  // the printer-tray primitive looks again every pass
      return RoundUp(std::max<uint64_t>(robot_ms, 1), kTrayPassMs);
    case kClearError:  // so does the error-clearing primitive
      return RoundUp(std::max<uint64_t>(robot_ms, 1), kClearPassMs);
    case kTwoFrames:  // sent after a pick or drop, with no wait of its own
      return 0;
    default:  // a job's command: the wait after the write, then the polls
      return kAfterWriteMs +
             RoundUp(robot_ms > kAfterWriteMs ? robot_ms - kAfterWriteMs : 0, kPollMs);
  }
}

// The least the job can take, from the robot's commands and the recorder
// tray's calls, had the worker waited for nothing but what it must.
uint64_t LeastTime(discrobot_sim *sim, uint32_t first_command, const std::vector<Sample> &samples,
                   const std::vector<TrayCall> &tray, std::string &error, uint64_t t0) {
  uint64_t least = 0;
  const uint32_t commands = discrobot_sim_command_count(sim, kRobot);
  for (uint32_t i = first_command; i < commands; ++i) {
    uint8_t frame[8] = {};
    uint32_t at = 0;
    discrobot_sim_get_command(sim, kRobot, i, frame, &at);
    if ((at - t0) % kGridMs != 0 && error.empty()) {
      error = "a command came off the 100 ms grid at " + std::to_string(at) + " ms";
    }
    const uint8_t op = frame[2];
    least += CommandWait(op, DoneAt(samples, i, at) - at);
    // A move out of the recorder, or to a recorder whose tray was not open,
    // waits for the tray after asking for it.
    bool waits_for_tray =
        op == kRecorderToPrinter || op == kRecorderToRightBin || op == kRecorderToLeftBin;
    if (op == kToRecorder) {
      for (const TrayCall &call : tray) {
        if (call.commands_before == i && call.close_flag == 0)
          waits_for_tray = !call.recorder_was_open;
      }
    }
    if (waits_for_tray) least += kRecorderOpenMs;
  }
  // A mispick retry: the tray is closed, and opened again 15 s later, with
  // no command in between.
  for (size_t i = 1; i < tray.size(); ++i) {
    if (tray[i - 1].close_flag == 1 && tray[i].close_flag == 0 &&
        tray[i - 1].commands_before == tray[i].commands_before) {
      least += kMispickMs;
    }
  }
  return std::max<uint64_t>(least, kAfterWriteMs);  // the host's call pauses that long
}

// Runs the case's job once on a fresh simulator and virtual clock. With
// `analyse`, a probe follows the robot and the figures are worked out;
// with a state, only the job itself is timed.
JobTiming RunJob(const JobCase &c, bool analyse, benchmark::State *state) {
  JobTiming t;
  discrobot_vclock *vclock = discrobot_vclock_create(1000, nullptr);
  discrobot_clock_port virtual_port{};
  discrobot_vclock_port(vclock, &virtual_port);
  WorkerWatch watch;
  const discrobot_clock_port clock = WatchedClock(watch, virtual_port);
  discrobot_vclock_attach(vclock);
  discrobot_sim *sim = discrobot_sim_create(&clock);

  discrobot_sim_robot_config config{};
  discrobot_sim_robot_config_default(DISCROBOT_SIM_MODEL_QUILLON_PRO, &config);
  config.left_discs = 5;
  discrobot_sim_add_robot(sim, kRobot, &config);
  for (const discrobot_sim_fault &f : c.faults) discrobot_sim_add_fault(sim, kRobot, &f);
  discrobot_sim_install(sim);
  Robot_Initialize(nullptr, 0);
  Robot_SetOpenCloseFunction(TrayCallback);
  char names[4][100];
  uint32_t count = 4;
  if (Robot_EnumRobots(&names[0][0], sizeof names[0], &count) != RES_SUCCESS || count != 1) {
    t.error = "discovery did not find the robot";
  }
  for (uint32_t place : c.put_first)
    discrobot_sim_operator_move(sim, kRobot, DISCROBOT_SIM_LOC_RIGHT_BIN, place, 1, nullptr);
  std::vector<uint32_t> followed;
  for (const Follow &f : c.discs) {
    uint32_t ids[64];
    uint32_t n = 0;
    discrobot_sim_discs_at(sim, kRobot, f.from, ids, 64, &n);
    followed.push_back(n > 0 && n <= 64 ? ids[n - 1] : 0);
  }
  g_tray = {sim, {}};
  const uint32_t first_command = discrobot_sim_command_count(sim, kRobot);

  Probe probe;
  if (analyse) {
    probe.clock = vclock;
    probe.sim = sim;
    std::thread(RunProbe, std::ref(probe)).detach();
    while (!probe.ready.load()) discrobot_vclock_sleep(vclock, 1);
    // The call comes halfway between two looks.
    const uint64_t into = (discrobot_vclock_elapsed(vclock) - probe.first.load()) % kGridMs;
    const uint64_t wait = (kGridMs + kGridMs / 2 - into) % kGridMs;
    if (wait > 0) discrobot_vclock_sleep(vclock, static_cast<uint32_t>(wait));
  }

  if (state != nullptr) state->ResumeTiming();
  const uint64_t t0 = discrobot_vclock_elapsed(vclock);
  const uint32_t tick0 = clock.tick_ms(clock.user);
  const uint32_t result = t.error.empty() ? c.start() : RES_GENERAL_ERROR;
  t.call_ms = clock.tick_ms(clock.user) - tick0;
  const bool ended =
      result == RES_SUCCESS && SleepUntilWorkersEnded(clock, watch, 1, 1000, kJobLimitMs);
  if (state != nullptr) state->PauseTiming();

  if (t.error.empty() && result != RES_SUCCESS)
    t.error = "the operation answered " + std::to_string(result);
  if (t.error.empty() && !ended) t.error = "the job did not end";
  if (t.error.empty()) t.error = CheckCommands(sim, first_command, c.sent);
  t.virtual_ms = watch.last_end_tick.load() - tick0;
  t.commands = discrobot_sim_command_count(sim, kRobot) - first_command;

  if (analyse) {
    probe.stop.store(true);
    while (!probe.finished.load()) discrobot_vclock_sleep(vclock, 10);
    // The simulator's time is the clock's since the simulator was made.
    const uint64_t sim_t0 = t0 - (discrobot_vclock_elapsed(vclock) - discrobot_sim_elapsed(sim));
    std::vector<Sample> samples = probe.samples;
    for (Sample &s : samples) s.at -= t0 - sim_t0;
    const uint64_t least = LeastTime(sim, first_command, samples, g_tray.calls, t.error, sim_t0);
    t.mechanical_ms = BusyWithin(samples, sim_t0, sim_t0 + t.virtual_ms);
    t.mandated_ms = least - std::min(least, t.mechanical_ms);
  }

  if (t.error.empty() && discrobot_sim_check_discs(sim, kRobot) != DISCROBOT_SIM_OK) {
    t.error = "a disc was lost or doubled";
  }
  for (size_t i = 0; i < c.discs.size() && t.error.empty(); ++i) {
    uint32_t where = 0;
    discrobot_sim_disc_location(sim, kRobot, followed[i], &where);
    if (where != c.discs[i].to) t.error = "disc " + std::to_string(followed[i]) + " did not arrive";
  }

  g_tray = {};
  Robot_Destroy();
  SleepUntilWatchUnused(clock, watch);
  discrobot_sim_uninstall(sim);
  discrobot_sim_destroy(sim);
  discrobot_vclock_detach(vclock);
  discrobot_vclock_destroy(vclock);
  return t;
}

// A job that takes longer than its robot and the rules' waits by more than
// the probe can tell (its 100 ms grid) waited for what nobody asked; one
// that takes less skipped a wait it owes. Either fails the bench, as a
// differing command list does: a ratio of 1.01 is half a second a job.
std::string CheckTime(uint64_t virtual_ms, uint64_t least) {
  if (virtual_ms <= least + kGridMs && virtual_ms + kGridMs >= least) return {};
  return "the job took " + std::to_string(virtual_ms) + " ms; its robot and the waits it must make " +
         std::to_string(least) + " ms";
}

}  // namespace

void RegisterJobTimings(uint32_t runs) {
  for (const JobCase &c : JobCases()) {
    benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(
        ("Job/" + std::string(c.name)).c_str(), [c](benchmark::State &state) {
          // The figures come from one run with the probe; the timed runs go
          // without it, and must take the same virtual time.
          const JobTiming figures = RunJob(c, true, nullptr);
          std::string error = figures.error;
          for (auto _ : state) {
            if (!error.empty()) break;
            state.PauseTiming();
            const JobTiming run = RunJob(c, false, &state);
            state.ResumeTiming();
            if (!run.error.empty()) error = run.error;
            if (error.empty() && run.virtual_ms != figures.virtual_ms) {
              error = "the job took " + std::to_string(run.virtual_ms) + " ms, with the probe " +
                      std::to_string(figures.virtual_ms) + " ms";
            }
          }
          const uint64_t least = figures.mechanical_ms + figures.mandated_ms;
          if (error.empty()) error = CheckTime(figures.virtual_ms, least);
          if (!error.empty()) {
            NoteFailure();
            state.SkipWithError(error.c_str());
            return;
          }
          state.counters["virtual_ms"] = static_cast<double>(figures.virtual_ms);
          state.counters["mechanical_ms"] = static_cast<double>(figures.mechanical_ms);
          state.counters["mandated_ms"] = static_cast<double>(figures.mandated_ms);
          state.counters["overhead_ratio"] =
              least ? static_cast<double>(figures.virtual_ms) / static_cast<double>(least) : 0.0;
          state.counters["call_ms"] = static_cast<double>(figures.call_ms);
          state.counters["commands"] = static_cast<double>(figures.commands);
        });
    b->Unit(benchmark::kMicrosecond);
    if (runs > 0) {
      b->Iterations(runs);
    } else {
      b->MinTime(0.05);
    }
  }
}

}  // namespace discrobot::bench
