// The recording of a session: whole lines that parse, every kind of line a
// movement job makes, a recorded session that behaves as an unrecorded one,
// the size limit, a file that cannot be had, and many robots at once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "discrobot/port.h"
#include "discrobot/robot.h"
#include "testing/engine_fixture.h"
#include "testing/job_world.h"
#include "testing/log_files.h"

namespace discrobot {
namespace {

using nlohmann::json;
using testing::JobWorld;
using testing::MoveRequest;
using testing::ScratchFolder;
using testing::WorldSetup;

// Sets the variable for this process, or removes it when value is null. On Windows an empty value
// given to _putenv_s removes the variable, so there "" and null come to the same thing.
void SetRecordEnv(const char *name, const char *value) {
#if defined(_WIN32)
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// The recording's lines, each parsed; a line that is not whole (no line
// end) or does not parse fails the test.
std::vector<json> RecordLines(const std::string &path) {
  const std::string text = testing::ReadFile(path);
  std::vector<json> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // Text after the last line end is a line cut short. It is reported and the loop stops, as
    // there is no further start to go on from.
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without its end: " << text.substr(start, 200);
      break;
    }
    const std::string line = text.substr(start, end - start);
    try {
      lines.push_back(json::parse(line));
    } catch (const std::exception &e) {
      // A line that does not parse is reported and left out of the result, so an index into the
      // returned vector matches the file's line number only when nothing failed. The failures are
      // non-fatal because gtest's fatal assertions cannot be used in a function that returns a
      // value.
      ADD_FAILURE() << e.what() << " in " << line.substr(0, 200);
    }
    start = end + 1;
  }
  return lines;
}

// A port's calls as "port op", a host's as its function's name.
std::string CallName(const json &line) {
  if (line["kind"] == "port") return line["port"].get<std::string>() + " " + line["op"].get<std::string>();
  if (line["kind"] == "host") return line["fn"].get<std::string>();
  // Lines of other kinds are named by the kind itself, such as "head", "end" or "limit".
  return line["kind"].get<std::string>();
}

// Sorted by seq, the lines are numbered 0, 1, 2, ... with none missing.
void ExpectNumberedWithoutGaps(const std::vector<json> &lines) {
  // The set drops duplicates, and a failed insert reports them. Distinct numbers starting at 0
  // whose largest is size - 1 leave no room for a gap: 0, 1, 3 has size 3 but ends in 3, not 2,
  // and fails.
  std::set<uint64_t> seqs;
  for (const json &line : lines) EXPECT_TRUE(seqs.insert(line["seq"].get<uint64_t>()).second) << line;
  // Keeps begin and rbegin from being read on an empty set. A fatal assertion here leaves only
  // this helper, and the calling test goes on.
  ASSERT_FALSE(seqs.empty());
  EXPECT_EQ(*seqs.begin(), 0u);
  EXPECT_EQ(*seqs.rbegin(), seqs.size() - 1);
}

// ---- A movement job, recorded --------------------------------------------

class RecordingTest : public testing::EngineTest {
 protected:
  // Runs before gtest calls SetUp, so the port and the file name are in place ahead of what SetUp
  // does. The event callback does nothing; it is there so that events have somewhere to go and
  // leave "events event" lines.
  RecordingTest() {
    discrobot_events_port events{};
    events.version = DISCROBOT_EVENTS_PORT_VERSION;
    events.event = [](void *, const discrobot_event *) {};
    discrobot_set_events_port(&events);
    discrobot_set_record_file(path_.c_str());
  }
  ~RecordingTest() override {
    // Both settings belong to the library and not to this object, so they would carry over into
    // the next test if they were not taken back here.
    discrobot_set_record_file(nullptr);
    discrobot_set_events_port(nullptr);
  }

  // Must stay declared before path_: members are initialised in order of declaration, and path_
  // asks folder_ for its name.
  ScratchFolder folder_;
  std::string path_ = folder_.PathOf("session.jsonl");
};

TEST_F(RecordingTest, AMovementJobMakesEveryKindOfLineEachWholeAndNumbered) {
  AddDiscoveredRobot("USB002");
  Robot_SetApplicationID(1000);
  ASSERT_EQ(Robot_LoadDrive("USB002", 0, 0, LOCATION_RIGHT_BIN, 0), RES_SUCCESS);
  // The job runs on its own worker, so the test waits for its end before making the calls that
  // follow.
  ASSERT_TRUE(WaitForJobEnd("USB002"));
  RobotStatusRecord status{};
  EXPECT_EQ(Robot_GetRobotStatus("USB002", &status), RES_SUCCESS);
  PrinterSettings settings{};
  // Reads the current settings first, so that the record written back differs from them only in
  // Resolution.
  ASSERT_EQ(Robot_GetPrinterSettings("USB002", &settings), RES_SUCCESS);
  settings.Resolution = 600;
  EXPECT_EQ(Robot_SetPrinterSettings("USB002", &settings), RES_SUCCESS);
  EXPECT_EQ(Robot_RestorePrinterDefaults("USB002"), RES_SUCCESS);
  // The host's own spooler call, through the port it installed: not the
  // library's, and not in the recording.
  discrobot_spooler_port spooler{};
  discrobot_get_spooler_port(&spooler);
  discrobot_printer_handle own = nullptr;
  // A result other than 0 means the queue was opened, and only then is there a handle to give
  // back.
  if (spooler.open_printer(spooler.user, "HostsOwnQueue", &own, nullptr) != 0) {
    spooler.close_printer(spooler.user, own);
  }
  // The session has to be closed before the file is read, since the last line is expected to be
  // "end".
  ASSERT_EQ(Robot_Destroy(), RES_SUCCESS);

  const std::vector<json> lines = RecordLines(path_);
  ASSERT_GT(lines.size(), 20u);
  ExpectNumberedWithoutGaps(lines);
  const json &head = lines.front();
  EXPECT_EQ(head["kind"], "head");
  EXPECT_EQ(head["format"], 1);
  EXPECT_EQ(head["library"], discrobot_library_version());
  EXPECT_TRUE(head["start_tick"].is_number());
  EXPECT_TRUE(head["local_time"]["year"].is_number());
  const json &end = lines.back();
  EXPECT_EQ(end["kind"], "end");

  std::set<std::string> calls;
  std::set<std::string> threads;
  uint64_t hosts = 0;
  uint64_t ports = 0;
  for (const json &line : lines) {
    calls.insert(CallName(line));
    threads.insert(line["thread"].get<std::string>());
    hosts += line["kind"] == "host" ? 1 : 0;
    ports += line["kind"] == "port" ? 1 : 0;
    // Searches the whole line as text, so the host's own queue name would be found in whatever
    // field it turned up.
    EXPECT_EQ(line.dump().find("HostsOwnQueue"), std::string::npos) << line;
  }
  // The closing line carries totals, which must equal the number of "host" and "port" lines
  // counted above. Names with a space in the list below, callbacks such as "open_close call"
  // included, are of the port kind.
  EXPECT_EQ(end["host_calls"], hosts);
  EXPECT_EQ(end["port_calls"], ports);
  for (const char *expected :
       {"discrobot_set_events_port", "discrobot_set_record_file", "Robot_Initialize",
        "Robot_SetOpenCloseFunction", "Robot_EnumRobots", "Robot_SetApplicationID",
        "Robot_LoadDrive", "Robot_GetRobotStatus", "Robot_GetPrinterSettings",
        "Robot_SetPrinterSettings", "Robot_RestorePrinterDefaults", "Robot_Destroy",
        "spooler enum_printers", "spooler open_printer", "spooler close_printer",
        "spooler set_printer_data", "spooler get_printer_data", "spooler start_doc_printer",
        "spooler start_page_printer", "spooler write_printer", "spooler end_page_printer",
        "spooler end_doc_printer", "spooler get_printer", "spooler set_printer",
        "registry create_key", "registry query_value", "registry set_value",
        "registry close_key", "clock tick_ms", "clock sleep_ms", "clock local_time",
        "events event", "open_close call"}) {
    EXPECT_TRUE(calls.count(expected)) << expected;
  }
  EXPECT_TRUE(threads.count("host 1"));
  EXPECT_TRUE(threads.count("worker USB002 1"));

  // The installers made since the last Robot_Destroy come right after the
  // head, and Robot_Initialize's own line is the first call of the session.
  size_t initialize = 1;
  std::set<std::string> before;
  for (; initialize < lines.size() && lines[initialize]["fn"] != "Robot_Initialize"; ++initialize) {
    // In this stretch the order in the file is also the order of the numbers. That does not hold
    // for the whole file, as the check on Robot_LoadDrive below shows.
    EXPECT_EQ(lines[initialize]["seq"], initialize);
    before.insert(lines[initialize]["fn"].get<std::string>());
  }
  ASSERT_LT(initialize, lines.size());
  EXPECT_EQ(lines[initialize]["args"]["logLevel"], 5);
  EXPECT_TRUE(before.count("discrobot_set_events_port"));
  EXPECT_TRUE(before.count("discrobot_set_record_file"));
  EXPECT_TRUE(before.count("discrobot_set_spooler_port"));

  // Counts how often each handle number was given out by a successful open. Closing does not lower
  // the count, so a number used again after its close also fails. Closing a number that was not
  // opened earlier in the file finds a fresh 0 and fails too.
  std::map<uint64_t, int> open_handles;
  bool wrote_a_command = false;
  for (size_t at = 0; at < lines.size(); ++at) {
    const json &line = lines[at];
    const std::string name = CallName(line);
    // The callback runs on the job's worker; the host's call that started
    // the job took its number before the calls it made, and its line comes
    // after theirs.
    if (name == "open_close call") {
      EXPECT_EQ(line["thread"], "worker USB002 1");
    }
    if (name == "Robot_LoadDrive") {
      ASSERT_GT(at, 0u);
      EXPECT_EQ(lines[at - 1]["thread"], "host 1");
      EXPECT_LT(line["seq"], lines[at - 1]["seq"]);
    }
    if (name == "Robot_SetApplicationID") {
      EXPECT_EQ(line["args"]["appId"], 1000);
    }
    if (name == "Robot_LoadDrive") {
      EXPECT_EQ(line["args"]["robotName"], "USB002");
      EXPECT_EQ(line["args"]["dwSource"], LOCATION_RIGHT_BIN);
      EXPECT_EQ(line["result"], RES_SUCCESS);
    }
    if (name == "spooler open_printer" && line["result"] != 0) {
      EXPECT_EQ(++open_handles[line["out"]["handle"].get<uint64_t>()], 1) << "a number given twice";
    }
    if (name == "spooler close_printer") {
      EXPECT_EQ(open_handles[line["args"]["handle"].get<uint64_t>()], 1) << line;
    }
    if (name == "spooler write_printer" && line["thread"] == "worker USB002 1") {
      const std::string data = line["args"]["data"];
      // The bytes are written as lower-case hex, two digits for each: a count of 3 needs 6
      // characters.
      EXPECT_EQ(data.size(), 2 * line["args"]["count"].get<size_t>());
      EXPECT_EQ(data.find_first_not_of("0123456789abcdef"), std::string::npos);
      wrote_a_command = true;
    }
  }
  // Without this the hex checks could pass by not having run at all.
  EXPECT_TRUE(wrote_a_command);
  // 0 is not a handle number. The lookup for a close adds its key as well, so this catches a 0
  // from either an open or a close.
  EXPECT_FALSE(open_handles.count(0));
}

// ---- Recording changes nothing ---------------------------------------------

struct RecordOutcome {
  testing::HostView view;
  std::vector<uint32_t> calls;
  testing::DiscLayout layout;
  uint64_t now = 0;
};

// With an empty record_to no file is named here, which leaves the choice to the environment.
// Otherwise the file is named before the world is built, so that its session is recorded from the
// start.
RecordOutcome RunRecordedOrNot(const MoveRequest &request, const std::string &record_to) {
  if (!record_to.empty()) discrobot_set_record_file(record_to.c_str());
  RecordOutcome outcome;
  {
    WorldSetup setup;
    setup.log_level = 5;
    JobWorld world(setup);
    EXPECT_TRUE(world.Ready());
    outcome.view = world.Run(request);
    outcome.calls = world.Calls();
    outcome.layout = world.Layout();
    // The results are taken while the world still exists. It is destroyed at the end of this
    // block, before the file setting is cleared, so the recording is finished when the caller
    // reads it.
    outcome.now = world.Now();
  }
  discrobot_set_record_file(nullptr);
  return outcome;
}

// Runs each request twice in fresh worlds, first without and then with a recording, and compares
// what the host saw, the calls made, where the discs ended up and the clock.
TEST(RecordingChangesNothing, EachMovementOperationDoesAndAnswersTheSameRecordedOrNot) {
  const std::vector<MoveRequest> requests = {
      {MoveRequest::kLoadDrive, LOCATION_RIGHT_BIN, 1},
      {MoveRequest::kUnLoadDrive, LOCATION_LEFT_BIN, 0},
      {MoveRequest::kLoadPrinter, LOCATION_DEFAULT, 0},
      {MoveRequest::kLoadPrinterFromDrive, 0, 0},
      {MoveRequest::kUnLoadPrinter, LOCATION_REJECT, 0},
      {MoveRequest::kMoveDisc, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN},
  };
  ScratchFolder folder;
  for (const MoveRequest &request : requests) {
    SCOPED_TRACE(testing::RequestText(request));
    const std::string path = folder.PathOf("run.jsonl");
    const RecordOutcome plain = RunRecordedOrNot(request, "");
    const RecordOutcome recorded = RunRecordedOrNot(request, path);
    EXPECT_EQ(recorded.view.start_result, plain.view.start_result);
    EXPECT_EQ(recorded.view.final_state, plain.view.final_state);
    EXPECT_EQ(recorded.view.final_error, plain.view.final_error);
    EXPECT_EQ(recorded.view.errors, plain.view.errors);
    // Equal durations, and equal end times below, mean that recording adds no time on the world's
    // clock.
    EXPECT_EQ(recorded.view.took_ms, plain.view.took_ms);
    EXPECT_EQ(recorded.calls, plain.calls);
    EXPECT_EQ(testing::LayoutText(recorded.layout), testing::LayoutText(plain.layout));
    EXPECT_EQ(recorded.now, plain.now);
    // And the recording holds the call with the result the host got.
    bool found = false;
    for (const json &line : RecordLines(path)) {
      // Picks out the call that started the movement by ruling out the other Robot_ calls. The
      // kind is tested first because only lines of calls have "fn", and reading a missing key of a
      // const json is not allowed. The rfind at position 0 is a test for a prefix.
      if (line["kind"] == "host" && line["fn"].get<std::string>().rfind("Robot_", 0) == 0 &&
          line["fn"] != "Robot_Initialize" && line["args"].contains("robotName") &&
          line["fn"] != "Robot_GetRobotStatus" && line["fn"] != "Robot_GetRobotStatus2" &&
          line["fn"] != "Robot_KillSystemError" && line["fn"] != "Robot_SystemAction") {
        EXPECT_EQ(line["result"], plain.view.start_result) << line;
        found = true;
      }
    }
    // Fails if the filter matched nothing, in which case no result would have been compared.
    EXPECT_TRUE(found);
  }
}

// ---- Where the file comes from -----------------------------------------------

TEST(RecordingFile, TheEnvironmentNamesItAndTheHostsCallWins) {
  ScratchFolder folder;
  const std::string from_env = folder.PathOf("env.jsonl");
  const std::string named = folder.PathOf("named.jsonl");
  const MoveRequest request{MoveRequest::kLoadDrive, LOCATION_RIGHT_BIN, 0};
  SetRecordEnv("DISCROBOT_RECORD", from_env.c_str());
  RunRecordedOrNot(request, "");
  const std::vector<json> lines = RecordLines(from_env);
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(lines.front()["kind"], "head");
  EXPECT_EQ(lines.back()["kind"], "end");

  // Removed so that its absence after the second run proves that run did not write it. The
  // variable is still set during that run, so both sources name a file and the host's must win.
  std::filesystem::remove(from_env);
  RunRecordedOrNot(request, named);
  SetRecordEnv("DISCROBOT_RECORD", nullptr);
  EXPECT_FALSE(std::filesystem::exists(from_env));
  EXPECT_EQ(RecordLines(named).back()["kind"], "end");
}

// Text that is missing, empty, not wholly a number, negative or too large to hold gives the
// default of 1073741824. A number that is too small is raised to the minimum, so 100 becomes 4096,
// while 5000000 is used as it stands.
TEST(RecordingFile, TheLimitIsTakenFromTheEnvironmentWithinItsBounds) {
  struct Case {
    const char *value;
    uint64_t limit;
  };
  const Case cases[] = {
      {nullptr, 1073741824}, {"", 1073741824},   {"12x", 1073741824},
      {"-5", 1073741824},    {"100", 4096},      {"5000000", 5000000},
      {"99999999999999999999999", 1073741824},
  };
  ScratchFolder folder;
  const std::string path = folder.PathOf("limit.jsonl");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    SetRecordEnv("DISCROBOT_RECORD_LIMIT", c.value);
    // The variable is set before the session starts, and the path is the same for all cases. The
    // head read below must show the current case's limit, so each session has to start the file
    // afresh.
    discrobot_set_record_file(path.c_str());
    Robot_Initialize(nullptr, 0);
    Robot_Destroy();
    discrobot_set_record_file(nullptr);
    const std::vector<json> lines = RecordLines(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front()["limit"], c.limit);
  }
  SetRecordEnv("DISCROBOT_RECORD_LIMIT", nullptr);
}

// ---- The size limit ----------------------------------------------------------

TEST(RecordingLimit, ALimitEndsTheFileWithItsLineAndTheJobGoesOn) {
  ScratchFolder folder;
  const std::string path = folder.PathOf("small.jsonl");
  // Set for both runs, so that the recording itself is the only difference between them.
  SetRecordEnv("DISCROBOT_RECORD_LIMIT", "20000");
  const RecordOutcome plain = RunRecordedOrNot({MoveRequest::kLoadDrive, LOCATION_RIGHT_BIN, 0}, "");
  const RecordOutcome cut = RunRecordedOrNot({MoveRequest::kLoadDrive, LOCATION_RIGHT_BIN, 0}, path);
  SetRecordEnv("DISCROBOT_RECORD_LIMIT", nullptr);

  // The closing "limit" line counts towards the limit too: the whole file, that line included,
  // stays within 20000 bytes.
  EXPECT_LE(std::filesystem::file_size(path), 20000u);
  const std::vector<json> lines = RecordLines(path);
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(lines.front()["kind"], "head");
  EXPECT_EQ(lines.front()["limit"], 20000);
  const json &last = lines.back();
  EXPECT_EQ(last["kind"], "limit");
  EXPECT_EQ(last["limit"], 20000);
  EXPECT_LE(last["bytes"].get<uint64_t>(), 20000u);
  // Only the last line may be of the "limit" kind. Writing the bound as i + 1 avoids subtracting
  // from an unsigned size.
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_NE(lines[i]["kind"], "limit");
  EXPECT_TRUE(cut.view.Clean()) << cut.view.Describe();
  EXPECT_EQ(cut.calls, plain.calls);
  EXPECT_EQ(cut.now, plain.now);
}

// ---- A file that cannot be had -------------------------------------------------

struct BadFile {
  // Becomes the last part of the test's name, so it must be unique in the list and hold only
  // letters, digits and underscores.
  const char *name;
  // Makes the path in the folder; answers it.
  std::string (*make)(const ScratchFolder &folder);
  // Whether the path is the test's alone (the log's file is not: other
  // tests' logs may be written there).
  bool alone = true;
};

// Names a path that cannot be opened before the session starts, then brings up one robot, so that
// the test can see both the complaint in the log and a normal job after it.
class UnopenableRecordingTest : public testing::SimTest,
                                public ::testing::WithParamInterface<BadFile> {
 protected:
  static constexpr const char *kRobot = "Robot One";
  UnopenableRecordingTest() : path_(GetParam().make(folder_)) {
    discrobot_set_record_file(path_.c_str());
  }
  ~UnopenableRecordingTest() override { discrobot_set_record_file(nullptr); }
  void SetUp() override {
    SimTest::SetUp();
    // Taken straight after the base SetUp, before adding and discovering the robot can put lines
    // of their own in the log.
    initialize_log_ = TakeLog();
    AddRobot(kRobot);
    ASSERT_EQ(Discover(), std::vector<std::string>{kRobot});
  }

  std::vector<std::string> initialize_log_;

  // Must come before path_, whose initialiser hands this folder to the parameter's make function.
  ScratchFolder folder_;
  std::string path_;
};

TEST_P(UnopenableRecordingTest, OneLevelOneLineAndTheSessionRunsUnrecorded) {
  int told = 0;
  for (const std::string &line : initialize_log_) {
    if (line.find("Recording") != std::string::npos) {
      EXPECT_EQ(line, "1|Recording: Error cannot open " + path_);
      ++told;
    }
  }
  EXPECT_EQ(told, 1);
  ASSERT_EQ(Robot_LoadDrive(kRobot, 0, 0, LOCATION_RIGHT_BIN, 0), RES_SUCCESS);
  RobotStatusRecord status{};
  // Gives up after 600 polls, so a job that does not finish fails the checks below instead of
  // hanging the test.
  for (int i = 0; i < 600 && status.dwSystemState != SYSSTATE_IDLE; ++i) {
    time_.Sleep(500);
    Robot_GetRobotStatus(kRobot, &status);
  }
  EXPECT_EQ(status.dwSystemState, SYSSTATE_IDLE);
  EXPECT_EQ(status.dwSystemError, SYSERR_NONE);
  // Nothing was written where the path led.
  std::error_code error;
  // The calls taking an error code do not throw when the path is missing. The size is asked only
  // of a regular file, so a folder or an absent path passes; a link is followed to its target.
  EXPECT_FALSE(GetParam().alone && std::filesystem::is_regular_file(path_, error) &&
               std::filesystem::file_size(path_, error) > 0);
}

std::vector<BadFile> BadFiles() {
  std::vector<BadFile> files = {
      {"NoSuchFolder", [](const ScratchFolder &f) { return f.PathOf("no-such-folder/s.jsonl"); }},
      {"AFolder",
       [](const ScratchFolder &f) {
         std::filesystem::create_directory(f.PathOf("folder"));
         return f.PathOf("folder");
       }},
      {"TheLogsOwnFile", [](const ScratchFolder &) { return std::string("memory.log"); }, false},
  };
#if !defined(_WIN32)
  // This case is left out on Windows. The path is a link inside the test's own folder, and it must
  // be refused like the others.
  files.push_back({"ALink", [](const ScratchFolder &f) {
                     testing::ReadFile(f.PathOf("target"));
                     std::filesystem::create_symlink(f.PathOf("target"), f.PathOf("link"));
                     return f.PathOf("link");
                   }});
#endif
  return files;
}

// Adds the case's name to the test's, as in
// Paths/UnopenableRecordingTest.OneLevelOneLineAndTheSessionRunsUnrecorded/AFolder.
INSTANTIATE_TEST_SUITE_P(Paths, UnopenableRecordingTest, ::testing::ValuesIn(BadFiles()),
                         [](const auto &param) { return std::string(param.param.name); });

// ---- Many robots at once -----------------------------------------------------------

TEST(RecordingManyRobots, EightRobotsJobsRecordTheirOwnWorkersWholeLines) {
  ScratchFolder folder;
  const std::string path = folder.PathOf("eight.jsonl");
  discrobot_set_record_file(path.c_str());
  {
    WorldSetup setup;
    // Eight robots with default setups. The loop below gives one job to each, and all the jobs are
    // handed to a single Run.
    setup.robots.assign(8, testing::RobotSetup{});
    setup.log_level = 3;
    JobWorld world(setup);
    ASSERT_TRUE(world.Ready());
    std::vector<JobWorld::Job> jobs;
    for (size_t i = 0; i < world.Robots(); ++i) {
      jobs.push_back({i, {MoveRequest::kLoadDrive, LOCATION_RIGHT_BIN, 0}});
    }
    for (const testing::HostView &view : world.Run(jobs)) EXPECT_TRUE(view.Clean()) << view.Describe();
  }
  discrobot_set_record_file(nullptr);

  const std::vector<json> lines = RecordLines(path);
  // All the threads share one sequence of numbers, so a line lost or numbered twice between
  // workers shows up here.
  ExpectNumberedWithoutGaps(lines);
  EXPECT_EQ(lines.back()["kind"], "end");
  std::set<std::string> workers;
  for (const json &line : lines) {
    const std::string thread = line["thread"];
    if (thread.rfind("worker ", 0) == 0) workers.insert(thread);
  }
  std::set<std::string> expected;
  // Builds "worker Robot 1 1" to "worker Robot 8 1". Comparing whole sets fails on a missing
  // worker as well as on an extra or wrongly named one.
  for (int i = 1; i <= 8; ++i) expected.insert("worker Robot " + std::to_string(i) + " 1");
  EXPECT_EQ(workers, expected);
}

}  // namespace
}  // namespace discrobot
