// Seeded random scenarios: one or two robots of random models and disc
// loads, the simulator's random fault mode, spooler calls that fail now and
// then, a cover opened at some moment; rounds of random movement requests
// (jobs on both robots at once), a host that sometimes cancels, and
// sometimes Robot_Destroy in the middle of a job. After every round the
// invariants of the fault sweep hold, and a job that reported success did
// exactly its work.
//
// DISCROBOT_SEED=N runs only seed N, with the library's log, and prints
// what happened; DISCROBOT_SEEDS=FIRST:COUNT plays another range.
//
// The scenarios run again under each setting of the simulated robot's
// open choices (src/testing/sim_choices.h): in CI a share of the seeds
// under each, every seed with DISCROBOT_SIM_CHOICES=all; with
// DISCROBOT_SIM_CHOICES=key=value[,...] and DISCROBOT_SEED=N, seed N is
// replayed under that setting. A failure under a setting fails the test
// unless kScenarioKnownLimits records it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/state.h"
#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "testing/job_world.h"
#include "testing/sim_choices.h"

namespace discrobot {
namespace {

using testing::DiscLayout;
using testing::HostPolicy;
using testing::HostView;
using testing::JobWorld;
using testing::LayoutText;
using testing::MoveRequest;
using testing::RobotSetup;
using testing::ChoiceSetting;
using testing::WorldSetup;

constexpr uint64_t kFirstSeed = 1;
// The sanitizers' runs take a share, to stay within seconds.
constexpr uint64_t kSeeds = testing::kUnderSanitizer ? 20 : 200;
// Seeds per setting of the robot's choices in CI (each setting its own).
constexpr uint64_t kChoiceSeeds = testing::kUnderSanitizer ? 2 : 12;

// Settings of the robot's choices under which a failure is a known limit
// of the engine, with the reason: {"key=value", "seed N" or "*", reason}.
const std::vector<testing::KnownLimit> kScenarioKnownLimits = {
    {"printer_reset_arm=stay", "*", "a pick or drop lost in a printer reset after it was made is made again"},
    {"delivery_delay_ms=2500", "*", "a command taken after the first look is sent again"},
};

class Dice {
 public:
  explicit Dice(uint64_t seed) : rng_(seed) {}
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  template <typename T>
  T Of(std::initializer_list<T> values) {
    return *(values.begin() + Below(static_cast<uint32_t>(values.size())));
  }

 private:
  std::mt19937_64 rng_;
};

MoveRequest RandomRequest(Dice &dice) {
  // Mostly arguments the operation takes; now and then one it refuses.
  const bool odd = dice.OneIn(12);
  MoveRequest r;
  r.kind = static_cast<MoveRequest::Kind>(dice.Below(6));
  switch (r.kind) {
    case MoveRequest::kLoadDrive:
      r.a = odd ? dice.Of<uint32_t>({3, 200}) : dice.Of<uint32_t>({LOCATION_DEFAULT, LOCATION_RIGHT_BIN,
                                                                     LOCATION_LEFT_BIN, LOCATION_PRINTER});
      r.b = dice.OneIn(3) ? 1 : 0;
      break;
    case MoveRequest::kUnLoadDrive:
    case MoveRequest::kUnLoadPrinter:
      r.a = odd ? LOCATION_PRINTER
                : dice.Of<uint32_t>({LOCATION_DEFAULT, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN, LOCATION_REJECT});
      break;
    case MoveRequest::kLoadPrinter:
      r.a = odd ? LOCATION_PRINTER : dice.Of<uint32_t>({LOCATION_DEFAULT, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN});
      break;
    case MoveRequest::kLoadPrinterFromDrive:
      break;
    case MoveRequest::kMoveDisc:
      r.a = dice.Of<uint32_t>({LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN});
      r.b = odd ? r.a : dice.Of<uint32_t>({LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN, LOCATION_REJECT});
      break;
  }
  return r;
}

bool AtRest(const JobWorld &world) {
  for (size_t i = 0; i < world.Robots(); ++i) {
    discrobot_sim_robot_state state{};
    discrobot_sim_get_robot_state(world.Sim(), world.Robot(i), &state);
    if (state.busy || state.pending_commands) return false;
  }
  return true;
}

struct Outcome {
  std::vector<std::string> failures;
  std::string story;  // what happened, round by round
};

// Plays one scenario from its seed.
Outcome Play(uint64_t seed, uint32_t log_level, const ChoiceSetting &choices = {}) {
  Dice dice(seed);
  Outcome outcome;
  std::ostringstream story;

  WorldSetup setup;
  setup.log_level = log_level;
  setup.robots.resize(dice.OneIn(3) ? 2 : 1);
  for (RobotSetup &robot : setup.robots) {
    robot.model = dice.Below(4);
    robot.left_discs = dice.Below(5);
    robot.right_discs = 1 + dice.Below(6);
    robot.spare_discs = 6;
    robot.choices = choices;
    robot.kiosk = dice.OneIn(4);
    if (dice.OneIn(3)) robot.put_first.push_back(DISCROBOT_SIM_LOC_RECORDER);
    if (robot.put_first.size() < robot.right_discs && dice.OneIn(3)) {
      robot.put_first.push_back(DISCROBOT_SIM_LOC_PRINTER);
    }
  }
  JobWorld world(setup);
  if (!world.Ready()) {
    outcome.failures.push_back("the world could not be set up");
    return outcome;
  }

  discrobot_sim_set_seed(world.Sim(), seed);
  if (dice.OneIn(4)) {
    Robot_SetApplicationID(1000);
    story << "application 1000\n";
  }
  for (size_t i = 0; i < world.Robots(); ++i) {
    const uint32_t rate = dice.Of<uint32_t>({0, 20000, 50000, 100000, 200000});
    discrobot_sim_random_faults(world.Sim(), world.Robot(i), rate);
    story << world.Robot(i) << ": model " << setup.robots[i].model << (setup.robots[i].kiosk ? " kiosk" : "")
          << ", random faults " << rate << " ppm, " << LayoutText(world.Layout(i)) << "\n";
    // The spooler fails now and then.
    for (uint32_t op : {DISCROBOT_SIM_OP_WRITE_PRINTER, DISCROBOT_SIM_OP_END_DOC, DISCROBOT_SIM_OP_GET_PRINTER_DATA,
                        DISCROBOT_SIM_OP_OPEN_PRINTER, DISCROBOT_SIM_OP_START_DOC, DISCROBOT_SIM_OP_SET_PRINTER_DATA}) {
      if (!dice.OneIn(3)) continue;
      discrobot_sim_fault f{};
      f.kind = DISCROBOT_SIM_FAULT_FAIL;
      f.op = op;
      f.probability_ppm = 1 + dice.Below(50000);
      world.AddFault(i, f);
      story << "  spooler operation " << op << " fails with " << f.probability_ppm << " ppm\n";
    }
    if (dice.OneIn(4)) {
      // Flags while a command runs, which the random mode does not draw.
      discrobot_sim_fault f{};
      f.kind = DISCROBOT_SIM_FAULT_BUSY_FLAGS;
      f.value = dice.Of<uint32_t>({0x08, 0x04, 0x40, 0x01});
      f.probability_ppm = 20000 + dice.Below(150000);
      world.AddFault(i, f);
      story << "  flags " << f.value << " while busy with " << f.probability_ppm << " ppm\n";
    }
    if (dice.OneIn(5)) {
      discrobot_sim_fault f{};
      f.kind = DISCROBOT_SIM_FAULT_SHORT_WRITE;
      f.value = dice.Below(8);
      f.probability_ppm = 1 + dice.Below(50000);
      world.AddFault(i, f);
      story << "  writes of " << f.value << " bytes with " << f.probability_ppm << " ppm\n";
    }
    if (dice.OneIn(5)) {
      discrobot_sim_fault f{};
      f.kind = DISCROBOT_SIM_FAULT_ONE_BYTE;
      f.at_ms = static_cast<uint32_t>(world.Now()) + dice.Below(120000);
      f.duration_ms = 1000 + dice.Below(30000);
      world.AddFault(i, f);
      story << "  one-byte replies from " << f.at_ms << " ms for " << f.duration_ms << " ms\n";
    }
    if (dice.OneIn(4)) {
      discrobot_sim_fault f{};
      f.kind = DISCROBOT_SIM_FAULT_COVER_OPEN;
      f.at_ms = static_cast<uint32_t>(world.Now()) + dice.Below(120000);
      f.duration_ms = 1000 + dice.Below(20000);
      world.AddFault(i, f);
      story << "  cover open from " << f.at_ms << " ms for " << f.duration_ms << " ms\n";
    }
  }

  const uint32_t rounds = 3 + dice.Below(4);
  const bool destroy_at_end = dice.OneIn(8);
  for (uint32_t round = 0; round < rounds; ++round) {
    std::vector<JobWorld::Job> jobs;
    std::vector<DiscLayout> before;
    std::vector<testing::RequestContext> contexts;
    for (size_t i = 0; i < world.Robots(); ++i) {
      if (world.Robots() > 1 && dice.OneIn(4)) continue;
      jobs.push_back({i, RandomRequest(dice)});
    }
    // A cancelled job leaves its last command running on the robot: the
    // host waits until the robot is at rest before it asks for more.
    for (int wait = 0; wait < 600 && !AtRest(world); ++wait) world.Sleep(100);
    for (const JobWorld::Job &job : jobs) {
      before.push_back(world.Layout(job.robot));
      contexts.push_back(world.ContextFor(job.robot));
    }
    HostPolicy policy;
    policy.clear_after_ms = dice.Of<uint32_t>({1000, 3000, 8000});
    if (dice.OneIn(8)) policy.cancel_at_ms = 2000 + dice.Below(30000);

    if (destroy_at_end && round + 1 == rounds) {
      // The host shuts the library down while the jobs run.
      const uint32_t after = dice.Below(20000);
      for (const JobWorld::Job &job : jobs) {
        story << "round " << round << ", " << world.Robot(job.robot) << ": " << RequestText(job.request)
              << " -> " << StartRequest(job.request, world.Robot(job.robot)) << "\n";
      }
      world.Sleep(after);
      const uint64_t start = world.Now();
      Robot_Destroy();
      story << "Robot_Destroy after " << after << " ms took " << world.Now() - start << " ms\n";
      if (core::RunningWorkers() != 0) outcome.failures.push_back("a worker runs after Robot_Destroy returned");
      for (size_t i = 0; i < world.Robots(); ++i) {
        if (discrobot_sim_check_discs(world.Sim(), world.Robot(i)) != DISCROBOT_SIM_OK) {
          outcome.failures.push_back(std::string(world.Robot(i)) + ": a disc was lost or duplicated: " +
                                     LayoutText(world.Layout(i)));
        }
      }
      if (discrobot_sim_open_handles(world.Sim()) != 0) outcome.failures.push_back("printer handles left open");
      break;
    }

    const uint32_t trace_from = world.TraceLines();
    const std::vector<HostView> views = world.Run(jobs, policy);
    // A job the spooler abandoned never reached a robot whose last command
    // still reads 0 (none taken since it was switched on): to the library
    // that is a command lost in a printer reset, as much as a real one.
    const bool reset_struck = world.TraceHas(trace_from, "printer reset, last command lost") ||
                              world.TraceHas(trace_from, "abandoned unfinished");
    for (size_t j = 0; j < jobs.size(); ++j) {
      const size_t robot = jobs[j].robot;
      const DiscLayout after = world.Layout(robot);
      story << "round " << round << ", " << world.Robot(robot) << ": " << RequestText(jobs[j].request) << ": "
            << views[j].Describe() << "\n  " << LayoutText(after) << "\n";
      // A disc a cancelled job left in the arm is nobody's to account for.
      if (!views[j].Clean() || !before[j][DISCROBOT_SIM_LOC_ARM].empty()) continue;
      const std::vector<DiscLayout> expected = ExpectedLayouts(jobs[j].request, before[j], contexts[j]);
      // A request that could not be done, met by a printer reset: the
      // recovery's look finds the disc gone (or one that was there before
      // the job) and cannot tell that from the work having been done.
      if (expected.empty() && reset_struck && after == before[j]) continue;
      const std::vector<DiscLayout> forgotten =
          reset_struck ? testing::LayoutsAfterAForgottenCommand(jobs[j].request, before[j], contexts[j])
                       : std::vector<DiscLayout>{};
      if (std::find(forgotten.begin(), forgotten.end(), after) != forgotten.end()) continue;
      if (std::find(expected.begin(), expected.end(), after) == expected.end()) {
        std::string text = "round " + std::to_string(round) + ", " + world.Robot(robot) + ": " +
                           RequestText(jobs[j].request) + " reported a success that was not one: from " +
                           LayoutText(before[j]) + " to " + LayoutText(after);
        for (const DiscLayout &e : expected) text += "\n    a success leaves " + LayoutText(e);
        if (expected.empty()) text += "\n    it could not succeed from there";
        outcome.failures.push_back(text);
      }
    }
    for (const std::string &b : world.BrokenInvariants(views)) {
      outcome.failures.push_back("round " + std::to_string(round) + ": " + b);
    }
    if (!outcome.failures.empty()) break;
  }
  story << "-- trace --\n" << world.Trace(log_level ? 100000 : 80);
  outcome.story = story.str();
  return outcome;
}

TEST(RandomScenario, EverySeedKeepsItsDiscsAndEnds) {
  if (const char *only = std::getenv("DISCROBOT_SEED")) {
    const uint64_t seed = std::strtoull(only, nullptr, 10);
    const testing::ChoiceRun run = testing::ChoiceRunFromEnvironment();
    ASSERT_TRUE(run.valid) << run.error;
    const Outcome outcome = Play(seed, 5, run.one);
    std::printf("%s\n", outcome.story.c_str());
    for (const std::string &f : outcome.failures) ADD_FAILURE() << "seed " << seed << ": " << f;
    return;
  }
  // DISCROBOT_SEEDS=FIRST:COUNT plays another range, to hunt with.
  uint64_t first = kFirstSeed, count = kSeeds;
  if (const char *range = std::getenv("DISCROBOT_SEEDS")) {
    char *end = nullptr;
    first = std::strtoull(range, &end, 10);
    if (end && *end == ':') count = std::strtoull(end + 1, nullptr, 10);
  }
  int failed = 0;
  for (uint64_t seed = first; seed < first + count; ++seed) {
    const Outcome outcome = Play(seed, 0);
    if (outcome.failures.empty()) continue;
    std::string text;
    for (const std::string &f : outcome.failures) text += "\n  " + f;
    ADD_FAILURE() << "seed " << seed << text << "\n  rerun it alone with DISCROBOT_SEED=" << seed
                  << " (prints its story and the library's log)"
                  << (++failed <= 2 ? "\n" + outcome.story : std::string());
  }
}

TEST(RandomScenario, EverySeedKeepsItsDiscsAndEndsUnderEverySetting) {
  if (std::getenv("DISCROBOT_SEED")) GTEST_SKIP() << "DISCROBOT_SEED replays one seed in the test above";
  const testing::ChoiceRun run = testing::ChoiceRunFromEnvironment();
  ASSERT_TRUE(run.valid) << run.error;
  const std::vector<ChoiceSetting> settings =
      run.mode == testing::ChoiceRun::kOne ? std::vector<ChoiceSetting>{run.one} : testing::ChoiceSettings();
  const uint64_t count = run.mode == testing::ChoiceRun::kShare ? kChoiceSeeds : kSeeds;
  int failed = 0;
  for (size_t i = 0; i < settings.size(); ++i) {
    const ChoiceSetting &setting = settings[i];
    const std::string name = testing::SettingText(setting);
    // In the share each setting plays seeds of its own.
    const uint64_t first = run.mode == testing::ChoiceRun::kShare ? kFirstSeed + i * count : kFirstSeed;
    for (uint64_t seed = first; seed < first + count; ++seed) {
      const Outcome outcome = Play(seed, 0, setting);
      if (outcome.failures.empty()) continue;
      std::string text;
      for (const std::string &f : outcome.failures) text += "\n  " + f;
      const std::vector<std::string> places = {"seed " + std::to_string(seed)};
      if (const testing::KnownLimit *limit = testing::FindKnownLimit(kScenarioKnownLimits, setting, places)) {
        std::printf("[%s] seed %llu: known limit (%s)\n", name.c_str(), static_cast<unsigned long long>(seed),
                    limit->reason);
        continue;
      }
      ADD_FAILURE() << "[" << name << "] seed " << seed << text << "\n  rerun it alone with DISCROBOT_SEED=" << seed
                    << " DISCROBOT_SIM_CHOICES='" << name << "'"
                    << (++failed <= 2 ? "\n" + outcome.story : std::string());
    }
  }
}

}  // namespace
}  // namespace discrobot
