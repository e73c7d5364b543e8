// The replay of a recording: sessions recorded on the simulator come back
// with no divergence; an edited frame diverges at the call it changes (an
// edited status reply: the regression recordings' tests), and the report tells it in words; a recording cut short, of a
// newer format, or malformed gives a clear outcome or reason, never a crash
// or a hang; and a host may make the calls itself against the replay.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#  include <sys/stat.h>
#endif

#include "sim/tests/replay_fixture.h"

namespace discrobot::replay_test {
namespace {

// Record keeps its own scratch file under this same name, but that file is removed before Record
// returns, so this constructor writes the text anew for the load by path. The session then goes
// through load, info, run and report in that order, where the later tests mostly use ReplayText.
TEST(Replay, RecordedSessionsReplayWithNoDivergence) {
  const ScratchFile file("movement.jsonl", Record("movement", LoadDriveAndBack));
  discrobot_sim_replay *replay = nullptr;
  char error[256] = "";
  ASSERT_EQ(discrobot_sim_replay_load(file.str().c_str(), &replay, error, sizeof error), DISCROBOT_SIM_OK) << error;
  discrobot_sim_replay_info info{};
  discrobot_sim_replay_get_info(replay, &info);
  EXPECT_EQ(info.ending, DISCROBOT_SIM_REPLAY_END_CLEAN);
  discrobot_sim_replay_result result{};
  // Not while the library is in use: the replay needs its ports.
  ASSERT_EQ(Robot_Initialize(nullptr, 0), RES_SUCCESS);
  // Being refused as busy must not use up the replay's single run: the same handle runs with
  // success once the library is destroyed.
  EXPECT_EQ(discrobot_sim_replay_run(replay, &result), DISCROBOT_SIM_BUSY);
  ASSERT_EQ(Robot_Destroy(), RES_SUCCESS);
  ASSERT_EQ(discrobot_sim_replay_run(replay, &result), DISCROBOT_SIM_OK);
  char report[2048];
  discrobot_sim_replay_report(&result, report, sizeof report);
  EXPECT_EQ(result.outcome, DISCROBOT_SIM_REPLAY_SAME) << report;
  // Equal counts show that the replay reached the recording's last host call. The outcome alone
  // would not tell how far it went.
  EXPECT_EQ(result.host_calls, info.host_calls);
  // A floor rather than an exact count: it catches a replay that compared next to nothing and so
  // found no divergence.
  EXPECT_GT(result.port_calls, 100u);
  EXPECT_EQ(std::string(report), "replayed " + std::to_string(result.host_calls) + " host calls and " +
                                     std::to_string(result.port_calls) + " library calls: no divergence");
  // A replay runs once.
  EXPECT_EQ(discrobot_sim_replay_run(replay, &result), DISCROBOT_SIM_INVALID);
  EXPECT_EQ(discrobot_sim_replay_destroy(replay), DISCROBOT_SIM_OK);
}

// The recording is altered, not the library, so the edited command must come back as the recorded
// one and the untouched command as the one that came.
TEST(Replay, AnEditedFrameIsToldByItsCommandName) {
  std::vector<std::string> lines = Lines(Record("frame", LoadDriveAndBack));
  size_t edited = 0;
  for (size_t i = 0; i < lines.size() && !edited; ++i) {
    json j = json::parse(lines[i]);
    // The default covers lines with no op, such as the head and the host calls, which would
    // otherwise throw here.
    if (j.value("op", "") != "write_printer") continue;
    std::string data = j["args"]["data"];
    // The data is hex, two characters to a byte: characters 0 to 3 are the bytes 1b 04, and the
    // replace at 4 changes the third byte alone. The check makes sure that byte is the command
    // before it is overwritten.
    ASSERT_EQ(data.substr(0, 4), "1b04");
    data.replace(4, 2, "82");  // MOVE_LEFTBIN_TO_RIGHTBIN
    // data is a copy, so it has to be put back into the JSON, and the JSON back into the line,
    // before the edit counts.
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
  const std::string text = Record("cut", LoadDriveAndBack);
  const std::vector<std::string> lines = Lines(text);
  const size_t keep = lines.size() / 2;
  std::string cut = Join(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(keep)));
  cut += lines[keep].substr(0, lines[keep].size() / 2);
  const Replayed r = ReplayText(cut);
  // A cut is not a load error: the text loads, and the cut shows in the info's ending and in the
  // run's outcome.
  ASSERT_EQ(r.loaded, DISCROBOT_SIM_OK) << r.error;
  EXPECT_EQ(r.info.ending, DISCROBOT_SIM_REPLAY_END_CUT);
  EXPECT_EQ(r.info.last_line, keep);
  EXPECT_EQ(r.result.outcome, DISCROBOT_SIM_REPLAY_ENDED) << r.report;
  EXPECT_GT(r.result.port_calls, 10u);
  EXPECT_NE(r.report.find("cut in the middle of line " + std::to_string(keep + 1)), std::string::npos) << r.report;
}

// The two literals join into one line with no newline at its end, so users add "\n" themselves.
// The tests below use it as a head that loads, which leaves the lines after it as the cause of a
// refusal.
const char kHead[] =
    R"({"seq":0,"thread":"host 1","kind":"head","format":1,"library":"0.1.0","platform":"linux","start_tick":1000,)"
    R"("local_time":{"year":2026,"month":1,"day":1,"hour":0,"minute":0,"second":0},"limit":1073741824})";

// text is a std::string and not a char pointer because one case holds a zero byte, which would end
// a C string early. reason is a part of the expected message, not the whole of it.
struct BadCase {
  const char *what;
  std::string text;
  const char *reason;  // in the error
};

TEST(Replay, MalformedRecordingsAreRefusedWithTheirLineAndReason) {
  const std::string head = std::string(kHead) + "\n";
  const std::string call = R"({"seq":1,"thread":"host 1","kind":"host","fn":"Robot_SetApplicationID","args":{"appId":1000},"out":{},"result":0})";
  // 257 lines with a thread name each, one past the limit of 256. The head's "host 1" is also the
  // first of them, so it adds no thread. Each seq is distinct and rising, which leaves the number
  // of threads as the fault.
  std::string many = head;
  for (int i = 1; i <= 257; ++i)
    many += R"({"seq":)" + std::to_string(i) + R"(,"thread":"host )" + std::to_string(i) +
            R"(","kind":"host","fn":"Robot_Destroy","result":0})" "\n";
  const BadCase cases[] = {
      {"many host threads", many, "more than 256 host threads"},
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
    // Fresh for each case, so that a handle or message left by the case before cannot satisfy the
    // checks.
    discrobot_sim_replay *replay = nullptr;
    char error[512] = "";
    EXPECT_EQ(discrobot_sim_replay_load_text(c.text.data(), static_cast<uint32_t>(c.text.size()), &replay, error,
                                             sizeof error),
              DISCROBOT_SIM_BAD_STATE)
        << c.what;
    // A refused load hands out no replay, so there is nothing to destroy here.
    EXPECT_EQ(replay, nullptr) << c.what;
    EXPECT_NE(std::string(error).find(c.reason), std::string::npos) << c.what << ": " << error;
  }
}

// Recordings edited by hand: a host call that gave another result, a call
// the recording expects and that never comes, and one a complete
// recording does not hold.
TEST(Replay, EditedRecordingsDivergeWhereTheyDiffer) {
  // One recording serves the first two edits, each made on its own copy of these lines so that
  // they do not mix.
  const std::vector<std::string> lines = Lines(Record("hand", LoadDriveAndBack));
  // The refused call on an unknown robot, recorded with another result.
  std::vector<std::string> result = lines;
  size_t refused = 0;
  // The kind is checked as well as the name, so that another sort of line that mentions the robot
  // is left alone. As before, 0 means that nothing was found.
  for (size_t i = 0; i < result.size(); ++i)
    if (result[i].find("\"No Robot\"") != std::string::npos && result[i].find("\"kind\":\"host\"") != std::string::npos) {
      json j = json::parse(result[i]);
      j["result"] = RES_GENERAL_ERROR;
      result[i] = j.dump();
      refused = i;
    }
  ASSERT_NE(refused, 0u);
  const Replayed other = ReplayText(Join(result));
  // The library still answers 501 as it did when recorded. The edited line claims 500, so the two
  // sides of the report must show the two numbers apart.
  ASSERT_EQ(other.result.outcome, DISCROBOT_SIM_REPLAY_DIVERGED) << other.report;
  EXPECT_EQ(other.result.line, refused + 1) << other.report;
  EXPECT_NE(std::string(other.result.recorded).find("Robot_LoadPrinter(dwSource 0, robotName \"No Robot\") -> 500 RES_GENERAL_ERROR"),
            std::string::npos)
      << other.report;
  EXPECT_NE(std::string(other.result.came).find("-> 501 RES_ROBOT_NOT_IDLE"), std::string::npos) << other.report;

  // The last call of the second job's worker left out: the library makes
  // it, and the recording, which ends cleanly, does not hold it.
  std::vector<std::string> shorter = lines;
  // Goes from the end to find the worker's last line. The index is unsigned, so it is tested
  // before it is lowered: with 3 lines it takes 2, 1, 0 and stops without wrapping round.
  for (size_t i = shorter.size(); i-- > 0;)
    if (shorter[i].find("\"thread\":\"worker Disc Robot 2\"") != std::string::npos) {
      // The erase shifts the later lines down, so the loop must leave at once; going on would
      // remove more of the worker's calls.
      shorter.erase(shorter.begin() + static_cast<long>(i));
      break;
    }
  const Replayed extra = ReplayText(Join(shorter));
  ASSERT_EQ(extra.result.outcome, DISCROBOT_SIM_REPLAY_DIVERGED) << extra.report;
  // The second worker belongs to the unload, the session's second job, which is why the host call
  // named below is Robot_UnLoadDrive.
  EXPECT_EQ(std::string(extra.result.thread), "worker Disc Robot 2") << extra.report;
  EXPECT_NE(std::string(extra.result.came).find("which the recording does not hold"), std::string::npos) << extra.report;
  EXPECT_NE(std::string(extra.result.host_call).find("Robot_UnLoadDrive"), std::string::npos) << extra.report;

  // A worker's call that no host call starts: the replay waits a while on
  // its virtual clock, then gives up on it.
  const Replayed stalled = ReplayText(std::string(kHead) + "\n" +
      R"({"seq":1,"thread":"worker R 1","kind":"port","port":"clock","op":"tick_ms","args":{},"out":{},"result":5})" "\n"
      R"({"seq":2,"thread":"host 1","kind":"end","host_calls":0,"port_calls":1})" "\n");
  // The end line makes this recording a complete one with no host calls, so the worker can never
  // start. That has to be told as a divergence and not as a recording that was cut.
  ASSERT_EQ(stalled.result.outcome, DISCROBOT_SIM_REPLAY_DIVERGED) << stalled.report;
  EXPECT_EQ(std::string(stalled.result.thread), "worker R 1");
  EXPECT_NE(std::string(stalled.result.came).find("was never started"), std::string::npos) << stalled.report;
}

TEST(Replay, AFileIsReadOnlyWhenItIsARegularOne) {
  discrobot_sim_replay *replay = nullptr;
  char error[512] = "";
  // Scratch gives a name without making a file, so this path does not exist.
  EXPECT_EQ(discrobot_sim_replay_load(Scratch("absent.jsonl").string().c_str(), &replay, error, sizeof error),
            DISCROBOT_SIM_IO);
  EXPECT_EQ(discrobot_sim_replay_load(fs::temp_directory_path().string().c_str(), &replay, error, sizeof error), DISCROBOT_SIM_IO);
  EXPECT_NE(std::string(error).find("folder"), std::string::npos) << error;
#ifndef _WIN32
  // ScratchFile is used for the link and the pipe mainly for its destructor, which removes
  // whatever stands at the path, even when an assertion leaves the test early. Removing a link
  // leaves its target in place.
  const ScratchFile real_file("real.jsonl", std::string(kHead) + "\n"), link_file("link.jsonl", ""),
      fifo_file("fifo.jsonl", "");
  const fs::path real = real_file.path, link = link_file.path, fifo = fifo_file.path;
  // The constructor has already put a regular file at this path, and a link cannot be made over an
  // existing name. The pipe's path is cleared below for the same reason.
  fs::remove(link);
  fs::create_symlink(real, link);
  // The target is a recording that loads, as the last load of this test shows, so the link itself
  // is what is refused.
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
  const ScratchFile file("host.jsonl", Record("host", [](discrobot_sim *, discrobot_vclock *clock) {
    ASSERT_EQ(Robot_LoadDrive("Disc Robot", 0, 0, LOCATION_DEFAULT, 0), RES_SUCCESS);
    Follow(clock, "Disc Robot");
  }));
  const std::string path = file.str();
  // 0 means "none yet": the head has seq 0, so no frame can have it. The second pass uses this as
  // the latest point at which the divergence may show.
  uint32_t first_frame_seq = 0;
  for (const std::string &line : Lines(ReadAll(path)))
    if (first_frame_seq == 0 && line.find("\"write_printer\"") != std::string::npos)
      first_frame_seq = json::parse(line)["seq"].get<uint32_t>();
  // The first pass repeats the recorded session and the second takes the disc from the other bin.
  // Each loads a replay of its own, since one cannot be used twice.
  for (const bool same : {true, false}) {
    discrobot_sim_replay *replay = nullptr;
    char error[256] = "";
    ASSERT_EQ(discrobot_sim_replay_load(path.c_str(), &replay, error, sizeof error), DISCROBOT_SIM_OK) << error;
    // Install and be_host come before the first library call, because Robot_Initialize is itself a
    // recorded call and has to meet the replay's ports.
    ASSERT_EQ(discrobot_sim_replay_install(replay), DISCROBOT_SIM_OK);
    ASSERT_EQ(discrobot_sim_replay_be_host(replay, 1), DISCROBOT_SIM_OK);
    // The host sleeps between its looks as it likes: the replay's clock
    // answers the library with the recorded ticks.
    Robot_Initialize("session.log", 3);
    // From Robot_Initialize to Robot_EnumRobots the calls and their arguments follow RecordTo,
    // apart from the replay's own open and close callback. A change to that order there has to be
    // made here too.
    Robot_SetOpenCloseFunction(discrobot_sim_replay_open_close_callback);
    char names[4][100];
    // Goes in as the room for names, 4 of 100 characters, and comes back as the number of robots
    // found.
    uint32_t count = 4;
    Robot_EnumRobots(&names[0][0], sizeof names[0], &count);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(names[0], "Disc Robot");
    if (same)
      Robot_LoadDrive("Disc Robot", 0, 0, LOCATION_DEFAULT, 0);
    else
      Robot_LoadDrive("Disc Robot", 0, 0, LOCATION_LEFT_BIN, 0);
    RobotStatusRecord status{};
    // At most 200 looks, so a job that never ends cannot hang the test. A failed status call ends
    // the loop without failing the test, as the second pass is meant to leave the recording.
    for (int look = 0; look < 200; ++look) {
      ASSERT_EQ(discrobot_sim_replay_sleep(replay, 500), DISCROBOT_SIM_OK);
      if (Robot_GetRobotStatus("Disc Robot", &status) != RES_SUCCESS || status.dwSystemState != SYSSTATE_BUSY) break;
    }
    // Must come before finish: the recording ends with this host call, and without it the first
    // pass would not have made all the recorded calls.
    Robot_Destroy();
    discrobot_sim_replay_result result{};
    ASSERT_EQ(discrobot_sim_replay_finish(replay, &result), DISCROBOT_SIM_OK);
    char report[2048];
    discrobot_sim_replay_report(&result, report, sizeof report);
    if (same) {
      EXPECT_EQ(result.outcome, DISCROBOT_SIM_REPLAY_SAME) << report;
    } else {
      ASSERT_EQ(result.outcome, DISCROBOT_SIM_REPLAY_DIVERGED) << report;
      // The job from the other bin goes another way before its frame.
      EXPECT_STREQ(result.thread, "worker Disc Robot 1") << report;
      // At most, not equal: the job may part from the recording at an earlier call than its first
      // frame, but no later than that frame.
      EXPECT_LE(result.seq, first_frame_seq) << report;
    }
    EXPECT_EQ(discrobot_sim_replay_destroy(replay), DISCROBOT_SIM_OK);
  }
}

// The story is read from the loaded recording alone: nothing is installed or run, and the library
// is not started after the recording is made.
TEST(Replay, TheStoryTellsTheSessionWithoutReplaying) {
  const ScratchFile file("story.jsonl", Record("story", LoadDriveAndBack));
  const std::string path = file.str();
  discrobot_sim_replay *replay = nullptr;
  char error[256] = "";
  ASSERT_EQ(discrobot_sim_replay_load(path.c_str(), &replay, error, sizeof error), DISCROBOT_SIM_OK) << error;
  std::string told;
  std::vector<uint32_t> kinds;
  uint32_t last_ms = 0;
  for (uint32_t i = 0; i < discrobot_sim_replay_story_count(replay); ++i) {
    discrobot_sim_story_item item{};
    ASSERT_EQ(discrobot_sim_replay_story_item(replay, i, &item), DISCROBOT_SIM_OK);
    // Times may repeat but not go back, since several items can fall on the same millisecond.
    EXPECT_GE(item.ms, last_ms) << item.text;
    last_ms = item.ms;
    kinds.push_back(item.kind);
    // Gathers the whole story in one text, both to search below and to print when a check fails.
    told += std::string(item.robot) + ": " + item.text + "\n";
  }
  // Each of these kinds must turn up at least once; their order and number are left open. The
  // refused one comes from the session's call on "No Robot".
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
