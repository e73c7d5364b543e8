// A fault loop over every movement operation: each job is first run clean,
// which counts its steps (commands, picks, carries, writes, ends of
// document, status queries, replies, spooler calls); then, for every step N
// and every fault the simulator offers, the job runs again in a fresh world
// with that fault at step N, and a host that clears what lasts and cancels
// what will not end. Whatever happens, the job must end within its bound,
// keep every disc in exactly one place, leave no handle, key or worker
// behind, have the robot carry out each command at most once per sending,
// and never show busy with no error for more than 60 s while no status can
// be read; and a job that ended without the host ever seeing an error must
// have done its work: its disc where the request sends it, nothing else
// moved.
//
// The sweep runs whole on the default robot, and again under each of the
// simulated robot's open choices (src/testing/sim_choices.h): in CI a
// share of the steps under each setting, every step with
// DISCROBOT_SIM_CHOICES=all (or one setting, DISCROBOT_SIM_CHOICES=key=value).
// A failure under a setting fails the test unless kSweepKnownLimits records it.
//
// DISCROBOT_SWEEP_VERBOSE=1 prints every run's outcome;
// DISCROBOT_SWEEP_TRACE=N shows the last N lines of a failed run's trace
// (120 by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "protocol/commands.h"
#include "testing/job_world.h"
#include "testing/sim_choices.h"

namespace discrobot {
namespace {

using testing::DiscLayout;
using testing::HostPolicy;
using testing::HostView;
using testing::JobWorld;
using testing::LayoutText;
using testing::ChoiceSetting;
using testing::WorldSetup;

constexpr uint32_t kRecorder = DISCROBOT_SIM_LOC_RECORDER;
constexpr uint32_t kPrinter = DISCROBOT_SIM_LOC_PRINTER;

using Request = testing::MoveRequest;

// Under the sanitizers, which find races and memory errors rather than
// wrong outcomes, the sweep takes every eighth step of each fault (each
// fault from another offset), to keep those runs within seconds.
constexpr uint32_t kSanitizedStride = 8;
// Under a setting of the robot's choices, CI takes every this-many-th step
// (each setting from another offset); DISCROBOT_SIM_CHOICES=all takes all.
constexpr uint32_t kChoiceStride = 16;

// Settings of the robot's choices under which a failure is a known limit
// of the engine, with the reason: {"key=value", flow, fault or model name,
// or "*", reason}.
const std::vector<testing::KnownLimit> kSweepKnownLimits = {
    // The robot's last command reads 0 whether the reset came before the
    // drop or after it, and the status shows no disc in the arm: the drop is
    // made again, and an arm that stayed where it was picks the disc back up.
    {"printer_reset_arm=stay", "a printer reset after the command",
     "a pick or drop lost in a printer reset after it was made is made again"},
    // The arm goes to the recorder without a request to open its tray: the
    // protocol asks for the tray only when it reads 'O' or 'X'.
    {"recorder_closed_letter=I", "*", "no tray request before MOVE_TO_RECORDER while the tray reads 'I'"},
    // The first look comes 2000 ms after the write; a robot that has not
    // taken the command by then shows the command before as its last.
    {"delivery_delay_ms=2500", "*", "a command taken after the first look is sent again"},
};

struct SweepFlow {
  const char *name;
  Request request;
  std::vector<uint32_t> put_first;  // filled from the right bin before the job
  bool kiosk = false;
  // The first model cannot tell a quick pick that found nothing from a
  // failed pick, so jobs that clear the recorder first need a later one.
  bool extended_only = false;
};

std::vector<SweepFlow> Flows() {
  return {
      {"LoadDriveFromInputBin", {Request::kLoadDrive, LOCATION_DEFAULT, 0}, {}},
      {"LoadDriveFromInputBinInKioskMode", {Request::kLoadDrive, LOCATION_DEFAULT, 0}, {}, true},
      {"LoadDriveFromRightBin", {Request::kLoadDrive, LOCATION_RIGHT_BIN, 0}, {}},
      {"LoadDriveFromLeftBin", {Request::kLoadDrive, LOCATION_LEFT_BIN, 0}, {}},
      {"LoadDriveFromPrinter", {Request::kLoadDrive, LOCATION_PRINTER, 0}, {kPrinter}},
      {"LoadDriveClearingADiscLeftInTheRecorder", {Request::kLoadDrive, LOCATION_RIGHT_BIN, 1}, {kRecorder},
       false, true},
      {"LoadDriveClearingAnEmptyRecorder", {Request::kLoadDrive, LOCATION_DEFAULT, 1}, {}, false, true},
      {"UnLoadDriveToRightBin", {Request::kUnLoadDrive, LOCATION_RIGHT_BIN}, {kRecorder}},
      {"UnLoadDriveToReject", {Request::kUnLoadDrive, LOCATION_REJECT}, {kRecorder}},
      {"LoadPrinterFromInputBin", {Request::kLoadPrinter, LOCATION_DEFAULT}, {}},
      {"LoadPrinterOverADiscInIt", {Request::kLoadPrinter, LOCATION_RIGHT_BIN}, {kPrinter}},
      {"LoadPrinterFromDrive", {Request::kLoadPrinterFromDrive}, {kRecorder}},
      {"UnLoadPrinterToRightBin", {Request::kUnLoadPrinter, LOCATION_RIGHT_BIN}, {kPrinter}},
      {"UnLoadPrinterToReject", {Request::kUnLoadPrinter, LOCATION_REJECT}, {kPrinter}},
      {"MoveLeftBinToRightBin", {Request::kMoveDisc, LOCATION_LEFT_BIN, LOCATION_RIGHT_BIN}, {}},
      {"MoveRightBinToReject", {Request::kMoveDisc, LOCATION_RIGHT_BIN, LOCATION_REJECT}, {}},
  };
}

// What a fault's step counts. kCall: every spooler call on the robot's
// queue, at the positions DeathSteps picks.
enum Steps { kCommand, kPick, kCarry, kWrite, kEndDoc, kStatusRead, kReply, kCall, kCommandTime, kStepKinds };

discrobot_sim_fault Rule(uint32_t kind, uint32_t op = 0, uint32_t value = 0, uint32_t count = 1) {
  discrobot_sim_fault f{};
  f.kind = kind;
  f.op = op;
  f.value = value;
  f.count = count;
  return f;
}

// A rule that never strikes and so counts the events of its kind.
discrobot_sim_fault Probe(Steps steps) {
  discrobot_sim_fault f{};
  switch (steps) {
    case kCommand: f = Rule(DISCROBOT_SIM_FAULT_CARRIAGE_STALL); break;
    case kPick: f = Rule(DISCROBOT_SIM_FAULT_NOT_PICKED); break;
    case kCarry: f = Rule(DISCROBOT_SIM_FAULT_DROP); break;
    case kWrite: f = Rule(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_WRITE_PRINTER); break;
    case kEndDoc: f = Rule(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_END_DOC); break;
    case kStatusRead: f = Rule(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_GET_PRINTER_DATA); break;
    case kReply: f = Rule(DISCROBOT_SIM_FAULT_BAD_CHECKSUM); break;
    case kCall: f = Rule(DISCROBOT_SIM_FAULT_FAIL); break;
    default: break;
  }
  f.skip = 0xFFFFFFFFu;
  return f;
}

struct SweepFault {
  const char *name;
  Steps steps;
  discrobot_sim_fault rule;  // its skip is the step
  // Faults of the status exchange take the same paths on every model; they
  // run on the later model, whose recoveries read the status most.
  bool every_model = true;
};

std::vector<SweepFault> Faults() {
  using R = discrobot_sim_fault;
  const auto cover = [] {
    R f{};
    f.kind = DISCROBOT_SIM_FAULT_COVER_OPEN;
    f.duration_ms = 5000;
    return f;
  };
  return {
      {"a carriage stall", kCommand, Rule(DISCROBOT_SIM_FAULT_CARRIAGE_STALL)},
      {"three carriage stalls", kCommand, Rule(DISCROBOT_SIM_FAULT_CARRIAGE_STALL, 0, 0, 3)},
      {"an arm error", kCommand, Rule(DISCROBOT_SIM_FAULT_ARM_ERROR)},
      {"a carrier fault", kCommand, Rule(DISCROBOT_SIM_FAULT_CARRIER)},
      {"a tray movement error", kCommand, Rule(DISCROBOT_SIM_FAULT_TRAY_MOVEMENT)},
      {"a cartridge code error", kCommand, Rule(DISCROBOT_SIM_FAULT_CARTRIDGE_CODE)},
      {"an empty cartridge", kCommand, Rule(DISCROBOT_SIM_FAULT_CARTRIDGE_EMPTY, 0, 2)},
      {"a printer reset that loses the command", kCommand, Rule(DISCROBOT_SIM_FAULT_PRINTER_RESET)},
      {"a printer reset after the command", kCommand, Rule(DISCROBOT_SIM_FAULT_PRINTER_RESET, 0, 1)},
      {"error flags while busy", kCommand, Rule(DISCROBOT_SIM_FAULT_BUSY_FLAGS)},
      {"a mispick", kPick, Rule(DISCROBOT_SIM_FAULT_NOT_PICKED)},
      {"an empty bin", kPick, Rule(DISCROBOT_SIM_FAULT_NOT_PICKED, 0, 0x24)},
      {"two discs picked", kPick, Rule(DISCROBOT_SIM_FAULT_MULTI_PICK)},
      {"a dropped disc", kCarry, Rule(DISCROBOT_SIM_FAULT_DROP)},
      {"a failed write", kWrite, Rule(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_WRITE_PRINTER)},
      // Every write of one command fails: the writer's own attempts (two
      // writes each, six attempts) are all used up.
      {"a command that cannot be written", kWrite,
       Rule(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_WRITE_PRINTER, 0, 12)},
      {"writes that fail from then on", kWrite, Rule(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_WRITE_PRINTER, 0, 0)},
      {"a failed end of document", kEndDoc, Rule(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_END_DOC)},
      // The spooler handed the job on and still reports failure.
      {"an end of document that fails after delivering the job", kEndDoc,
       Rule(DISCROBOT_SIM_FAULT_FAIL_AFTER_DELIVERY)},
      // The spooler dies: every call on the queue fails from then on.
      {"a spooler that fails every call from then on", kCall, Rule(DISCROBOT_SIM_FAULT_FAIL, 0, 0, 0)},
      // Three failed reads are one status query's three attempts.
      {"a failed status query", kStatusRead, Rule(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_GET_PRINTER_DATA, 0, 3),
       false},
      {"ten failed status queries", kStatusRead,
       Rule(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_GET_PRINTER_DATA, 0, 30), false},
      {"one-byte replies", kReply, Rule(DISCROBOT_SIM_FAULT_ONE_BYTE, 0, 0, 3), false},
      {"the cover opened", kCommandTime, cover()},
  };
}

size_t TraceLines() {
  const char *lines = std::getenv("DISCROBOT_SWEEP_TRACE");
  return lines ? std::strtoul(lines, nullptr, 10) : 120;
}

struct CleanRun {
  // What a job that reports success may leave, from the layout the world
  // starts with.
  std::vector<DiscLayout> expected;
  // What it may leave after a printer reset that made the robot forget a
  // command it had carried out.
  std::vector<DiscLayout> after_forgotten;
  uint32_t steps[kStepKinds] = {};
  std::vector<uint32_t> command_times;  // virtual ms each command of the job was received
  std::vector<uint32_t> call_steps;     // the kCall steps to sweep
};

// Where a dead spooler is worth trying: at each call of the first and of
// the last command's print job (open, start of document and page, write,
// end of page and document, close), and at each call of the status read
// that follows each of them (open, request, read, close); and at the first
// call of all. Every call in between meets the same dead spooler in one of
// these states, so all of them would cost much and find nothing new.
std::vector<uint32_t> DeathSteps(const std::vector<uint32_t> &calls) {
  std::vector<uint32_t> starts;  // the OpenPrinter of each command's job
  for (uint32_t i = 1; i < calls.size(); ++i) {
    if (calls[i] == DISCROBOT_SIM_OP_START_DOC) starts.push_back(i - 1);
  }
  std::vector<uint32_t> steps{0};
  if (starts.empty()) return steps;
  const auto add_from = [&](uint32_t from, uint32_t length) {
    for (uint32_t i = from; i < from + length && i < calls.size(); ++i) steps.push_back(i);
  };
  for (const uint32_t start : {starts.front(), starts.back()}) {
    add_from(start, 7);
    for (uint32_t i = start; i < calls.size(); ++i) {
      if (calls[i] == DISCROBOT_SIM_OP_SET_PRINTER_DATA) {
        add_from(i - 1, 4);
        break;
      }
    }
  }
  std::sort(steps.begin(), steps.end());
  steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
  return steps;
}

WorldSetup SetupOf(const SweepFlow &flow, uint32_t model, const ChoiceSetting &choices) {
  WorldSetup setup;
  setup.robots[0].model = model;
  setup.robots[0].choices = choices;
  setup.robots[0].kiosk = flow.kiosk;
  setup.robots[0].put_first = flow.put_first;
  return setup;
}

bool Among(const DiscLayout &layout, const std::vector<DiscLayout> &expected) {
  return std::find(expected.begin(), expected.end(), layout) != expected.end();
}

std::string ExpectedText(const std::vector<DiscLayout> &expected) {
  std::string text;
  for (const DiscLayout &layout : expected) text += "\n  or " + LayoutText(layout);
  return text;
}

const uint32_t kModels[] = {DISCROBOT_SIM_MODEL_QUILLON, DISCROBOT_SIM_MODEL_QUILLON_PRO};

const char *ModelName(uint32_t model) {
  return model == DISCROBOT_SIM_MODEL_QUILLON ? "Quillon" : "Quillon Pro";
}

// The job run clean: its steps, when its commands came, what it may leave;
// and what went wrong in it, if anything.
CleanRun RunClean(const SweepFlow &flow, uint32_t model, const ChoiceSetting &choices,
                  std::vector<std::string> &problems) {
  JobWorld world(SetupOf(flow, model, choices));
  CleanRun clean;
  if (!world.Ready()) {
    problems.push_back("the world could not be set up");
    return clean;
  }
  clean.expected = testing::ExpectedLayouts(flow.request, world.Layout(), world.ContextFor(0));
  clean.after_forgotten =
      testing::LayoutsAfterAForgottenCommand(flow.request, world.Layout(), world.ContextFor(0));
  uint32_t probes[kStepKinds] = {};
  for (int s = 0; s < kCommandTime; ++s) probes[s] = world.AddFault(0, Probe(static_cast<Steps>(s)));
  const uint32_t commands_before = discrobot_sim_command_count(world.Sim(), world.Robot(0));
  const size_t calls_before = world.Calls().size();  // those of discovery
  const HostView view = world.Run(flow.request);
  if (!view.Clean()) problems.push_back("the job run clean did not end clean: " + view.Describe());
  for (const std::string &b : world.BrokenInvariants(view)) problems.push_back("run clean: " + b);
  for (int s = 0; s < kCommandTime; ++s) clean.steps[s] = world.Seen(probes[s]);
  const uint32_t commands = discrobot_sim_command_count(world.Sim(), world.Robot(0));
  for (uint32_t i = commands_before; i < commands; ++i) {
    uint8_t frame[8];
    uint32_t at = 0;
    discrobot_sim_get_command(world.Sim(), world.Robot(0), i, frame, &at);
    clean.command_times.push_back(at);
  }
  clean.steps[kCommandTime] = static_cast<uint32_t>(clean.command_times.size());
  std::vector<uint32_t> calls = world.Calls();
  calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(calls_before));
  // The watch must count the calls as the fail rule does, or the steps
  // below would land elsewhere than named.
  if (calls.size() != clean.steps[kCall]) {
    problems.push_back("the watch counted " + std::to_string(calls.size()) + " calls, the fail rule " +
                       std::to_string(clean.steps[kCall]));
  }
  clean.call_steps = DeathSteps(calls);
  clean.steps[kCall] = static_cast<uint32_t>(clean.call_steps.size());
  if (clean.steps[kCommand] == 0) problems.push_back("the job run clean sent no command");
  if (!Among(world.Layout(), clean.expected)) {
    problems.push_back("the job run clean left " + LayoutText(world.Layout()) + "\n  where a success leaves" +
                       ExpectedText(clean.expected));
  }
  if (!problems.empty()) problems.back() += "\n" + world.Trace(TraceLines());
  return clean;
}

// A dead spooler never comes back, so the host gives up on the job after
// three minutes rather than twenty: long after the job must have shown the
// lost status, and after the host's three clears of it.
const HostPolicy kDeadSpoolerHost = [] {
  HostPolicy policy;
  policy.cancel_after_ms = 3 * 60 * 1000;
  return policy;
}();

// One run of the sweep that broke something.
struct SweepFailure {
  std::string model, fault;  // the fault empty: the run clean
  std::string text;
};

// Sweeps one flow on each model under a setting of the robot's choices,
// each fault at every stride-th step (counted from offset).
std::vector<SweepFailure> Sweep(const SweepFlow &flow, const ChoiceSetting &choices, uint32_t stride,
                                uint32_t offset) {
  const bool verbose = std::getenv("DISCROBOT_SWEEP_VERBOSE") != nullptr;
  const std::vector<SweepFault> faults = Faults();
  std::vector<SweepFailure> failures;
  for (const uint32_t model : kModels) {
    if (model == DISCROBOT_SIM_MODEL_QUILLON && flow.extended_only) continue;
    std::vector<std::string> problems;
    const CleanRun clean = RunClean(flow, model, choices, problems);
    if (!problems.empty()) {
      std::string text;
      for (const std::string &p : problems) text += "\n  " + p;
      failures.push_back({ModelName(model), "", flow.name + std::string(" on the ") + ModelName(model) + text});
      continue;
    }
    if (verbose) {
      std::printf("%s, %s: steps", flow.name, ModelName(model));
      for (uint32_t s : clean.steps) std::printf(" %u", s);
      std::printf("%s\n", ExpectedText(clean.expected).c_str());
    }
    for (size_t kind = 0; kind < faults.size(); ++kind) {
      const SweepFault &fault = faults[kind];
      if (!fault.every_model && model != DISCROBOT_SIM_MODEL_QUILLON_PRO) continue;
      const uint32_t steps = clean.steps[fault.steps];
      for (uint32_t nth = 0; nth < steps; ++nth) {
        if ((nth + kind + offset) % stride != 0) continue;
        const uint32_t step = fault.steps == kCall ? clean.call_steps[nth] : nth;
        JobWorld world(SetupOf(flow, model, choices));
        if (!world.Ready()) {
          failures.push_back({ModelName(model), fault.name, "the world could not be set up"});
          continue;
        }
        discrobot_sim_fault rule = fault.rule;
        if (fault.steps == kCommandTime) {
          rule.at_ms = clean.command_times[step] + 300;  // while the command runs
        } else {
          rule.skip = step;
        }
        const uint32_t index = world.AddFault(0, rule);
        const HostView view = world.Run(flow.request, fault.steps == kCall ? kDeadSpoolerHost : HostPolicy{});
        if (verbose) std::printf("%s at %u: %s\n", fault.name, step, view.Describe().c_str());
        std::vector<std::string> broken = world.BrokenInvariants(view);
        if (fault.steps != kCommandTime && world.Fired(index) == 0) {
          broken.push_back("the fault never struck");
        }
        if (view.Clean()) {
          // Nothing told the host that anything went wrong: the job must
          // have done all of its work.
          const DiscLayout layout = world.Layout();
          const bool forgotten = fault.rule.kind == DISCROBOT_SIM_FAULT_PRINTER_RESET &&
                                 Among(layout, clean.after_forgotten);
          if (!Among(layout, clean.expected) && !forgotten) {
            broken.push_back("reported a success that was not one: " + LayoutText(layout) +
                             "\n  where a success leaves" + ExpectedText(clean.expected));
          }
        }
        if (broken.empty()) continue;
        std::string message;
        for (const std::string &b : broken) message += "\n  " + b;
        failures.push_back({ModelName(model), fault.name,
                            flow.name + std::string(" on the ") + ModelName(model) + ": " + fault.name +
                                " at step " + std::to_string(step) +
                                (fault.steps == kCall ? " of the calls" : " of " + std::to_string(steps)) + ": " +
                                view.Describe() + message +
                                (failures.size() < 3 ? "\n" + world.Trace(TraceLines()) : std::string())});
      }
    }
  }
  return failures;
}

class FaultSweep : public ::testing::TestWithParam<int> {};

TEST_P(FaultSweep, EveryFaultAtEveryStepEndsSafely) {
  const SweepFlow flow = Flows()[static_cast<size_t>(GetParam())];
  const uint32_t stride = testing::kUnderSanitizer ? kSanitizedStride : 1;
  for (const SweepFailure &f : Sweep(flow, {}, stride, 0)) ADD_FAILURE() << f.text;
}

// The same sweep under each setting of the robot's choices: the engine
// must be right whichever way a robot goes where the protocol is silent.
class FaultSweepUnderChoices : public ::testing::TestWithParam<int> {};

TEST_P(FaultSweepUnderChoices, EveryFaultEndsSafelyUnderEverySetting) {
  const SweepFlow flow = Flows()[static_cast<size_t>(GetParam())];
  const testing::ChoiceRun run = testing::ChoiceRunFromEnvironment();
  ASSERT_TRUE(run.valid) << run.error;
  const std::vector<ChoiceSetting> settings =
      run.mode == testing::ChoiceRun::kOne ? std::vector<ChoiceSetting>{run.one} : testing::ChoiceSettings();
  uint32_t stride = run.mode == testing::ChoiceRun::kShare ? kChoiceStride : 1;
  if (testing::kUnderSanitizer) stride *= kSanitizedStride;
  for (size_t i = 0; i < settings.size(); ++i) {
    const ChoiceSetting &setting = settings[i];
    std::map<const testing::KnownLimit *, int> limited;  // runs each known limit covered
    for (const SweepFailure &f : Sweep(flow, setting, stride, static_cast<uint32_t>(i))) {
      const std::vector<std::string> places = {flow.name, f.model, f.fault.empty() ? "run clean" : f.fault};
      if (const testing::KnownLimit *limit = testing::FindKnownLimit(kSweepKnownLimits, setting, places)) {
        ++limited[limit];
        continue;
      }
      ADD_FAILURE() << "[" << testing::SettingText(setting) << "] " << f.text;
    }
    for (const auto &[limit, runs] : limited) {
      std::printf("[%s] %s: %d runs failed as known (%s)\n", testing::SettingText(setting).c_str(), flow.name, runs,
                  limit->reason);
    }
  }
}

// The check of sendings catches what it is for: a command written again
// blind after an end of document that failed although it delivered the
// job; while a command sent again after a status read is a sending of its
// own.
TEST(FaultSweepChecks, ACommandCarriedOutTwiceInOneSendingIsCaught) {
  for (const bool read_between : {false, true}) {
    SCOPED_TRACE(read_between ? "a status read between" : "written again blind");
    JobWorld world(WorldSetup{});
    ASSERT_TRUE(world.Ready());
    world.AddFault(0, Rule(DISCROBOT_SIM_FAULT_FAIL_AFTER_DELIVERY));
    discrobot_spooler_port port{};
    ASSERT_EQ(discrobot_get_spooler_port(&port), DISCROBOT_PORT_OK);
    const CommandFrame &frame = MOVE_RIGHTBIN_TO_LEFTBIN;
    const auto send = [&] {
      discrobot_printer_handle h = nullptr;
      ASSERT_TRUE(port.open_printer(port.user, world.Robot(0), &h, nullptr));
      const discrobot_doc_info_1 doc{"Quillon Command", nullptr, "RAW"};
      ASSERT_NE(port.start_doc_printer(port.user, h, 1, &doc), 0u);
      ASSERT_TRUE(port.start_page_printer(port.user, h));
      uint32_t written = 0;
      ASSERT_TRUE(port.write_printer(port.user, h, frame.data(), 8, &written));
      port.end_page_printer(port.user, h);
      port.end_doc_printer(port.user, h);
      port.close_printer(port.user, h);
    };
    send();
    world.Sleep(10000);
    if (read_between) {
      discrobot_printer_handle h = nullptr;
      ASSERT_TRUE(port.open_printer(port.user, world.Robot(0), &h, nullptr));
      const uint8_t request = 0;
      EXPECT_EQ(port.set_printer_data(port.user, h, "VELTRIX", DISCROBOT_REG_BINARY, &request, 1), 0u);
      port.close_printer(port.user, h);
    }
    send();
    world.Sleep(10000);
    ASSERT_EQ(discrobot_sim_command_count(world.Sim(), world.Robot(0)), 2u);
    const std::vector<std::string> broken = world.BrokenInvariants(std::vector<testing::HostView>{});
    const bool caught = std::any_of(broken.begin(), broken.end(), [](const std::string &b) {
      return b.find("sent once, carried out 2 times") != std::string::npos;
    });
    EXPECT_EQ(caught, !read_between) << ::testing::PrintToString(broken);
  }
}

std::string FlowName(const ::testing::TestParamInfo<int> &param) {
  return Flows()[static_cast<size_t>(param.param)].name;
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FaultSweep, ::testing::Range(0, static_cast<int>(Flows().size())),
                         FlowName);
INSTANTIATE_TEST_SUITE_P(EveryOperation, FaultSweepUnderChoices,
                         ::testing::Range(0, static_cast<int>(Flows().size())), FlowName);

}  // namespace
}  // namespace discrobot
