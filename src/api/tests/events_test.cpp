// The events a host is told of: their order and fields for whole jobs on the
// simulator, a callback that calls back into the library, and the port's
// installation rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "discrobot/port.h"
#include "discrobot/robot.h"
#include "protocol/commands.h"
#include "testing/engine_fixture.h"

// A namespace of its own: the unity build puts the tests of a module into
// one translation unit.
namespace discrobot::events_tests {
namespace {

using discrobot::testing::SimFault;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Robot calls make the library tell events to a Recorder through the installed port, and the tests
// turn each recorded event into a short line of text and compare whole lists of lines. Events can
// come from a job's worker as well as from the calling thread, so the Recorder guards its list
// with a mutex. A test takes the list once the job has ended or Robot_Destroy has returned. The
// order of setup matters: the port has to be in force before the library is initialised and can be
// removed only after it is destroyed. Status changes and polls are kept out of the compared lists
// and get checks of their own.
constexpr const char *kRobot = "Robot One";

// A kind without a word here still gives a distinct text, "kind" and its number, so an event
// nobody expected shows up in a failed comparison instead of vanishing. Status polls are such a
// kind: Sequence drops them before they reach the compared lines.
std::string KindWord(uint32_t kind) {
  switch (kind) {
    case DISCROBOT_EVENT_OPERATION_STARTED: return "operation";
    case DISCROBOT_EVENT_OPERATION_REFUSED: return "refused";
    case DISCROBOT_EVENT_JOB_STARTED: return "job started";
    case DISCROBOT_EVENT_JOB_ENDED: return "job ended";
    case DISCROBOT_EVENT_COMMAND_SENT: return "sent";
    case DISCROBOT_EVENT_COMMAND_FINISHED: return "finished";
    case DISCROBOT_EVENT_COMMAND_REPEATED: return "repeated";
    case DISCROBOT_EVENT_STATUS_CHANGED: return "status";
    case DISCROBOT_EVENT_MISPICK_RETRIED: return "mispick retried";
    case DISCROBOT_EVENT_KIOSK_BIN_SWITCHED: return "kiosk bin switched";
    case DISCROBOT_EVENT_BINS_EMPTY: return "bins empty";
    case DISCROBOT_EVENT_CARRIAGE_STALL_RESET: return "carriage stall reset";
    case DISCROBOT_EVENT_PRINTER_RESET_REBUILT: return "printer reset rebuilt";
    case DISCROBOT_EVENT_QUICK_PICK: return "quick pick";
    case DISCROBOT_EVENT_COVER_OPENED: return "cover opened";
    case DISCROBOT_EVENT_COVER_CLOSED: return "cover closed";
    case DISCROBOT_EVENT_ERROR_CLEARED: return "error cleared";
    default: return "kind " + std::to_string(kind);
  }
}

// One event in a line: its kind and the fields that kind carries.
std::string Describe(const discrobot_event &e) {
  std::string line = KindWord(e.kind);
  const auto op = [&] {
    // The name is looked up by the low 8 bits of the opcode, while the fallback below prints the
    // whole value. Building the string from data() relies on the name ending in a NUL.
    const std::string name = CommandNameOf(static_cast<uint8_t>(e.opcode)).data();
    // rfind with position 0 is a prefix test. An opcode whose name starts with UNKNOWN is written
    // as its number, which is how lines such as "sent opcode 9" in the expected lists come about.
    return name.rfind("UNKNOWN", 0) == 0 ? "opcode " + std::to_string(e.opcode) : name;
  };
  switch (e.kind) {
    case DISCROBOT_EVENT_OPERATION_STARTED:
      line += " " + std::string(e.text);
      break;
    case DISCROBOT_EVENT_OPERATION_REFUSED:
      line += " " + std::string(e.text) + " " + std::to_string(e.detail);
      break;
    case DISCROBOT_EVENT_JOB_ENDED:
      line += " how " + std::to_string(e.detail) + " state " + std::to_string(e.state) + " error " +
              std::to_string(e.error);
      break;
    case DISCROBOT_EVENT_COMMAND_SENT:
    case DISCROBOT_EVENT_COMMAND_FINISHED:
      line += " " + op();
      // Commands of the job's own list carry their index, as in "sent QUICK_PICK @2". The ones
      // sent in between to recover, such as opcode 9 after a mispick, carry DISCROBOT_EVENT_NONE
      // and get no "@" part.
      if (e.index != DISCROBOT_EVENT_NONE) line += " @" + std::to_string(e.index);
      break;
    case DISCROBOT_EVENT_COMMAND_REPEATED:
      line += " " + op() + " @" + std::to_string(e.index) + " why " + std::to_string(e.detail);
      break;
    case DISCROBOT_EVENT_MISPICK_RETRIED:
      line += " " + op();
      break;
    case DISCROBOT_EVENT_KIOSK_BIN_SWITCHED:
    case DISCROBOT_EVENT_CARRIAGE_STALL_RESET:
      line += " " + std::to_string(e.detail);
      break;
    case DISCROBOT_EVENT_PRINTER_RESET_REBUILT:
      line += " " + op() + " look " + std::to_string(e.detail);
      break;
    case DISCROBOT_EVENT_QUICK_PICK:
      line += " " + std::to_string(e.detail);
      // The opcode is optional for this kind: the printer reset case expects a bare "quick pick
      // 1".
      if (e.opcode != DISCROBOT_EVENT_NONE) line += " " + op();
      break;
    case DISCROBOT_EVENT_BINS_EMPTY:
      line += " error " + std::to_string(e.error);
      break;
    case DISCROBOT_EVENT_COVER_OPENED:
    case DISCROBOT_EVENT_COVER_CLOSED:
      // A zero state is written as the character '0', since a NUL inside the string would make it
      // differ from any literal it is compared with.
      line += std::string(" robot ") + (e.robot_state ? e.robot_state : '0');
      break;
    // For the remaining kinds, such as "job started" and "error cleared", the word alone is the
    // whole line.
    default:
      break;
  }
  return line;
}

// Records every event; with queries on, the callback also reads the
// robot's status and information from inside, as a host may.
class Recorder {
 public:
  // Static because the port takes a plain function pointer; the Recorder comes back through the
  // user pointer that Port sets. The event is copied into the list, so the record does not depend
  // on the library's pointer after the callback returns.
  static void Event(void *user, const discrobot_event *event) {
    auto *self = static_cast<Recorder *>(user);
    {
      // This lock ends with its block, before the queries below. std::mutex is not recursive, so
      // if a query told another event on this thread while the lock was held, the callback would
      // block on itself.
      std::lock_guard hold(self->mutex_);
      self->events_.push_back(*event);
    }
    // An event with an empty robot name has no robot to ask about, so it is recorded without
    // queries.
    if (self->query_ && event->robot[0] != '\0') {
      RobotStatusRecord status{};
      RobotInfoRecord info{};
      DriverFileRecord driver{};
      const uint32_t a = Robot_GetRobotStatus(event->robot, &status);
      const uint32_t b = Robot_GetRobotInfo(event->robot, &info, &driver);
      std::lock_guard hold(self->mutex_);
      // Counts events for which both queries succeeded, not single calls: a status read that works
      // and an information read that fails add nothing.
      if (a == RES_SUCCESS && b == RES_SUCCESS) ++self->queries_;
    }
  }
  // The port carries this object's address, so the Recorder must stay in place and outlive the
  // time the port is installed.
  discrobot_events_port Port() {
    discrobot_events_port port{};
    port.version = DISCROBOT_EVENTS_PORT_VERSION;
    port.user = this;
    port.event = Event;
    return port;
  }
  // The flag is not under the mutex, so change it only while no events are being told: before a
  // job starts or after it has ended.
  void Query(bool on) { query_ = on; }
  // Hands over the list and leaves an empty one, so an event is returned once. Tests also call it
  // just to discard what setup and discovery have told.
  std::vector<discrobot_event> Take() {
    std::lock_guard hold(mutex_);
    return std::exchange(events_, {});
  }
  int queries() {
    std::lock_guard hold(mutex_);
    return queries_;
  }

 private:
  std::mutex mutex_;
  std::vector<discrobot_event> events_;
  bool query_ = false;
  int queries_ = 0;
};

// The events port is installed before the fixture initialises the library
// and removed after it has destroyed it.
struct EventsInstalled {
  explicit EventsInstalled(Recorder &recorder) {
    const discrobot_events_port port = recorder.Port();
    // A constructor cannot use ASSERT_ macros, which return from the function, and without the
    // port the tests would have nothing to look at, so a refusal ends the process.
    if (discrobot_set_events_port(&port) != DISCROBOT_PORT_OK) std::abort();
  }
  ~EventsInstalled() { discrobot_set_events_port(nullptr); }
};

// Members of the derived class are built before GoogleTest calls SetUp and destroyed after
// TearDown, which puts the port's installation around whatever the base fixture does in those two
// steps.
class EventsTest : public discrobot::testing::EngineTest {
 protected:
  EventsTest() : installed_(recorder_) {}

  // The robot's events, status changes and polls left out (they are
  // checked on their own).
  static std::vector<std::string> Sequence(const std::vector<discrobot_event> &events) {
    std::vector<std::string> lines;
    for (const discrobot_event &e : events) {
      if (e.kind == DISCROBOT_EVENT_STATUS_CHANGED || e.kind == DISCROBOT_EVENT_STATUS_POLLED) continue;
      lines.push_back(Describe(e));
    }
    return lines;
  }
  // Empties the whole recorder, not just this robot's share: events of other robots taken here are
  // dropped and cannot be asked for later.
  std::vector<discrobot_event> EventsOf(const char *robot) {
    std::vector<discrobot_event> mine;
    for (const discrobot_event &e : recorder_.Take()) {
      if (std::strcmp(e.robot, robot) == 0) mine.push_back(e);
    }
    return mine;
  }
  void PutIn(const char *robot, uint32_t from, uint32_t to) {
    uint32_t moved = 0;
    ASSERT_EQ(discrobot_sim_operator_move(sim_, robot, from, to, 1, &moved), DISCROBOT_SIM_OK);
    ASSERT_EQ(moved, 1u);
  }

  // Must stay declared before installed_. Members are destroyed in reverse order, so the port is
  // removed while the Recorder it points to still exists.
  Recorder recorder_;
  EventsInstalled installed_;
};

// Every record is whole: its size, version and robot, a tick that never
// goes back, and status changes only when something changed.
void ExpectWellFormed(const std::vector<discrobot_event> &events, const char *robot) {
  // Points into the caller's vector, which is not changed during the loop. It survives the other
  // kinds in between, so a status change is compared with the previous status change and not with
  // the previous event. The first one has nothing to be compared with and is accepted.
  const discrobot_event *last_status = nullptr;
  uint32_t last_tick = 0;
  for (const discrobot_event &e : events) {
    EXPECT_EQ(e.size, sizeof(discrobot_event));
    EXPECT_EQ(e.version, DISCROBOT_EVENT_VERSION);
    EXPECT_STREQ(e.robot, robot) << Describe(e);
    // Equal ticks are allowed, since several events may be told within the same millisecond.
    EXPECT_GE(e.tick_ms, last_tick) << Describe(e);
    last_tick = e.tick_ms;
    if (e.kind != DISCROBOT_EVENT_STATUS_CHANGED) continue;
    if (last_status != nullptr) {
      const bool same = last_status->state == e.state && last_status->error == e.error &&
                        last_status->flags == e.flags && last_status->robot_state == e.robot_state &&
                        last_status->printer_tray == e.printer_tray &&
                        last_status->recorder_tray == e.recorder_tray;
      EXPECT_FALSE(same) << "a status change that changed nothing at tick " << e.tick_ms;
    }
    last_status = &e;
  }
}

// While the cover is open the robot is told in error with the cover's
// error and its 'C'; once closed, the error is gone again.
void ExpectCoverStatus(const std::vector<discrobot_event> &events) {
  std::vector<std::string> changes;
  for (const discrobot_event &e : events) {
    if (e.kind != DISCROBOT_EVENT_STATUS_CHANGED) continue;
    // Gives lines of the form robot state, system state, error: a robot state 'I' with state 0 and
    // error 0 becomes "I 0/0".
    changes.push_back(std::string(1, e.robot_state ? e.robot_state : '0') + " " +
                      std::to_string(e.state) + "/" + std::to_string(e.error));
  }
  // Contains asks for the line at any place, so other changes before and after it are fine; only
  // the last change is pinned down exactly.
  EXPECT_THAT(changes, ::testing::Contains("C 1/" + std::to_string(SYSERR_COVER_OPEN)));
  // back() on an empty vector is undefined, so the check stops here when no change was told.
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back(), "I 0/0");
}

// The cases share one simulator, each with a robot of its own, so the names must differ. The calls
// inside prepare and run have to use the same name as the robot field, because the events are
// picked out by it.
struct JobCase {
  const char *robot;
  std::function<void(discrobot_sim_robot_config &)> config;
  // Makes the robot ready; its events are not looked at.
  std::function<void()> prepare;
  // Starts the job and does whatever the case does to it; the job has
  // ended when it returns or, if it does not wait, once the worker is gone.
  std::function<void()> run;
  std::vector<std::string> expected;
};

// Return values of the robot calls inside the table are not checked. A job that fails to start
// shows as missing or different lines against the expected list instead.
TEST_F(EventsTest, EachJobTellsItsEventsInOrder) {
  const auto plain = [](discrobot_sim_robot_config &) {};
  const std::vector<JobCase> cases = {
      {"plain move", plain, [] {},
       [] { Robot_MoveDiscBetweenLocations("plain move", LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN); },
       {"operation MoveDiscBetweenLocations",
        "job started",
        "sent MOVE_RIGHTBIN_TO_LEFTBIN @0",
        "finished MOVE_RIGHTBIN_TO_LEFTBIN @0",
        "job ended how 1 state 0 error 0"}},
      {"mispick", plain,
       [&] {
         // The drive needs a disc before it can be unloaded. The fault is added once that load has
         // ended, so it hits the unload and not the preparation. The expected list then has the
         // same command sent twice at @0 but finished once.
         Robot_LoadDrive("mispick", 0, 0, LOCATION_RIGHT_BIN, 0);
         WaitForJobEnd("mispick");
         AddFault("mispick", SimFault(DISCROBOT_SIM_FAULT_NOT_PICKED, 0, 0, 1));
       },
       [] { Robot_UnLoadDrive("mispick", 0, 0, LOCATION_LEFT_BIN); }, {"operation UnLoadDrive",
        "job started",
        "sent MOVE_RECORDER_TO_LEFTBIN @0",
        "mispick retried MOVE_RECORDER_TO_LEFTBIN",
        "sent opcode 9",
        "error cleared",
        "sent MOVE_RECORDER_TO_LEFTBIN @0",
        "finished MOVE_RECORDER_TO_LEFTBIN @0",
        "job ended how 1 state 0 error 0"}},
      {"kiosk", [](discrobot_sim_robot_config &c) { c.right_discs = 0; c.left_discs = 3; },
       [] { Robot_SetRobotOptions("kiosk", OPTION_KIOSK_MODE); },
       [] { Robot_LoadDrive("kiosk", 0, 0, LOCATION_DEFAULT, 0); }, {"operation LoadDrive",
        "job started",
        "sent MOVE_RIGHTBIN_TO_RECORDER @0",
        "kiosk bin switched 2",
        "sent opcode 9",
        "error cleared",
        "sent MOVE_LEFTBIN_TO_RECORDER @0",
        "finished MOVE_LEFTBIN_TO_RECORDER @0",
        "job ended how 1 state 0 error 0"}},
      {"printer reset", plain,
       [&] {
         discrobot_sim_fault reset = SimFault(DISCROBOT_SIM_FAULT_PRINTER_RESET, 0, 0, 1);
         // Ties the fault to this one command. The expected list shows the recovery going on
         // behind the failed @0 instead of reusing it: two new commands at @1 and @2, then the
         // original move again at @3.
         reset.command = OP_MOVE_RIGHTBIN_TO_RECORDER;
         AddFault("printer reset", reset);
       },
       [] { Robot_LoadDrive("printer reset", 0, 0, LOCATION_RIGHT_BIN, 0); }, {"operation LoadDrive",
        "job started",
        "sent MOVE_RIGHTBIN_TO_RECORDER @0",
        "printer reset rebuilt MOVE_RIGHTBIN_TO_RECORDER look 1",
        "sent MOVE_TO_RECORDER @1",
        "finished MOVE_TO_RECORDER @1",
        "sent QUICK_PICK @2",
        "finished QUICK_PICK @2",
        "quick pick 1",
        "sent opcode 9",
        "error cleared",
        "sent MOVE_RIGHTBIN_TO_RECORDER @3",
        "finished MOVE_RIGHTBIN_TO_RECORDER @3",
        "job ended how 1 state 0 error 0"}},
      {"cover", plain, [] {},
       [&] {
         discrobot_sim_fault cover{};
         cover.kind = DISCROBOT_SIM_FAULT_COVER_OPEN;
         // The time is absolute on the simulator's clock, so the elapsed time is added: with the
         // clock at 2000 ms the cover opens at 5000. It is worked out here, right before the move
         // starts, so the opening falls while the disc is under way, between the "sent" and
         // "finished" lines.
         cover.at_ms = static_cast<uint32_t>(discrobot_sim_elapsed(sim_) + 3000);
         cover.duration_ms = 5000;
         AddFault("cover", cover);
         Robot_MoveDiscBetweenLocations("cover", LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN);
       },
       {"operation MoveDiscBetweenLocations",
        "job started",
        "sent MOVE_RIGHTBIN_TO_LEFTBIN @0",
        "cover opened robot C",
        "cover closed robot B",
        "finished MOVE_RIGHTBIN_TO_LEFTBIN @0",
        "job ended how 1 state 0 error 0"}},
      {"cancel", plain, [] {},
       [] {
         // The cancel follows at once, with no wait, so it meets the job during its first command.
         // That command gets no "finished" line, and the job ends with how 2 where a job that ran
         // through has how 1.
         Robot_LoadDrive("cancel", 0, 0, LOCATION_RIGHT_BIN, 0);
         Robot_SystemAction("cancel", SYSACTION_CANCEL_JOB);
       },
       {"operation LoadDrive",
        "job started",
        "sent MOVE_RIGHTBIN_TO_RECORDER @0",
        "operation SystemAction",
        "job ended how 2 state 0 error 0"}},
      {"stall", plain,
       [&] { AddFault("stall", SimFault(DISCROBOT_SIM_FAULT_CARRIAGE_STALL, 0, 0, 1)); },
       [] { Robot_MoveDiscBetweenLocations("stall", LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN); },
       {"operation MoveDiscBetweenLocations",
        "job started",
        "sent MOVE_RIGHTBIN_TO_LEFTBIN @0",
        "carriage stall reset 1",
        "sent opcode 5",
        "repeated MOVE_RIGHTBIN_TO_LEFTBIN @0 why 1",
        "sent MOVE_RIGHTBIN_TO_LEFTBIN @0",
        "finished MOVE_RIGHTBIN_TO_LEFTBIN @0",
        "job ended how 1 state 0 error 0"}},
      {"busy", plain, [] {},
       [] {
         // The second call comes while the first job still runs. It is told as an operation first
         // and then as refused, and the lines after it show that the running job goes on to its
         // normal end.
         Robot_MoveDiscBetweenLocations("busy", LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN);
         Robot_LoadDrive("busy", 0, 0, LOCATION_RIGHT_BIN, 0);
       },
       {"operation MoveDiscBetweenLocations",
        "job started",
        "sent MOVE_RIGHTBIN_TO_LEFTBIN @0",
        "operation LoadDrive",
        "refused LoadDrive 501",
        "finished MOVE_RIGHTBIN_TO_LEFTBIN @0",
        "job ended how 1 state 0 error 0"}},
  };
  for (const JobCase &c : cases) {
    SCOPED_TRACE(c.robot);
    AddDiscoveredRobot(c.robot, DISCROBOT_SIM_MODEL_QUILLON_PRO, c.config);
    c.prepare();
    // This wait also has to succeed for a robot that has no job, as most cases prepare nothing.
    ASSERT_TRUE(WaitForJobEnd(c.robot));
    // Discards what discovery and the preparation told, so the list taken after run starts with
    // the case's own operation.
    EventsOf(c.robot);
    c.run();
    ASSERT_TRUE(WaitForJobEnd(c.robot));
    const auto events = EventsOf(c.robot);
    ExpectWellFormed(events, c.robot);
    EXPECT_THAT(Sequence(events), ElementsAreArray(c.expected));
    // The conversion to std::string makes this compare the text; two const char pointers would
    // compare addresses.
    if (c.robot == std::string("cover")) ExpectCoverStatus(events);
  }
}

// Robot_Destroy stops a running job: its end is told before Destroy returns,
// and nothing after.
TEST_F(EventsTest, AJobKilledByDestroyTellsItsEndBeforeDestroyReturns) {
  AddDiscoveredRobot(kRobot);
  recorder_.Take();
  ASSERT_EQ(Robot_LoadDrive(kRobot, 0, 0, LOCATION_RIGHT_BIN, 0), RES_SUCCESS);
  // Called without waiting for the job, so it is still at its first command: the expected list has
  // no "finished" line, and how 3 sets this end apart from a normal one (1) and a cancelled one
  // (2).
  Robot_Destroy();
  const auto events = EventsOf(kRobot);
  ExpectWellFormed(events, kRobot);
  EXPECT_THAT(Sequence(events), ElementsAre("operation LoadDrive", "job started",
                                            "sent MOVE_RIGHTBIN_TO_RECORDER @0",
                                            "job ended how 3 state 1 error 0"));
  // The port is still installed here, so anything told late, by a worker that outlived
  // Robot_Destroy for example, would be recorded during this time and fail the next check.
  time_.Sleep(10000);
  EXPECT_TRUE(recorder_.Take().empty());
}

// A job's worker tells each status read of its poll, and only those: none
// before the job starts or after it ends, and a host's own query tells none.
TEST_F(EventsTest, PollsAreToldOnlyFromAJobsWorker) {
  AddDiscoveredRobot(kRobot);
  recorder_.Take();
  ASSERT_EQ(Robot_LoadDrive(kRobot, 0, 0, LOCATION_RIGHT_BIN, 0), RES_SUCCESS);
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  RobotStatusRecord status{};
  // Made after the job has ended but before the events are taken, so a poll told by this query
  // would be in the list and be caught as one outside the job.
  ASSERT_EQ(Robot_GetRobotStatus(kRobot, &status), RES_SUCCESS);
  const auto events = EventsOf(kRobot);
  ExpectWellFormed(events, kRobot);
  int polls = 0;
  bool in_job = false;
  for (const discrobot_event &e : events) {
    if (e.kind == DISCROBOT_EVENT_JOB_STARTED) in_job = true;
    if (e.kind == DISCROBOT_EVENT_JOB_ENDED) in_job = false;
    if (e.kind != DISCROBOT_EVENT_STATUS_POLLED) continue;
    ++polls;
    EXPECT_TRUE(in_job) << "a poll told outside the job at tick " << e.tick_ms;
  }
  // Without this, a run that told no polls at all would pass the loop above without checking
  // anything.
  EXPECT_GT(polls, 0);
}

// A callback may call the library's queries from inside: no lock is held.
TEST_F(EventsTest, ACallbackMayQueryTheRobot) {
  AddDiscoveredRobot(kRobot);
  recorder_.Query(true);
  ASSERT_EQ(Robot_LoadDrive(kRobot, 0, 0, LOCATION_RIGHT_BIN, 0), RES_SUCCESS);
  ASSERT_TRUE(WaitForJobEnd(kRobot));
  RobotStatusRecord status{};
  // Asked from outside once the job is over, to see that the robot still answers after the calls
  // made from inside the callback.
  EXPECT_EQ(Robot_GetRobotStatus(kRobot, &status), RES_SUCCESS);
  recorder_.Query(false);
  const auto events = recorder_.Take();
  EXPECT_FALSE(events.empty());
  // Shows that the queries worked throughout the job and not just for an event or two.
  EXPECT_GT(recorder_.queries(), 10);
}

// The events port follows the other ports' rules; its default has no
// callback, and a port must bring one.
TEST(EventsPortTest, InstallationRules) {
  discrobot_events_port in_force{};
  ASSERT_EQ(discrobot_get_events_port(&in_force), DISCROBOT_PORT_OK);
  EXPECT_EQ(in_force.version, DISCROBOT_EVENTS_PORT_VERSION);
  EXPECT_EQ(in_force.event, nullptr);
  EXPECT_EQ(discrobot_get_events_port(nullptr), DISCROBOT_PORT_INVALID);

  Recorder recorder;
  const discrobot_events_port mine = recorder.Port();
  // One version below the accepted one and the one right above it. Each try starts from a fresh
  // copy of the good port, so the version is the one thing wrong with it.
  for (const uint32_t version : {0u, DISCROBOT_EVENTS_PORT_VERSION + 1}) {
    discrobot_events_port wrong = mine;
    wrong.version = version;
    EXPECT_EQ(discrobot_set_events_port(&wrong), DISCROBOT_PORT_INVALID) << version;
  }
  discrobot_events_port no_callback = mine;
  no_callback.event = nullptr;
  EXPECT_EQ(discrobot_set_events_port(&no_callback), DISCROBOT_PORT_INVALID);
  discrobot_get_events_port(&in_force);
  EXPECT_EQ(in_force.event, nullptr) << "a refused port changed the one in force";

  ASSERT_EQ(discrobot_set_events_port(&mine), DISCROBOT_PORT_OK);
  discrobot_get_events_port(&in_force);
  EXPECT_EQ(in_force.user, &recorder);
  Robot_Initialize(nullptr, 0);
  // While the library is initialised even a return to the default is refused. This is the rule
  // that makes EventsInstalled enclose the fixture's whole use of the library.
  EXPECT_EQ(discrobot_set_events_port(nullptr), DISCROBOT_PORT_BUSY);
  Robot_Destroy();
  // Null puts the default back. It has to happen before the test returns, because the installed
  // port points to the local recorder.
  EXPECT_EQ(discrobot_set_events_port(nullptr), DISCROBOT_PORT_OK);
  discrobot_get_events_port(&in_force);
  EXPECT_EQ(in_force.event, nullptr);
  EXPECT_EQ(in_force.user, nullptr);
}

}  // namespace
}  // namespace discrobot::events_tests
