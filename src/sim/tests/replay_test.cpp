// The replay of a recording: sessions recorded on the simulator come back
// with no divergence; an edited status reply or frame diverges at the call
// it changes, and the report tells it in words; a recording cut short, of a
// newer format, or malformed gives a clear outcome or reason, never a crash
// or a hang; and a host may make the calls itself against the replay.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <algorithm>

#ifndef _WIN32
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "discrobot/vclock.h"

namespace discrobot::replay_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path Scratch(const std::string &name) {
  const fs::path dir = fs::temp_directory_path() / ("discrobot_replay_test_" + std::to_string(
#ifdef _WIN32
                                                                                   0
#else
                                                                                   getpid()
#endif
                                                                                   ));
  fs::create_directories(dir);
  return dir / name;
}

std::string ReadAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A host's session on the simulator, on a virtual clock, recorded.
using Session = std::function<void(discrobot_sim *, discrobot_vclock *)>;

void Follow(discrobot_vclock *clock, const char *robot) {
  RobotStatusRecord status{};
  for (int look = 0; look < 600; ++look) {
    discrobot_vclock_sleep(clock, 500);
    ASSERT_EQ(Robot_GetRobotStatus(robot, &status), RES_SUCCESS);
    if (status.dwSystemState != SYSSTATE_BUSY) return;
  }
  FAIL() << "the job did not end";
}

std::string Record(const std::string &name, const Session &session, const char *scenario = nullptr) {
  discrobot_vclock *clock = discrobot_vclock_create(1000, nullptr);
  discrobot_clock_port clock_port;
  discrobot_vclock_port(clock, &clock_port);
  discrobot_sim *sim = discrobot_sim_create(&clock_port);
  char error[256] = "";
  const char *robots = scenario ? scenario : R"({"robots": [{"queue": "Disc Robot", "model": "Quillon Pro", "right": 20}]})";
  EXPECT_EQ(discrobot_sim_load_scenario(sim, robots, error, sizeof error), DISCROBOT_SIM_OK) << error;
  EXPECT_EQ(discrobot_sim_install(sim), DISCROBOT_SIM_OK);
  const fs::path path = Scratch(name + ".jsonl");
  EXPECT_EQ(discrobot_set_record_file(path.string().c_str()), RES_SUCCESS);
  discrobot_vclock_attach(clock);
  EXPECT_EQ(Robot_Initialize(nullptr, 0), RES_SUCCESS);
  Robot_SetOpenCloseFunction(discrobot_sim_open_close_callback);
  char names[4][100];
  uint32_t count = 4;
  EXPECT_EQ(Robot_EnumRobots(&names[0][0], sizeof names[0], &count), RES_SUCCESS);
  session(sim, clock);
  EXPECT_EQ(Robot_Destroy(), RES_SUCCESS);
  discrobot_vclock_detach(clock);
  discrobot_set_record_file(nullptr);
  discrobot_sim_destroy(sim);
  discrobot_vclock_destroy(clock);
  return path.string();
}

void LoadDriveAndBack(discrobot_sim *, discrobot_vclock *clock) {
  ASSERT_EQ(Robot_LoadDrive("Disc Robot", 0, 0, LOCATION_DEFAULT, 0), RES_SUCCESS);
  Follow(clock, "Disc Robot");
  ASSERT_EQ(Robot_UnLoadDrive("Disc Robot", 0, 0, LOCATION_LEFT_BIN), RES_SUCCESS);
  Follow(clock, "Disc Robot");
  RobotInfoRecord info{};
  DriverFileRecord file{};
  EXPECT_EQ(Robot_GetRobotInfo("Disc Robot", &info, &file), RES_SUCCESS);
  EXPECT_NE(Robot_LoadPrinter("No Robot", LOCATION_DEFAULT), RES_SUCCESS);
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Join(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  return text;
}

struct Replayed {
  int32_t loaded = -1;
  std::string error;
  discrobot_sim_replay_info info{};
  discrobot_sim_replay_result result{};
  std::string report;
};

Replayed ReplayText(const std::string &text) {
  Replayed r;
  discrobot_sim_replay *replay = nullptr;
  char error[512] = "";
  r.loaded = discrobot_sim_replay_load_text(text.data(), static_cast<uint32_t>(text.size()), &replay, error, sizeof error);
  r.error = error;
  if (r.loaded != DISCROBOT_SIM_OK) return r;
  discrobot_sim_replay_get_info(replay, &r.info);
  EXPECT_EQ(discrobot_sim_replay_run(replay, &r.result), DISCROBOT_SIM_OK);
  char report[4096];
  discrobot_sim_replay_report(&r.result, report, sizeof report);
  r.report = report;
  EXPECT_EQ(discrobot_sim_replay_destroy(replay), DISCROBOT_SIM_OK);
  return r;
}

// The status replies of a recording, by line index, that a worker read.
std::vector<size_t> StatusReplies(const std::vector<std::string> &lines) {
  std::vector<size_t> found;
  for (size_t i = 0; i < lines.size(); ++i) {
    const json j = json::parse(lines[i]);
    if (j.value("op", "") == "get_printer_data" && j.value("result", 1) == 0 &&
        j["thread"].get<std::string>().rfind("worker", 0) == 0 && j["out"].value("data", "").size() == 180)
      found.push_back(i);
  }
  return found;
}

// Sets flags in a 90-byte status reply and makes its checksum right again.
std::string WithFlags(const std::string &line, uint8_t flags) {
  json j = json::parse(line);
  std::string hex = j["out"]["data"];
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  bytes[69] |= flags;
  uint8_t sum = 0;
  for (size_t i = 1; i < 88; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  bytes[88] = sum;
  char out[3];
  hex.clear();
  for (uint8_t b : bytes) {
    std::snprintf(out, sizeof out, "%02x", b);
    hex += out;
  }
  j["out"]["data"] = hex;
  return j.dump();
}

TEST(Replay, RecordedSessionsReplayWithNoDivergence) {
  const std::string path = Record("movement", LoadDriveAndBack);
  discrobot_sim_replay *replay = nullptr;
  char error[256] = "";
  ASSERT_EQ(discrobot_sim_replay_load(path.c_str(), &replay, error, sizeof error), DISCROBOT_SIM_OK) << error;
  discrobot_sim_replay_info info{};
  discrobot_sim_replay_get_info(replay, &info);
  EXPECT_EQ(info.ending, DISCROBOT_SIM_REPLAY_END_CLEAN);
  discrobot_sim_replay_result result{};
  ASSERT_EQ(discrobot_sim_replay_run(replay, &result), DISCROBOT_SIM_OK);
  char report[2048];
  discrobot_sim_replay_report(&result, report, sizeof report);
  EXPECT_EQ(result.outcome, DISCROBOT_SIM_REPLAY_SAME) << report;
  EXPECT_EQ(result.host_calls, info.host_calls);
  EXPECT_GT(result.port_calls, 100u);
  EXPECT_EQ(std::string(report), "replayed " + std::to_string(result.host_calls) + " host calls and " +
                                     std::to_string(result.port_calls) + " library calls: no divergence");
  // A replay runs once.
  EXPECT_EQ(discrobot_sim_replay_run(replay, &result), DISCROBOT_SIM_INVALID);
  EXPECT_EQ(discrobot_sim_replay_destroy(replay), DISCROBOT_SIM_OK);
}

TEST(Replay, AnEditedStatusReplyDivergesAtTheCallAfterIt) {
  std::vector<std::string> lines = Lines(ReadAll(Record("edited", LoadDriveAndBack)));
  const std::vector<size_t> replies = StatusReplies(lines);
  ASSERT_GT(replies.size(), 2u);
  const size_t edited = replies[replies.size() / 2];
  lines[edited] = WithFlags(lines[edited], 0x04);
  const json at = json::parse(lines[edited]);
  const Replayed r = ReplayText(Join(lines));
  ASSERT_EQ(r.loaded, DISCROBOT_SIM_OK) << r.error;
  ASSERT_EQ(r.result.outcome, DISCROBOT_SIM_REPLAY_DIVERGED) << r.report;
  EXPECT_EQ(std::string(r.result.thread), at["thread"].get<std::string>()) << r.report;
  EXPECT_GT(r.result.seq, at["seq"].get<uint32_t>()) << r.report;
  // The report names the reply it came after, by its meaning and its line.
  EXPECT_NE(std::string(r.result.last_status).find("not picked"), std::string::npos) << r.report;
  EXPECT_NE(std::string(r.result.last_status).find("line " + std::to_string(edited + 1)), std::string::npos) << r.report;
  EXPECT_NE(r.report.find("divergence at call " + std::to_string(r.result.seq)), std::string::npos) << r.report;
  EXPECT_NE(std::string(r.result.host_call).find("Robot_"), std::string::npos) << r.report;
}

TEST(Replay, AnEditedFrameIsToldByItsCommandName) {
  std::vector<std::string> lines = Lines(ReadAll(Record("frame", LoadDriveAndBack)));
  size_t edited = 0;
  for (size_t i = 0; i < lines.size() && !edited; ++i) {
    json j = json::parse(lines[i]);
    if (j.value("op", "") != "write_printer") continue;
    std::string data = j["args"]["data"];
    ASSERT_EQ(data.substr(0, 4), "1b04");
    data.replace(4, 2, "82");  // MOVE_LEFTBIN_TO_RIGHTBIN
    j["args"]["data"] = data;
    lines[i] = j.dump();
    edited = i;
  }
  ASSERT_NE(edited, 0u);
  const Replayed r = ReplayText(Join(lines));
  ASSERT_EQ(r.result.outcome, DISCROBOT_SIM_REPLAY_DIVERGED) << r.report;
  EXPECT_EQ(r.result.line, edited + 1) << r.report;
  EXPECT_NE(std::string(r.result.recorded).find("frame MOVE_LEFTBIN_TO_RIGHTBIN"), std::string::npos) << r.report;
  EXPECT_NE(std::string(r.result.came).find("frame MOVE_RIGHTBIN_TO_RECORDER"), std::string::npos) << r.report;
  EXPECT_NE(std::string(r.result.host_call).find("Robot_LoadDrive"), std::string::npos) << r.report;
}

TEST(Replay, ARecordingCutMidLineReplaysUpToItsLastWholeCall) {
  const std::string text = ReadAll(Record("cut", LoadDriveAndBack));
  const std::vector<std::string> lines = Lines(text);
  const size_t keep = lines.size() / 2;
  std::string cut = Join(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(keep)));
  cut += lines[keep].substr(0, lines[keep].size() / 2);
  const Replayed r = ReplayText(cut);
  ASSERT_EQ(r.loaded, DISCROBOT_SIM_OK) << r.error;
  EXPECT_EQ(r.info.ending, DISCROBOT_SIM_REPLAY_END_CUT);
  EXPECT_EQ(r.info.last_line, keep);
  EXPECT_EQ(r.result.outcome, DISCROBOT_SIM_REPLAY_ENDED) << r.report;
  EXPECT_GT(r.result.port_calls, 10u);
  EXPECT_NE(r.report.find("cut in the middle of line " + std::to_string(keep + 1)), std::string::npos) << r.report;
}

const char kHead[] =
    R"({"seq":0,"thread":"host 1","kind":"head","format":1,"library":"0.1.0","platform":"linux","start_tick":1000,)"
    R"("local_time":{"year":2026,"month":1,"day":1,"hour":0,"minute":0,"second":0},"limit":1073741824})";

struct BadCase {
  const char *what;
  std::string text;
  const char *reason;  // in the error
};

TEST(Replay, MalformedRecordingsAreRefusedWithTheirLineAndReason) {
  const std::string head = std::string(kHead) + "\n";
  const std::string call = R"({"seq":1,"thread":"host 1","kind":"host","fn":"Robot_SetApplicationID","args":{"appId":1000},"out":{},"result":0})";
  const BadCase cases[] = {
      {"newer format", R"({"seq":0,"thread":"host 1","kind":"head","format":2})" "\n", "format 2, newer"},
      {"empty", "", "empty"},
      {"no head", call + "\n", "line 1 is not a recording's head"},
      {"junk line", head + "hello robot\n" + call + "\n", "line 2: it is not JSON"},
      {"binary junk", head + std::string("\x00\xff\x1b\x04\x80", 5) + "\n", "line 2: it is not JSON"},
      {"not an object", head + "[1,2,3]\n", "line 2: it is not a JSON object"},
      {"huge number", head + R"({"seq":1,"thread":"host 1","kind":"host","fn":"Robot_Destroy","result":99999999999999999999999})" "\n",
       "line 2: a number that is not a whole number"},
      {"64-bit number", head + R"({"seq":18446744073709551615,"thread":"host 1","kind":"host","fn":"Robot_Destroy"})" "\n",
       "line 2: a number larger than 32 bits"},
      {"deep JSON", head + std::string(10000, '[') + std::string(10000, ']') + "\n", "line 2: its JSON nests deeper"},
      {"wide character", head + R"({"seq":1,"thread":"host \u4e00","kind":"host","fn":"Robot_Destroy"})" "\n",
       "line 2: a string with a character above"},
      {"no seq", head + R"({"thread":"host 1","kind":"host","fn":"Robot_Destroy"})" "\n", "line 2: no seq"},
      {"unknown kind", head + R"({"seq":1,"thread":"host 1","kind":"dream"})" "\n", "line 2: kind \"dream\""},
      {"second head", head + head, "line 2: a second head line"},
      {"after the end", head + R"({"seq":1,"thread":"host 1","kind":"end"})" "\n" + call + "\n", "line 3 comes after"},
      {"args not an object", head + R"({"seq":1,"thread":"host 1","kind":"host","fn":"Robot_Destroy","args":7})" "\n",
       "line 2: its args is not an object"},
      {"huge line", head + "{\"seq\":1,\"x\":\"" + std::string(5u << 20, 'a') + "\"}\n", "line 2 is longer than"},
  };
  for (const BadCase &c : cases) {
    discrobot_sim_replay *replay = nullptr;
    char error[512] = "";
    EXPECT_EQ(discrobot_sim_replay_load_text(c.text.data(), static_cast<uint32_t>(c.text.size()), &replay, error,
                                             sizeof error),
              DISCROBOT_SIM_BAD_STATE)
        << c.what;
    EXPECT_EQ(replay, nullptr) << c.what;
    EXPECT_NE(std::string(error).find(c.reason), std::string::npos) << c.what << ": " << error;
  }
}

// Hand-written recordings: a host call that gives another result, a call
// the recording expects that never comes, and one a complete recording
// does not hold.
TEST(Replay, HandWrittenRecordingsDivergeWhereTheyDiffer) {
  const std::string head = std::string(kHead) + "\n";
  const std::string end = R"({"seq":99,"thread":"host 1","kind":"end","host_calls":2,"port_calls":0})" "\n";
  // Without Robot_Initialize the library refuses every robot call.
  const Replayed result = ReplayText(
      head + R"({"seq":1,"thread":"host 1","kind":"host","fn":"Robot_LoadDrive","args":{"robotName":"R","dwDriveID1":0,"dwDriveID2":0,"dwSource":0,"dwClearDriveFirst":0},"out":{},"result":0})" "\n" + end);
  ASSERT_EQ(result.result.outcome, DISCROBOT_SIM_REPLAY_DIVERGED) << result.report;
  EXPECT_EQ(result.result.seq, 1u);
  EXPECT_NE(std::string(result.result.recorded).find("-> 0 RES_SUCCESS"), std::string::npos) << result.report;
  EXPECT_NE(std::string(result.result.came).find("Robot_LoadDrive"), std::string::npos) << result.report;
  EXPECT_EQ(std::string(result.result.came).find("-> 0 RES_SUCCESS"), std::string::npos) << result.report;

  // A worker's call that no host call starts: the replay waits a while on
  // its virtual clock, then gives up on it.
  const Replayed stalled = ReplayText(
      head + R"({"seq":1,"thread":"worker R 1","kind":"port","port":"clock","op":"tick_ms","args":{},"out":{},"result":5})" "\n" + end);
  ASSERT_EQ(stalled.result.outcome, DISCROBOT_SIM_REPLAY_DIVERGED) << stalled.report;
  EXPECT_EQ(std::string(stalled.result.thread), "worker R 1");
  EXPECT_NE(std::string(stalled.result.came).find("made no call"), std::string::npos) << stalled.report;

  // A discovery asks the spooler for its printers, which this recording
  // does not hold.
  const Replayed extra = ReplayText(
      head + R"({"seq":1,"thread":"host 1","kind":"host","fn":"Robot_Initialize","args":{"logPath":null,"logLevel":0},"out":{},"result":0})" "\n" +
      R"({"seq":2,"thread":"host 1","kind":"host","fn":"Robot_EnumRobots","args":{"names":null,"slotSize":0,"count":0},"out":{"count":0},"result":0})" "\n" + end);
  ASSERT_EQ(extra.result.outcome, DISCROBOT_SIM_REPLAY_DIVERGED) << extra.report;
  EXPECT_NE(std::string(extra.result.came).find("which the recording does not hold"), std::string::npos) << extra.report;
}

TEST(Replay, AFileIsReadOnlyWhenItIsARegularOne) {
  discrobot_sim_replay *replay = nullptr;
  char error[512] = "";
  EXPECT_EQ(discrobot_sim_replay_load(Scratch("absent.jsonl").string().c_str(), &replay, error, sizeof error),
            DISCROBOT_SIM_IO);
  EXPECT_EQ(discrobot_sim_replay_load(Scratch("").string().c_str(), &replay, error, sizeof error), DISCROBOT_SIM_IO);
  EXPECT_NE(std::string(error).find("folder"), std::string::npos) << error;
#ifndef _WIN32
  const fs::path real = Scratch("real.jsonl"), link = Scratch("link.jsonl"), fifo = Scratch("fifo.jsonl");
  WriteAll(real, std::string(kHead) + "\n");
  fs::remove(link);
  fs::create_symlink(real, link);
  EXPECT_EQ(discrobot_sim_replay_load(link.string().c_str(), &replay, error, sizeof error), DISCROBOT_SIM_IO);
  EXPECT_NE(std::string(error).find("link"), std::string::npos) << error;
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.string().c_str(), 0600), 0);
  // No writer: an open that waited would never return.
  EXPECT_EQ(discrobot_sim_replay_load(fifo.string().c_str(), &replay, error, sizeof error), DISCROBOT_SIM_IO);
  EXPECT_NE(std::string(error).find("not a regular file"), std::string::npos) << error;
  ASSERT_EQ(discrobot_sim_replay_load(real.string().c_str(), &replay, error, sizeof error), DISCROBOT_SIM_OK) << error;
  EXPECT_EQ(discrobot_sim_replay_destroy(replay), DISCROBOT_SIM_OK);
#endif
}

// A host developer's own test: the host makes the calls against the
// replay's ports, which answer and check the library's calls out.
TEST(Replay, AHostMakesTheCallsItselfAgainstTheReplay) {
  const std::string path = Record("host", [](discrobot_sim *, discrobot_vclock *clock) {
    ASSERT_EQ(Robot_LoadDrive("Disc Robot", 0, 0, LOCATION_DEFAULT, 0), RES_SUCCESS);
    Follow(clock, "Disc Robot");
  });
  for (const bool same : {true, false}) {
    discrobot_sim_replay *replay = nullptr;
    char error[256] = "";
    ASSERT_EQ(discrobot_sim_replay_load(path.c_str(), &replay, error, sizeof error), DISCROBOT_SIM_OK) << error;
    ASSERT_EQ(discrobot_sim_replay_install(replay), DISCROBOT_SIM_OK);
    ASSERT_EQ(discrobot_sim_replay_be_host(replay, 1), DISCROBOT_SIM_OK);
    // The host sleeps between its looks as it likes: the replay's clock
    // answers the library with the recorded ticks.
    Robot_Initialize(nullptr, 0);
    Robot_SetOpenCloseFunction(discrobot_sim_replay_open_close_callback);
    char names[4][100];
    uint32_t count = 4;
    Robot_EnumRobots(&names[0][0], sizeof names[0], &count);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(names[0], "Disc Robot");
    if (same)
      Robot_LoadDrive("Disc Robot", 0, 0, LOCATION_DEFAULT, 0);
    else
      Robot_LoadDrive("Disc Robot", 0, 0, LOCATION_LEFT_BIN, 0);
    RobotStatusRecord status{};
    for (int look = 0; look < 200; ++look) {
      ASSERT_EQ(discrobot_sim_replay_sleep(replay, 500), DISCROBOT_SIM_OK);
      if (Robot_GetRobotStatus("Disc Robot", &status) != RES_SUCCESS || status.dwSystemState != SYSSTATE_BUSY) break;
    }
    Robot_Destroy();
    discrobot_sim_replay_result result{};
    ASSERT_EQ(discrobot_sim_replay_finish(replay, &result), DISCROBOT_SIM_OK);
    char report[2048];
    discrobot_sim_replay_report(&result, report, sizeof report);
    if (same) {
      EXPECT_EQ(result.outcome, DISCROBOT_SIM_REPLAY_SAME) << report;
    } else {
      ASSERT_EQ(result.outcome, DISCROBOT_SIM_REPLAY_DIVERGED) << report;
      EXPECT_NE(std::string(result.came).find("MOVE_LEFTBIN_TO_RECORDER"), std::string::npos) << report;
    }
    EXPECT_EQ(discrobot_sim_replay_destroy(replay), DISCROBOT_SIM_OK);
  }
}

TEST(Replay, TheStoryTellsTheSessionWithoutReplaying) {
  const std::string path = Record("story", LoadDriveAndBack);
  discrobot_sim_replay *replay = nullptr;
  char error[256] = "";
  ASSERT_EQ(discrobot_sim_replay_load(path.c_str(), &replay, error, sizeof error), DISCROBOT_SIM_OK) << error;
  std::string told;
  std::vector<uint32_t> kinds;
  uint32_t last_ms = 0;
  for (uint32_t i = 0; i < discrobot_sim_replay_story_count(replay); ++i) {
    discrobot_sim_story_item item{};
    ASSERT_EQ(discrobot_sim_replay_story_item(replay, i, &item), DISCROBOT_SIM_OK);
    EXPECT_GE(item.ms, last_ms) << item.text;
    last_ms = item.ms;
    kinds.push_back(item.kind);
    told += std::string(item.robot) + ": " + item.text + "\n";
  }
  for (const uint32_t kind : {DISCROBOT_SIM_STORY_START, DISCROBOT_SIM_STORY_ROBOTS, DISCROBOT_SIM_STORY_CALL,
                              DISCROBOT_SIM_STORY_JOB, DISCROBOT_SIM_STORY_COMMAND, DISCROBOT_SIM_STORY_STATUS,
                              DISCROBOT_SIM_STORY_REFUSED, DISCROBOT_SIM_STORY_TRAY, DISCROBOT_SIM_STORY_END})
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind << "\n" << told;
  EXPECT_NE(told.find("1 robot(s) found: Disc Robot"), std::string::npos) << told;
  EXPECT_NE(told.find("frame MOVE_RIGHTBIN_TO_RECORDER"), std::string::npos) << told;
  EXPECT_NE(told.find("Robot_LoadPrinter(dwSource 0, robotName \"No Robot\") -> 501"), std::string::npos) << told;
  EXPECT_EQ(discrobot_sim_replay_story_item(replay, 100000, nullptr), DISCROBOT_SIM_INVALID);
  EXPECT_EQ(discrobot_sim_replay_destroy(replay), DISCROBOT_SIM_OK);
}

}  // namespace
}  // namespace discrobot::replay_test
