// Regression recordings: sessions recorded on the simulator and kept in the
// tree (recordings/), replayed through today's library. A change to the
// engine that alters what it sends or answers fails here with the call it
// changed. scripts/rerecord_replays.sh makes them again, on purpose: with
// DISCROBOT_RERECORD set to a folder these tests record into it instead.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sim/tests/replay_fixture.h"

namespace discrobot::replay_test {
namespace {

void Publish(discrobot_sim *, discrobot_vclock *clock, int discs) {
  for (int disc = 0; disc < discs; ++disc) {
    ASSERT_EQ(Robot_LoadDrive("Disc Robot", 0, 0, LOCATION_DEFAULT, 0), RES_SUCCESS);
    Follow(clock, "Disc Robot");
    ASSERT_EQ(Robot_LoadPrinterFromDrive("Disc Robot", 0, 0), RES_SUCCESS);
    Follow(clock, "Disc Robot");
    while (Robot_WaitForPrinting("Disc Robot") == SYSERR_WAITING_FOR_PRINTER) discrobot_vclock_sleep(clock, 500);
    ASSERT_EQ(Robot_UnLoadPrinter("Disc Robot", LOCATION_DEFAULT), RES_SUCCESS);
    Follow(clock, "Disc Robot");
  }
}

void Clear(discrobot_vclock *clock) {
  RobotStatusRecord status{};
  Robot_GetRobotStatus("Disc Robot", &status);
  if (status.dwSystemState == SYSSTATE_ERROR) {
    Robot_KillSystemError("Disc Robot", 0);
    Follow(clock, "Disc Robot");
  }
}

// Four robots, each moved by a host thread of its own at the same time:
// their calls interleave, and each job's worker is its robot's.
void FourHostsAtOnce(discrobot_sim *, discrobot_vclock *clock) {
  std::atomic<int> attached{0}, done{0};
  std::vector<std::thread> hosts;
  for (const char *robot : {"Robot A", "Robot B", "Robot C", "Robot D"}) {
    hosts.emplace_back([clock, robot, &attached, &done] {
      discrobot_vclock_attach(clock);
      attached += 1;
      EXPECT_EQ(Robot_LoadDrive(robot, 0, 0, LOCATION_DEFAULT, 0), RES_SUCCESS);
      Follow(clock, robot);
      EXPECT_EQ(Robot_UnLoadDrive(robot, 0, 0, LOCATION_LEFT_BIN), RES_SUCCESS);
      Follow(clock, robot);
      done += 1;
      discrobot_vclock_detach(clock);
    });
    // One joins the clock at a time, while this thread waits on it: a
    // thread that takes part never blocks.
    const int joined = attached + 1;
    for (int look = 0; look < 1000000 && attached < joined; ++look) discrobot_vclock_sleep(clock, 1);
  }
  for (int look = 0; look < 10000 && done < 4; ++look) discrobot_vclock_sleep(clock, 100);
  for (std::thread &host : hosts) host.join();
}

struct Regression {
  const char *name;
  const char *scenario;
  Session session;
  bool listen;  // the host listens to the library's events
};

const Regression kRegressions[] = {
    {"movement", nullptr, LoadDriveAndBack, false},
    {"mispick",
     R"({"robots": [{"queue": "Disc Robot", "model": "Quillon Pro", "right": 20,
         "faults": [{"kind": "not_picked", "from": "right", "nth": 1}]}]})",
     [](discrobot_sim *, discrobot_vclock *clock) {
       ASSERT_EQ(Robot_LoadDrive("Disc Robot", 0, 0, LOCATION_DEFAULT, 0), RES_SUCCESS);
       Follow(clock, "Disc Robot");
       Clear(clock);
     },
     false},
    {"printer_reset",
     R"({"robots": [{"queue": "Disc Robot", "model": "Quillon Pro", "right": 20,
         "faults": [{"kind": "printer_reset", "count": 1, "after_acting": false}]}]})",
     [](discrobot_sim *, discrobot_vclock *clock) {
       ASSERT_EQ(Robot_LoadPrinter("Disc Robot", LOCATION_DEFAULT), RES_SUCCESS);
       Follow(clock, "Disc Robot");
       Clear(clock);
     },
     false},
    {"kiosk_switch", R"({"robots": [{"queue": "Disc Robot", "model": "Quillon Pro", "right": 1, "left": 3}]})",
     [](discrobot_sim *, discrobot_vclock *clock) {
       ASSERT_EQ(Robot_SetRobotOptions("Disc Robot", OPTION_KIOSK_MODE), RES_SUCCESS);
       for (int disc = 0; disc < 2; ++disc) {
         ASSERT_EQ(Robot_LoadDrive("Disc Robot", 0, 0, LOCATION_DEFAULT, 0), RES_SUCCESS);
         Follow(clock, "Disc Robot");
         Clear(clock);
         ASSERT_EQ(Robot_UnLoadDrive("Disc Robot", 0, 0, LOCATION_DEFAULT), RES_SUCCESS);
         Follow(clock, "Disc Robot");
         Clear(clock);
       }
     },
     false},
    {"four_hosts",
     R"({"robots": [{"queue": "Robot A", "right": 5}, {"queue": "Robot B", "right": 5},
                    {"queue": "Robot C", "right": 5}, {"queue": "Robot D", "right": 5}]})",
     FourHostsAtOnce, true},
    {"publish_three", nullptr, [](discrobot_sim *sim, discrobot_vclock *clock) { Publish(sim, clock, 3); }, true},
    {"reset_keeps_last_command",
     R"({"robots": [{"queue": "Disc Robot", "model": "Quillon Pro", "right": 20, "reset_last_command": "kept"}]})",
     [](discrobot_sim *, discrobot_vclock *clock) {
       ASSERT_EQ(Robot_LoadDrive("Disc Robot", 0, 0, LOCATION_DEFAULT, 0), RES_SUCCESS);
       Follow(clock, "Disc Robot");
       Robot_SystemAction("Disc Robot", SYSACTION_RESET_ROBOTICS);
       Follow(clock, "Disc Robot");
       ASSERT_EQ(Robot_UnLoadDrive("Disc Robot", 0, 0, LOCATION_DEFAULT), RES_SUCCESS);
       Follow(clock, "Disc Robot");
     },
     false},
};

class RegressionRecording : public ::testing::TestWithParam<Regression> {
 protected:
  // The kept recording's text; when re-recording, it is made now.
  std::string Kept() {
    const Regression &r = GetParam();
    if (const char *folder = std::getenv("DISCROBOT_RERECORD")) {
      RecordTo(std::string(folder) + "/" + r.name + ".jsonl", r.session, r.scenario, r.listen);
      return {};
    }
    const std::string text = ReadAll(std::string(DISCROBOT_RECORDINGS) + "/" + r.name + ".jsonl");
    EXPECT_FALSE(text.empty()) << r.name << ".jsonl is missing: make it with scripts/rerecord_replays.sh";
    return text;
  }
};

TEST_P(RegressionRecording, ReplaysWithNoDivergence) {
  const std::string text = Kept();
  if (text.empty()) GTEST_SKIP() << "re-recorded";
  const Replayed r = ReplayText(text);
  ASSERT_EQ(r.loaded, DISCROBOT_SIM_OK) << r.error;
  EXPECT_EQ(r.info.ending, DISCROBOT_SIM_REPLAY_END_CLEAN);
  EXPECT_EQ(r.result.outcome, DISCROBOT_SIM_REPLAY_SAME) << r.report;
  EXPECT_EQ(r.result.host_calls, r.info.host_calls) << r.report;
}

// One status reply a job read, with a flag set (and its checksum made
// right): the job goes another way at the call after it, on its own
// thread, and the report names the reply it came after.
TEST_P(RegressionRecording, AStatusReplyWithAFlagSetDivergesAtTheCallAfterIt) {
  const std::string text = Kept();
  if (text.empty()) GTEST_SKIP() << "re-recorded";
  std::vector<std::string> lines = Lines(text);
  const std::vector<size_t> replies = StatusReplies(lines);
  ASSERT_FALSE(replies.empty());
  const size_t edited = replies[replies.size() / 2];
  lines[edited] = WithFlags(lines[edited], 0x04);
  const json at = json::parse(lines[edited]);
  const Replayed r = ReplayText(Join(lines));
  ASSERT_EQ(r.result.outcome, DISCROBOT_SIM_REPLAY_DIVERGED) << r.report;
  EXPECT_EQ(std::string(r.result.thread), at["thread"].get<std::string>()) << r.report;
  EXPECT_GT(r.result.seq, at["seq"].get<uint32_t>()) << r.report;
  EXPECT_NE(std::string(r.result.last_status).find("not picked"), std::string::npos) << r.report;
  EXPECT_NE(std::string(r.result.last_status).find("(line " + std::to_string(edited + 1) + ")"), std::string::npos)
      << r.report;
  EXPECT_NE(std::string(r.result.host_call).find("Robot_"), std::string::npos) << r.report;
}

// Cut in the middle of a line anywhere (a host killed at any moment): the
// replay goes up to the last whole call and says where the recording ends;
// it never reports a divergence the cut made, and never waits for ever.
TEST_P(RegressionRecording, ACutAnywhereReplaysUpToTheLastWholeCall) {
  const std::string text = Kept();
  if (text.empty()) GTEST_SKIP() << "re-recorded";
  const std::vector<std::string> lines = Lines(text);
  for (size_t part = 1; part < 6; ++part) {
    const size_t keep = lines.size() * part / 6;
    SCOPED_TRACE("cut in line " + std::to_string(keep + 1));
    std::string cut = Join(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(keep)));
    cut += lines[keep].substr(0, lines[keep].size() / 2);
    const Replayed r = ReplayText(cut);
    ASSERT_EQ(r.loaded, DISCROBOT_SIM_OK) << r.error;
    EXPECT_EQ(r.info.last_line, keep);
    EXPECT_EQ(r.result.outcome, DISCROBOT_SIM_REPLAY_ENDED) << r.report;
    EXPECT_NE(r.report.find("cut in the middle of line " + std::to_string(keep + 1)), std::string::npos) << r.report;
  }
}

INSTANTIATE_TEST_SUITE_P(Kept, RegressionRecording, ::testing::ValuesIn(kRegressions),
                         [](const ::testing::TestParamInfo<Regression> &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace discrobot::replay_test
