#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/state.h"
#include "discrobot/robot.h"
#include "discrobot/vclock.h"
#include "port/ports.h"
#include "protocol/commands.h"
#include "protocol/writer.h"
#include "registry/registry.h"
#include "testing/engine_fixture.h"

namespace discrobot {
namespace {

using testing::SimFault;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr uint32_t kRight = DISCROBOT_SIM_LOC_RIGHT_BIN;
constexpr uint32_t kLeft = DISCROBOT_SIM_LOC_LEFT_BIN;
constexpr uint32_t kRecorder = DISCROBOT_SIM_LOC_RECORDER;
constexpr uint32_t kPrinter = DISCROBOT_SIM_LOC_PRINTER;
constexpr uint32_t kReject = DISCROBOT_SIM_LOC_REJECT;

using Operation = std::function<uint32_t(const char *robot)>;

void SetKioskMode(const char *robot) {
  ASSERT_TRUE(UpdateRobot(robot, [](RobotContext &c) { c.fKioskMode = 1; }));
}

// ---- Every operation end to end, on every model ---------------------------

// A disc the flow follows: the top disc of `from` once the flow's
// preparation is done must end at `to`.
struct Follow {
  uint32_t from;
  uint32_t to;
};

struct Flow {
  const char *name;
  std::vector<uint32_t> put_first;  // locations the operator fills from the right bin
  bool kiosk;
  // The first model cannot tell a quick pick that found nothing from a
  // failed pick; its job waits for the host then. Flows that clear the
  // recorder first run on the later models.
  bool extended_only;
  bool tray_out;  // the printer tray is out when the operation is called
  Operation start;
  std::vector<Follow> discs;
  // The robot's commands and the host's tray calls, from the call on.
  std::vector<std::string> timeline;
};

const char *const kTwoFrames = "UNKNOWN (1)";
const char *const kClearError = "UNKNOWN (9)";

std::vector<Flow> Flows() {
  const std::vector<std::string> to_reject_from_recorder = {
      "open",  "MOVE_TO_RECORDER", "PICK_DROP_DISC", "close",
      "close", "MOVE_TO_REJECT",   "PICK_DROP_DISC", kTwoFrames};
  return {
      {"LoadDriveFromRightBin", {}, false, false, false,
       [](const char *r) { return Robot_LoadDrive(r, 0, 0, LOCATION_RIGHT_BIN, 0); },
       {{kRight, kRecorder}},
       {"open", "MOVE_RIGHTBIN_TO_RECORDER", "close"}},
      {"LoadDriveFromLeftBin", {}, false, false, false,
       [](const char *r) { return Robot_LoadDrive(r, 0, 0, LOCATION_LEFT_BIN, 0); },
       {{kLeft, kRecorder}},
       {"open", "MOVE_LEFTBIN_TO_RECORDER", "close"}},
      {"LoadDriveFromInputBin", {}, false, false, false,
       [](const char *r) { return Robot_LoadDrive(r, 0, 0, LOCATION_DEFAULT, 0); },
       {{kRight, kRecorder}},
       {"open", "MOVE_RIGHTBIN_TO_RECORDER", "close"}},
      {"LoadDriveFromPrinter", {kPrinter}, false, false, false,
       [](const char *r) { return Robot_LoadDrive(r, 0, 0, LOCATION_PRINTER, 0); },
       {{kPrinter, kRecorder}},
       {"MOVE_TO_PRINTER", "MOVE_PRINTER_TRAY_OUT", "PICK_DROP_DISC", kTwoFrames, "open",
        "MOVE_TO_RECORDER", "PICK_DROP_DISC", "close"}},
      {"UnLoadDriveToRightBin", {kRecorder}, false, false, false,
       [](const char *r) { return Robot_UnLoadDrive(r, 0, 0, LOCATION_RIGHT_BIN); },
       {{kRecorder, kRight}},
       {"open", "MOVE_RECORDER_TO_RIGHTBIN"}},
      {"UnLoadDriveToLeftBin", {kRecorder}, false, false, false,
       [](const char *r) { return Robot_UnLoadDrive(r, 0, 0, LOCATION_LEFT_BIN); },
       {{kRecorder, kLeft}},
       {"open", "MOVE_RECORDER_TO_LEFTBIN"}},
      {"UnLoadDriveByDefault", {kRecorder}, false, false, false,
       [](const char *r) { return Robot_UnLoadDrive(r, 0, 0, LOCATION_DEFAULT); },
       {{kRecorder, kLeft}},
       {"open", "MOVE_RECORDER_TO_LEFTBIN"}},
      {"UnLoadDriveToReject", {kRecorder}, false, false, false,
       [](const char *r) { return Robot_UnLoadDrive(r, 0, 0, LOCATION_REJECT); },
       {{kRecorder, kReject}}, to_reject_from_recorder},
      {"UnLoadDriveByDefaultInKioskMode", {kRecorder}, true, false, false,
       [](const char *r) { return Robot_UnLoadDrive(r, 0, 0, LOCATION_DEFAULT); },
       {{kRecorder, kReject}}, to_reject_from_recorder},
      {"LoadPrinterFromRightBin", {}, false, false, false,
       [](const char *r) { return Robot_LoadPrinter(r, LOCATION_RIGHT_BIN); },
       {{kRight, kPrinter}},
       {"MOVE_RIGHTBIN_TO_PRINTER"}},
      {"LoadPrinterFromLeftBin", {}, false, false, false,
       [](const char *r) { return Robot_LoadPrinter(r, LOCATION_LEFT_BIN); },
       {{kLeft, kPrinter}},
       {"MOVE_LEFTBIN_TO_PRINTER"}},
      {"LoadPrinterFromInputBin", {}, false, false, false,
       [](const char *r) { return Robot_LoadPrinter(r, LOCATION_DEFAULT); },
       {{kRight, kPrinter}},
       {"MOVE_RIGHTBIN_TO_PRINTER"}},
      // The disc still in the printer goes to the reject first.
      {"LoadPrinterOverADiscInIt", {kPrinter}, false, false, false,
       [](const char *r) { return Robot_LoadPrinter(r, LOCATION_RIGHT_BIN); },
       {{kPrinter, kReject}, {kRight, kPrinter}},
       {"close", "MOVE_PRINTER_TO_REJECT", "MOVE_RIGHTBIN_TO_PRINTER"}},
      {"LoadPrinterWithTheTrayOut", {}, false, false, true,
       [](const char *r) { return Robot_LoadPrinter(r, LOCATION_RIGHT_BIN); },
       {{kRight, kPrinter}},
       {"MOVE_PRINTER_TRAY_IN", "MOVE_RIGHTBIN_TO_PRINTER"}},
      // The drive identifiers are not checked here.
      {"LoadPrinterFromDrive", {kRecorder}, false, false, false,
       [](const char *r) { return Robot_LoadPrinterFromDrive(r, 3, 4); },
       {{kRecorder, kPrinter}},
       {"open", "MOVE_RECORDER_TO_PRINTER"}},
      {"LoadPrinterFromDriveOverADiscInIt", {kRecorder, kPrinter}, false, false, false,
       [](const char *r) { return Robot_LoadPrinterFromDrive(r, 0, 0); },
       {{kPrinter, kReject}, {kRecorder, kPrinter}},
       {"close", "MOVE_PRINTER_TO_REJECT", "open", "MOVE_RECORDER_TO_PRINTER"}},
      {"UnLoadPrinterToRightBin", {kPrinter}, false, false, false,
       [](const char *r) { return Robot_UnLoadPrinter(r, LOCATION_RIGHT_BIN); },
       {{kPrinter, kRight}},
       {"MOVE_PRINTER_TO_RIGHTBIN"}},
      {"UnLoadPrinterToLeftBin", {kPrinter}, false, false, false,
       [](const char *r) { return Robot_UnLoadPrinter(r, LOCATION_LEFT_BIN); },
       {{kPrinter, kLeft}},
       {"MOVE_PRINTER_TO_LEFTBIN"}},
      {"UnLoadPrinterByDefault", {kPrinter}, false, false, false,
       [](const char *r) { return Robot_UnLoadPrinter(r, LOCATION_DEFAULT); },
       {{kPrinter, kLeft}},
       {"MOVE_PRINTER_TO_LEFTBIN"}},
      {"UnLoadPrinterToReject", {kPrinter}, false, false, false,
       [](const char *r) { return Robot_UnLoadPrinter(r, LOCATION_REJECT); },
       {{kPrinter, kReject}},
       {"close", "MOVE_PRINTER_TO_REJECT"}},
      {"UnLoadPrinterByDefaultInKioskMode", {kPrinter}, true, false, false,
       [](const char *r) { return Robot_UnLoadPrinter(r, LOCATION_DEFAULT); },
       {{kPrinter, kReject}},
       {"close", "MOVE_PRINTER_TO_REJECT"}},
      {"MoveLeftBinToRightBin", {}, false, false, false,
       [](const char *r) { return Robot_MoveDiscBetweenLocations(r, LOCATION_LEFT_BIN, LOCATION_RIGHT_BIN); },
       {{kLeft, kRight}},
       {"MOVE_LEFTBIN_TO_RIGHTBIN"}},
      {"MoveRightBinToLeftBin", {}, false, false, false,
       [](const char *r) { return Robot_MoveDiscBetweenLocations(r, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN); },
       {{kRight, kLeft}},
       {"MOVE_RIGHTBIN_TO_LEFTBIN"}},
      {"MoveLeftBinToReject", {}, false, false, false,
       [](const char *r) { return Robot_MoveDiscBetweenLocations(r, LOCATION_LEFT_BIN, LOCATION_REJECT); },
       {{kLeft, kReject}},
       {"MOVE_TO_LEFT_IN", "PICK_DROP_DISC", kTwoFrames, "close", "MOVE_TO_REJECT",
        "PICK_DROP_DISC", kTwoFrames}},
      {"LoadDriveClearingAnEmptyRecorder", {}, false, true, false,
       [](const char *r) { return Robot_LoadDrive(r, 0, 0, LOCATION_RIGHT_BIN, 1); },
       {{kRight, kRecorder}},
       {"open", "MOVE_TO_RECORDER", "QUICK_PICK", kClearError, "open", "MOVE_RIGHTBIN_TO_RECORDER",
        "close"}},
      // The disc left in the recorder goes to the reject, the arm looks
      // again and finds nothing, then the new disc comes.
      {"LoadDriveClearingADiscLeftInTheRecorder", {kRecorder}, false, true, false,
       [](const char *r) { return Robot_LoadDrive(r, 0, 0, LOCATION_RIGHT_BIN, 1); },
       {{kRecorder, kReject}, {kRight, kRecorder}},
       {"open", "MOVE_TO_RECORDER", "QUICK_PICK", "close", "close", "MOVE_TO_REJECT", "PICK_DROP_DISC",
        kTwoFrames, "open", "MOVE_TO_RECORDER", "QUICK_PICK", kClearError, "open",
        "MOVE_RIGHTBIN_TO_RECORDER", "close"}},
      {"MoveRightBinToReject", {}, false, false, false,
       [](const char *r) { return Robot_MoveDiscBetweenLocations(r, LOCATION_RIGHT_BIN, LOCATION_REJECT); },
       {{kRight, kReject}},
       {"MOVE_TO_RIGHTBIN", "PICK_DROP_DISC", kTwoFrames, "close", "MOVE_TO_REJECT",
        "PICK_DROP_DISC", kTwoFrames}},
  };
}

const uint32_t kModels[] = {DISCROBOT_SIM_MODEL_QUILLON, DISCROBOT_SIM_MODEL_QUILLON_PLUS,
                            DISCROBOT_SIM_MODEL_QUILLON_PRO, DISCROBOT_SIM_MODEL_TESSIVAL};
const char *const kModelNames[] = {"Quillon", "QuillonPlus", "QuillonPro", "Tessival"};

class MovementFlowTest : public testing::EngineTest,
                         public ::testing::WithParamInterface<std::tuple<int, int>> {
 protected:
  static constexpr const char *kRobot = "Robot One";
};

TEST_P(MovementFlowTest, TheDiscThatWasPickedIsTheOneThatArrives) {
  const uint32_t model = kModels[std::get<0>(GetParam())];
  const Flow flow = Flows()[static_cast<size_t>(std::get<1>(GetParam()))];
  AddDiscoveredRobot(kRobot, model, [](discrobot_sim_robot_config &c) { c.left_discs = 5; });
  if (flow.kiosk) SetKioskMode(kRobot);
  for (uint32_t place : flow.put_first) {
    ASSERT_EQ(discrobot_sim_operator_move(sim_, kRobot, kRight, place, 1, nullptr), DISCROBOT_SIM_OK);
  }
  if (flow.tray_out) MovePrinterTray(kRobot, PrinterTrayLetter::kOut);
  std::vector<uint32_t> followed;
  for (const Follow &f : flow.discs) followed.push_back(DiscsAt(kRobot, f.from).back());
  const size_t before = Timeline(kRobot).size();
  TakeLog();

  EXPECT_EQ(flow.start(kRobot), RES_SUCCESS);
  ASSERT_TRUE(WaitForJobEnd(kRobot));

  std::vector<std::string> timeline = Timeline(kRobot);
  timeline.erase(timeline.begin(), timeline.begin() + static_cast<long>(before));
  EXPECT_EQ(timeline, flow.timeline);
  for (size_t i = 0; i < flow.discs.size(); ++i) {
    EXPECT_EQ(DiscLocation(kRobot, followed[i]), flow.discs[i].to) << "disc " << followed[i];
    EXPECT_EQ(DiscsAt(kRobot, flow.discs[i].to).back(), followed[i]);
  }
  ExpectDiscsConserved(kRobot);
  const RobotContext c = Context(kRobot);
  EXPECT_EQ(c.dwSystemState, SYSSTATE_IDLE);
  EXPECT_EQ(c.dwSystemError, SYSERR_NONE);
  EXPECT_EQ(c.dwQueueCount, 0);
}

std::vector<std::tuple<int, int>> FlowsOnModels() {
  std::vector<std::tuple<int, int>> runs;
  const std::vector<Flow> flows = Flows();
  for (int model = 0; model < 4; ++model) {
    for (int flow = 0; flow < static_cast<int>(flows.size()); ++flow) {
      if (kModels[model] == DISCROBOT_SIM_MODEL_QUILLON && flows[static_cast<size_t>(flow)].extended_only) {
        continue;
      }
      runs.emplace_back(model, flow);
    }
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(
    EveryModel, MovementFlowTest, ::testing::ValuesIn(FlowsOnModels()),
    [](const ::testing::TestParamInfo<std::tuple<int, int>> &param) {
      return std::string(kModelNames[std::get<0>(param.param)]) + "_" +
             Flows()[static_cast<size_t>(std::get<1>(param.param))].name;
    });

// ---- Refused requests -----------------------------------------------------

class MovementTest : public testing::EngineTest {
 protected:
  static constexpr const char *kRobot = "Robot One";
  void SetUp() override {
    EngineTest::SetUp();
    AddDiscoveredRobot(kRobot, DISCROBOT_SIM_MODEL_QUILLON_PRO,
                       [](discrobot_sim_robot_config &c) { c.left_discs = 5; });
  }

  // Nothing was queued, written or started, and the state is as it was.
  void ExpectNothingStarted(uint32_t state) {
    const RobotContext c = Context(kRobot);
    EXPECT_EQ(c.dwSystemState, state);
    EXPECT_EQ(c.dwQueueCount, 0);
    EXPECT_EQ(c.fJobRunning, 0u);
    EXPECT_EQ(core::RunningWorkers(), 0);
    EXPECT_THAT(Commands(kRobot), ElementsAre());
  }
};

// The whole log of each refusal: the entry line, then why.
TEST_F(MovementTest, RefusedRequestsAnswerTheirCodeAndChangeNothing) {
  struct Case {
    const char *what;
    uint32_t state;  // the robot's state when called
    Operation call;
    uint32_t result;
    std::vector<std::string> log;
  };
  const std::string unknown = "1|Unable to get robot context for Nobody";
  const std::vector<Case> cases = {
      {"unknown robot, LoadDrive", SYSSTATE_IDLE, [](const char *) { return Robot_LoadDrive("Nobody", 0, 0, 1, 0); },
       RES_ROBOT_NOT_IDLE, {"3|Robot_LoadDrive(Nobody, 0, 0, 1, 0)", unknown, "1|LoadDrive: Error the robot isn't Idle"}},
      {"unknown robot, UnLoadDrive", SYSSTATE_IDLE, [](const char *) { return Robot_UnLoadDrive("Nobody", 0, 0, 1); },
       RES_ROBOT_NOT_IDLE, {"3|Robot_UnLoadDrive(Nobody, 0, 0, 1)", unknown, "1|UnLoadDrive: Error the robot isn't Idle"}},
      {"unknown robot, LoadPrinter", SYSSTATE_IDLE, [](const char *) { return Robot_LoadPrinter("Nobody", 1); },
       RES_ROBOT_NOT_IDLE, {"3|Robot_LoadPrinter(Nobody, 1)", unknown, "1|LoadPrinter: Error the robot isn't Idle"}},
      {"unknown robot, LoadPrinterFromDrive", SYSSTATE_IDLE,
       [](const char *) { return Robot_LoadPrinterFromDrive("Nobody", 0, 0); }, RES_ROBOT_NOT_IDLE,
       {"3|Robot_LoadPrinterFromDrive(Nobody, 0, 0)", unknown, "1|LoadPrinterFromDrive: Error the robot isn't Idle"}},
      {"unknown robot, UnLoadPrinter", SYSSTATE_IDLE, [](const char *) { return Robot_UnLoadPrinter("Nobody", 1); },
       RES_ROBOT_NOT_IDLE, {"3|Robot_UnLoadPrinter(Nobody, 1)", unknown, "1|UnLoadPrinter: Error the robot isn't Idle"}},
      {"unknown robot, MoveDiscBetweenLocations", SYSSTATE_IDLE,
       [](const char *) { return Robot_MoveDiscBetweenLocations("Nobody", 1, 2); }, RES_ROBOT_NOT_IDLE,
       {"3|Robot_MoveDiscBetweenLocations(Nobody, 1, 2)", unknown,
        "1|MoveDiscBetweenLocations: Error the robot isn't Idle"}},
      {"null name", SYSSTATE_IDLE, [](const char *) { return Robot_LoadDrive(nullptr, 0, 0, 1, 0); },
       RES_ROBOT_NOT_IDLE,
       {"3|Robot_LoadDrive((null), 0, 0, 1, 0)", "1|Unable to get robot context for (null)",
        "1|LoadDrive: Error the robot isn't Idle"}},
      // A robot that is busy or in error, with otherwise valid requests: the
      // printer tray is not looked at either.
      {"busy, LoadDrive", SYSSTATE_BUSY, [](const char *r) { return Robot_LoadDrive(r, 0, 0, 1, 0); },
       RES_ROBOT_NOT_IDLE, {"3|Robot_LoadDrive(Robot One, 0, 0, 1, 0)", "1|LoadDrive: Error the robot isn't Idle"}},
      {"busy, UnLoadDrive", SYSSTATE_BUSY, [](const char *r) { return Robot_UnLoadDrive(r, 0, 0, 1); },
       RES_ROBOT_NOT_IDLE, {"3|Robot_UnLoadDrive(Robot One, 0, 0, 1)", "1|UnLoadDrive: Error the robot isn't Idle"}},
      {"in error, LoadPrinter", SYSSTATE_ERROR, [](const char *r) { return Robot_LoadPrinter(r, 1); },
       RES_ROBOT_NOT_IDLE, {"3|Robot_LoadPrinter(Robot One, 1)", "1|LoadPrinter: Error the robot isn't Idle"}},
      {"busy, LoadPrinterFromDrive", SYSSTATE_BUSY, [](const char *r) { return Robot_LoadPrinterFromDrive(r, 0, 0); },
       RES_ROBOT_NOT_IDLE,
       {"3|Robot_LoadPrinterFromDrive(Robot One, 0, 0)", "1|LoadPrinterFromDrive: Error the robot isn't Idle"}},
      {"in error, UnLoadPrinter", SYSSTATE_ERROR, [](const char *r) { return Robot_UnLoadPrinter(r, 1); },
       RES_ROBOT_NOT_IDLE, {"3|Robot_UnLoadPrinter(Robot One, 1)", "1|UnLoadPrinter: Error the robot isn't Idle"}},
      {"busy, MoveDiscBetweenLocations", SYSSTATE_BUSY,
       [](const char *r) { return Robot_MoveDiscBetweenLocations(r, 1, 2); }, RES_ROBOT_NOT_IDLE,
       {"3|Robot_MoveDiscBetweenLocations(Robot One, 1, 2)",
        "1|MoveDiscBetweenLocations: Error the robot isn't Idle"}},
      // Drive identifiers, checked before the location.
      {"LoadDrive, drive 1", SYSSTATE_IDLE, [](const char *r) { return Robot_LoadDrive(r, 1, 0, 1, 0); },
       RES_INVALID_DRIVE_ID, {"3|Robot_LoadDrive(Robot One, 1, 0, 1, 0)"}},
      {"LoadDrive, second drive 1", SYSSTATE_IDLE, [](const char *r) { return Robot_LoadDrive(r, 0, 1, 7, 0); },
       RES_INVALID_DRIVE_ID, {"3|Robot_LoadDrive(Robot One, 0, 1, 7, 0)"}},
      {"UnLoadDrive, drive 2", SYSSTATE_IDLE, [](const char *r) { return Robot_UnLoadDrive(r, 0, 2, 1); },
       RES_INVALID_DRIVE_ID, {"3|Robot_UnLoadDrive(Robot One, 0, 2, 1)"}},
      // Locations.
      {"LoadDrive from 7, clearing first", SYSSTATE_IDLE, [](const char *r) { return Robot_LoadDrive(r, 0, 0, 7, 1); },
       RES_INVALID_LOCATION, {"3|Robot_LoadDrive(Robot One, 0, 0, 7, 1)"}},
      {"LoadDrive from the reject", SYSSTATE_IDLE, [](const char *r) { return Robot_LoadDrive(r, 0, 0, 200, 0); },
       RES_INVALID_LOCATION, {"3|Robot_LoadDrive(Robot One, 0, 0, 200, 0)"}},
      {"UnLoadDrive to the printer", SYSSTATE_IDLE, [](const char *r) { return Robot_UnLoadDrive(r, 0, 0, 100); },
       RES_INVALID_LOCATION, {"3|Robot_UnLoadDrive(Robot One, 0, 0, 100)"}},
      {"LoadPrinter from 3", SYSSTATE_IDLE, [](const char *r) { return Robot_LoadPrinter(r, 3); },
       RES_INVALID_LOCATION, {"3|Robot_LoadPrinter(Robot One, 3)"}},
      {"LoadPrinter from the printer", SYSSTATE_IDLE, [](const char *r) { return Robot_LoadPrinter(r, 100); },
       RES_INVALID_LOCATION, {"3|Robot_LoadPrinter(Robot One, 100)"}},
      {"UnLoadPrinter to the printer", SYSSTATE_IDLE, [](const char *r) { return Robot_UnLoadPrinter(r, 100); },
       RES_INVALID_LOCATION, {"3|Robot_UnLoadPrinter(Robot One, 100)"}},
      {"Move left to left", SYSSTATE_IDLE, [](const char *r) { return Robot_MoveDiscBetweenLocations(r, 2, 2); },
       RES_INVALID_LOCATION, {"3|Robot_MoveDiscBetweenLocations(Robot One, 2, 2)"}},
      {"Move from the default", SYSSTATE_IDLE, [](const char *r) { return Robot_MoveDiscBetweenLocations(r, 0, 1); },
       RES_INVALID_LOCATION, {"3|Robot_MoveDiscBetweenLocations(Robot One, 0, 1)"}},
      {"Move to the printer", SYSSTATE_IDLE, [](const char *r) { return Robot_MoveDiscBetweenLocations(r, 1, 100); },
       RES_INVALID_LOCATION, {"3|Robot_MoveDiscBetweenLocations(Robot One, 1, 100)"}},
      {"Move from the printer", SYSSTATE_IDLE, [](const char *r) { return Robot_MoveDiscBetweenLocations(r, 100, 1); },
       RES_INVALID_LOCATION, {"3|Robot_MoveDiscBetweenLocations(Robot One, 100, 1)"}},
      {"Move from the reject", SYSSTATE_IDLE, [](const char *r) { return Robot_MoveDiscBetweenLocations(r, 200, 1); },
       RES_INVALID_LOCATION, {"3|Robot_MoveDiscBetweenLocations(Robot One, 200, 1)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(SetSystemState(kRobot, c.state));
    TakeLog();
    const uint64_t start = time_.Elapsed();
    EXPECT_EQ(c.call(kRobot), c.result);
    EXPECT_EQ(time_.Elapsed(), start);
    EXPECT_EQ(TakeLog(), c.log);
    ExpectNothingStarted(c.state);
  }
}

// A printer-loading request with a bad location still brings the printer
// tray in first; nothing is queued.
TEST_F(MovementTest, ABadLocationIsRefusedAfterTheTrayCheck) {
  ASSERT_EQ(discrobot_sim_operator_move(sim_, kRobot, kRight, kPrinter, 1, nullptr), DISCROBOT_SIM_OK);
  EXPECT_EQ(Robot_LoadPrinter(kRobot, 3), RES_INVALID_LOCATION);
  ExpectNothingStarted(SYSSTATE_IDLE);
  MovePrinterTray(kRobot, PrinterTrayLetter::kOut);
  const size_t before = Commands(kRobot).size();
  EXPECT_EQ(Robot_LoadPrinter(kRobot, 4), RES_INVALID_LOCATION);
  EXPECT_EQ(Commands(kRobot).size(), before + 1);  // the tray came in
  EXPECT_EQ(State(kRobot).printer_tray, 'D');
}

// Three attempts at a tray that will not come in, or a status that cannot
// be read: 500, nothing queued.
TEST_F(MovementTest, APrinterTrayThatIsNotReadyRefusesTheLoad) {
  struct Case {
    const char *what;
    Operation call;
    bool tray_stuck_out;  // else: the status cannot be read
    int tray_moves;
  };
  const std::vector<Case> cases = {
      {"LoadPrinter, tray stuck out", [](const char *r) { return Robot_LoadPrinter(r, 1); }, true, 3},
      {"LoadPrinterFromDrive, tray stuck out", [](const char *r) { return Robot_LoadPrinterFromDrive(r, 0, 0); },
       true, 3},
      {"LoadPrinter, no status", [](const char *r) { return Robot_LoadPrinter(r, 1); }, false, 0},
      {"LoadPrinterFromDrive, no status", [](const char *r) { return Robot_LoadPrinterFromDrive(r, 0, 0); },
       false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    discrobot_sim_clear_faults(sim_);
    if (c.tray_stuck_out) {
      MovePrinterTray(kRobot, PrinterTrayLetter::kOut);
      AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_WRITE_PRINTER, 31));
    } else {
      AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_GET_PRINTER_DATA, 31));
    }
    const size_t before = Commands(kRobot).size();
    TakeLog();
    EXPECT_EQ(c.call(kRobot), RES_GENERAL_ERROR);
    EXPECT_EQ(testing::CountOf(TakeLog(), "3|MovePrinterTray 'I'"), c.tray_moves);
    EXPECT_EQ(Commands(kRobot).size(), before);
    discrobot_sim_clear_faults(sim_);
    const RobotContext ctx = Context(kRobot);
    EXPECT_EQ(ctx.dwSystemState, SYSSTATE_IDLE);
    EXPECT_EQ(ctx.dwQueueCount, 0);
    EXPECT_EQ(core::RunningWorkers(), 0);
  }
}


// ---- Starting jobs --------------------------------------------------------

// Two host threads start a job on the same robot at the same moment. The
// first one's status read fails once, so it pauses 20 ms after its idle
// test, holding the port lock: the second passes its own idle test
// meanwhile and waits for the port lock in its tray check. Both reach the
// start of the job with an idle test passed; the first gets the job, the
// second 501.
TEST_F(MovementTest, TwoHostsStartingAtOnceGetOneJobAndOne501) {
  AddFault(kRobot, SimFault(DISCROBOT_SIM_FAULT_FAIL, DISCROBOT_SIM_OP_GET_PRINTER_DATA, 31, 1));
  std::atomic<uint32_t> first{~0u};
  std::atomic<uint32_t> second{~0u};
  // Threads started this way take part in virtual time from birth.
  auto host = [](std::atomic<uint32_t> *result, uint32_t source) {
    return [result, source] { result->store(Robot_LoadPrinter(kRobot, source)); };
  };
  ASSERT_TRUE(port::SpawnDetached(host(&first, LOCATION_RIGHT_BIN)));
  time_.Sleep(5);  // the first host is in its 20 ms pause now
  ASSERT_TRUE(port::SpawnDetached(host(&second, LOCATION_LEFT_BIN)));
  ASSERT_TRUE(SleepUntil([&] { return first.load() != ~0u && second.load() != ~0u; }));
  EXPECT_EQ(first.load(), RES_SUCCESS);
  EXPECT_EQ(second.load(), RES_ROBOT_NOT_IDLE);
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  EXPECT_THAT(Commands(kRobot), ElementsAre(OP_MOVE_RIGHTBIN_TO_PRINTER));
  const auto log = TakeLog();
  EXPECT_EQ(testing::CountOf(log, "1|LoadPrinter: Error the robot isn't Idle"), 1);
  EXPECT_EQ(testing::CountOf(log, "3|Sending Queue for robot Robot One"), 1);
}

// The same on real threads, with no pause to widen the gap. These threads
// do not take part in virtual time, so one host's whole job may be over
// before the other calls; what must never happen is two jobs on the robot
// at once. (Without the last idle test this fails within a few dozen
// rounds.)
TEST_F(MovementTest, RacingHostsNeverRunTwoJobsAtOnce) {
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> ready{0};
    uint32_t results[2] = {0, 0};
    // From the fuller bin, so neither runs out (a round may move two discs).
    const bool from_left = DiscsAt(kRobot, kLeft).size() > DiscsAt(kRobot, kRight).size();
    const uint32_t from = from_left ? LOCATION_LEFT_BIN : LOCATION_RIGHT_BIN;
    const uint32_t to = from_left ? LOCATION_RIGHT_BIN : LOCATION_LEFT_BIN;
    auto host = [&](int i) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      results[i] = Robot_MoveDiscBetweenLocations(kRobot, from, to);
    };
    const size_t before = Commands(kRobot).size();
    TakeLog();
    // While they run, this thread waits on real time: a virtual wait could
    // pass any limit before a host thread the system has not yet run even
    // begins.
    discrobot_vclock_detach(time_.Clock());
    std::thread a(host, 0);
    std::thread b(host, 1);
    a.join();
    b.join();
    discrobot_vclock_attach(time_.Clock());
    ASSERT_TRUE(WaitForNoWorker());
    size_t jobs = 0;
    for (uint32_t result : results) {
      EXPECT_TRUE(result == RES_SUCCESS || result == RES_ROBOT_NOT_IDLE) << result;
      if (result == RES_SUCCESS) ++jobs;
    }
    EXPECT_GE(jobs, 1u);
    EXPECT_EQ(Commands(kRobot).size(), before + jobs);
    // Each job ends before the next one starts.
    int running = 0;
    for (const std::string &line : TakeLog()) {
      if (line == "3|Sending Queue for robot Robot One") {
        EXPECT_EQ(++running, 1) << "two jobs at once";
      } else if (line == "3|SendingQueue: Robot One Setting system state to idle") {
        --running;
      }
    }
  }
  ExpectDiscsConserved(kRobot);
}

// A worker that cannot be created: 500 with a level-1 line, the robot idle
// with an empty queue, nothing counted, and Robot_Destroy does not wait.
TEST_F(MovementTest, AWorkerThatCannotBeCreatedLeavesTheRobotIdle) {
  if (!testing::ThreadCreationFails::Supported()) GTEST_SKIP();
  {
    testing::ThreadCreationFails no_threads;
    EXPECT_EQ(Robot_LoadDrive(kRobot, 0, 0, LOCATION_RIGHT_BIN, 1), RES_GENERAL_ERROR);
  }
  EXPECT_THAT(TakeLog(),
              ElementsAre("3|Robot_LoadDrive(Robot One, 0, 0, 1, 1)",
                          "1|StartSendingQueue: Error unable to create the worker thread for Robot One"));
  ExpectNothingStarted(SYSSTATE_IDLE);
  EXPECT_FALSE(Context(kRobot).hCancelCmdEvent->IsSet());

  // The robot takes the next job as usual.
  EXPECT_EQ(Robot_LoadDrive(kRobot, 0, 0, LOCATION_RIGHT_BIN, 0), RES_SUCCESS);
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  EXPECT_THAT(Commands(kRobot), ElementsAre(OP_MOVE_RIGHTBIN_TO_RECORDER));

  {
    testing::ThreadCreationFails no_threads;
    EXPECT_EQ(Robot_UnLoadDrive(kRobot, 0, 0, LOCATION_LEFT_BIN), RES_GENERAL_ERROR);
  }
  const uint64_t start = time_.Elapsed();
  EXPECT_EQ(Robot_Destroy(), RES_SUCCESS);
  EXPECT_EQ(time_.Elapsed(), start);
}

// A job left behind by a stopped worker is not run with the next one.
TEST_F(MovementTest, ANewJobStartsOnAnEmptyQueue) {
  ASSERT_TRUE(QueueCmd(kRobot, MOVE_RIGHTBIN_TO_RECORDER.data(), 0));
  EXPECT_EQ(Robot_MoveDiscBetweenLocations(kRobot, LOCATION_LEFT_BIN, LOCATION_RIGHT_BIN), RES_SUCCESS);
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  EXPECT_THAT(Commands(kRobot), ElementsAre(OP_MOVE_LEFTBIN_TO_RIGHTBIN));
}

// The queued job of each operation, as the worker finds it: frames and the
// pseudo-commands left for the input bin, with fAutoInput following the
// last entry.
TEST_F(MovementTest, EachOperationQueuesItsJob) {
  struct Case {
    const char *what;
    Operation call;
    std::vector<std::string> queue;
    uint32_t auto_input;
  };
  const std::vector<Case> cases = {
      {"LoadDrive from the input bin", [](const char *r) { return Robot_LoadDrive(r, 0, 0, 0, 0); },
       {"INTOREC"}, 1},
      {"LoadDrive from the printer, clearing first", [](const char *r) { return Robot_LoadDrive(r, 0, 0, 100, 1); },
       {"MOVE_TO_RECORDER", "QUICK_PICK", "MOVE_TO_PRINTER", "PICK_DROP_DISC", "MOVE_TO_RECORDER",
        "PICK_DROP_DISC"},
       0},
      {"LoadDrive from the input bin, clearing first", [](const char *r) { return Robot_LoadDrive(r, 0, 0, 0, 1); },
       {"MOVE_TO_RECORDER", "QUICK_PICK", "INTOREC"}, 1},
      {"LoadDrive, clear flag 2 is no clear", [](const char *r) { return Robot_LoadDrive(r, 0, 0, 2, 2); },
       {"MOVE_LEFTBIN_TO_RECORDER"}, 0},
      {"LoadPrinter from the input bin", [](const char *r) { return Robot_LoadPrinter(r, 0); }, {"INTOPTR"}, 1},
      {"UnLoadDrive to the reject", [](const char *r) { return Robot_UnLoadDrive(r, 0, 0, 200); },
       {"MOVE_TO_RECORDER", "PICK_DROP_DISC", "MOVE_TO_REJECT", "PICK_DROP_DISC"}, 0},
  };
  if (!testing::ThreadCreationFails::Supported()) GTEST_SKIP();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(
        UpdateRobot(kRobot, [](RobotContext &ctx) { std::memset(ctx.Queue, 0, sizeof ctx.Queue); }));
    // With no worker to run it, the job is dropped at once; an emptied
    // queue keeps its slots, so what was queued can still be read.
    {
      testing::ThreadCreationFails no_threads;
      EXPECT_EQ(c.call(kRobot), RES_GENERAL_ERROR);
    }
    const RobotContext after = Context(kRobot);
    std::vector<std::string> queued;
    for (int i = 0; i < kQueueSlots && after.Queue[i][0] != 0; ++i) {
      const uint8_t *slot = after.Queue[i];
      queued.push_back(slot[0] == 0x1B ? std::string(CommandNameOf(slot[2]).data())
                                       : std::string(reinterpret_cast<const char *>(slot), 7));
    }
    EXPECT_EQ(queued, c.queue);
    EXPECT_EQ(after.fAutoInput, c.auto_input);
  }
}
}  // namespace
}  // namespace discrobot
