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
// DISCROBOT_SWEEP_VERBOSE=1 prints every run's outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "protocol/commands.h"
#include "testing/job_world.h"

namespace discrobot {
namespace {

using testing::DiscLayout;
using testing::HostPolicy;
using testing::HostView;
using testing::JobWorld;
using testing::LayoutText;
using testing::WorldSetup;

constexpr uint32_t kRecorder = DISCROBOT_SIM_LOC_RECORDER;
constexpr uint32_t kPrinter = DISCROBOT_SIM_LOC_PRINTER;

using Request = testing::MoveRequest;

// Under the sanitizers, which find races and memory errors rather than
// wrong outcomes, the sweep takes every eighth step of each fault (each
// fault from another offset), to keep those runs within seconds.
constexpr uint32_t kSanitizedStride = 8;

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

WorldSetup SetupOf(const SweepFlow &flow, uint32_t model) {
  WorldSetup setup;
  setup.robots[0].model = model;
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

// The job run clean: its steps, when its commands came, what it may leave.
CleanRun RunClean(const SweepFlow &flow, uint32_t model) {
  JobWorld world(SetupOf(flow, model));
  EXPECT_TRUE(world.Ready());
  CleanRun clean;
  clean.expected = testing::ExpectedLayouts(flow.request, world.Layout(), world.ContextFor(0));
  clean.after_forgotten =
      testing::LayoutsAfterAForgottenCommand(flow.request, world.Layout(), world.ContextFor(0));
  uint32_t probes[kStepKinds] = {};
  for (int s = 0; s < kCommandTime; ++s) probes[s] = world.AddFault(0, Probe(static_cast<Steps>(s)));
  const uint32_t commands_before = discrobot_sim_command_count(world.Sim(), world.Robot(0));
  const size_t calls_before = world.Calls().size();  // those of discovery
  const HostView view = world.Run(flow.request);
  EXPECT_TRUE(view.Clean()) << view.Describe() << "\n" << world.Trace();
  EXPECT_EQ(world.BrokenInvariants(view), std::vector<std::string>{});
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
  EXPECT_EQ(calls.size(), clean.steps[kCall]);
  clean.call_steps = DeathSteps(calls);
  clean.steps[kCall] = static_cast<uint32_t>(clean.call_steps.size());
  EXPECT_TRUE(Among(world.Layout(), clean.expected)) << LayoutText(world.Layout()) << "\n" << world.Trace();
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

class FaultSweep : public ::testing::TestWithParam<int> {};

TEST_P(FaultSweep, EveryFaultAtEveryStepEndsSafely) {
  const SweepFlow flow = Flows()[static_cast<size_t>(GetParam())];
  const bool verbose = std::getenv("DISCROBOT_SWEEP_VERBOSE") != nullptr;
  const std::vector<SweepFault> faults = Faults();
  int failures = 0;
  for (const uint32_t model : kModels) {
    if (model == DISCROBOT_SIM_MODEL_QUILLON && flow.extended_only) continue;
    const CleanRun clean = RunClean(flow, model);
    ASSERT_GT(clean.steps[kCommand], 0u) << ModelName(model);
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
        if ((nth + kind) % kSanitizedStride != 0 && testing::kUnderSanitizer) continue;
        const uint32_t step = fault.steps == kCall ? clean.call_steps[nth] : nth;
        JobWorld world(SetupOf(flow, model));
        ASSERT_TRUE(world.Ready());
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
        if (!broken.empty()) {
          std::string message;
          for (const std::string &b : broken) message += "\n  " + b;
          ADD_FAILURE() << flow.name << " on the " << ModelName(model) << ": " << fault.name << " at step "
                        << step << (fault.steps == kCall ? " of the calls" : " of " + std::to_string(steps))
                        << ": " << view.Describe() << message
                        << (++failures <= 3 ? "\n" + world.Trace(120) : std::string());
        }
      }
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

INSTANTIATE_TEST_SUITE_P(EveryOperation, FaultSweep,
                         ::testing::Range(0, static_cast<int>(Flows().size())),
                         [](const ::testing::TestParamInfo<int> &param) {
                           return std::string(Flows()[static_cast<size_t>(param.param)].name);
                         });

}  // namespace
}  // namespace discrobot
