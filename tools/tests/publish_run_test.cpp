// The publishing run driven without the command line, as another host
// would drive it: on a session of its own, with its records taken by the
// test instead of rendered.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "host/publish_run.h"
#include "host/records.h"
#include "host/render.h"
#include "host/session.h"
#include "term/output.h"
#include "words/codes.h"
#include "world/scenario.h"

namespace cli {
namespace {

// Robots, each with a fault of its own: the first two's the library
// recovers from (the first mispicks at the recorder, the second loses a
// command in a printer reset; a recovery that shows up in the other robot's
// records has crossed over); the third stands in errors, one the host
// clears and one the operator ends by closing the cover. The fourth drops
// its first disc on the way to the recorder; the fifth has a disc left in
// its recorder.
constexpr const char kRobots[] = R"({
  "robots": [
    {"queue": "Robot A", "model": "Quillon Pro", "right": 8, "print_ms": 1000,
     "faults": [{"kind": "not_picked", "from": "recorder", "nth": 2}]},
    {"queue": "Robot B", "model": "Quillon Pro", "right": 8, "print_ms": 1500,
     "faults": [{"kind": "printer_reset", "command": "MOVE_RECORDER_TO_PRINTER", "nth": 2}]},
    {"queue": "Robot C", "model": "Quillon Plus", "right": 8, "print_ms": 1200,
     "faults": [{"kind": "not_picked", "from": "right", "nth": 2, "flags": 4},
                {"kind": "cover_open", "at_ms": 244500, "duration_ms": 4000}]},
    {"queue": "Robot D", "model": "Quillon Plus", "right": 8, "print_ms": 1000,
     "faults": [{"kind": "drop", "command": "MOVE_RIGHTBIN_TO_RECORDER", "count": 1}]},
    {"queue": "Robot E", "model": "Quillon Plus", "right": 8, "print_ms": 1000,
     "operator_moves": [{"from": "right", "to": "recorder"}]}
  ]
})";
constexpr const char kMispick[] = "no disc picked at the recorder";
constexpr const char kPrinterReset[] = "the printer reset lost the command";

// A session on the simulator, on virtual time, kept to this process.
class PublishRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("discrobot-publish-run-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "robots.json") << kRobots;
    session_ = MakeSession();
  }
  std::unique_ptr<Session> MakeSession(bool follow_by_looking = false) const {
    GlobalOptions g;
    g.sim_given = true;
    g.scenario_file = (folder_ / "robots.json").string();
    HostOptions h;
    h.contained = true;
    h.follow_by_looking = follow_by_looking;
    return std::make_unique<Session>(g, h);
  }
  void TearDown() override {
    session_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  static PublishSettings Settings(const std::string &robot, uint32_t discs) {
    PublishSettings settings;
    settings.robot = robot;
    settings.discs = discs;
    settings.record_ms = 1000;
    return settings;
  }

  std::filesystem::path folder_;
  std::unique_ptr<Session> session_;
};

// Records as they come; a test may act on each one (on the run's thread).
struct Collected final : RecordSink {
  std::vector<Record> records;
  std::function<void(const Record &)> on_record;
  void Take(const Record &record) override {
    records.push_back(record);
    if (on_record) on_record(record);
  }
  template <class T>
  std::vector<T> All() const {
    std::vector<T> found;
    for (const Record &r : records)
      if (const T *t = std::get_if<T>(&r)) found.push_back(*t);
    return found;
  }
};

// A run's records in their order: it opens with the run on its robot,
// takes each disc through its steps to its end one after another, and ends
// with the summary.
void ExpectCompleteAndInOrder(const Collected &c, const std::string &robot, uint32_t discs) {
  ASSERT_FALSE(c.records.empty());
  const auto *started = std::get_if<record::PublishStarted>(&c.records.front());
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(started->robot, robot);
  ASSERT_TRUE(std::holds_alternative<record::RunSummary>(c.records.back()));
  uint32_t disc = 1;
  std::vector<record::DiscStep> steps;
  for (const Record &r : c.records) {
    if (const auto *e = std::get_if<record::DiscEvent>(&r)) {
      EXPECT_EQ(e->disc, disc);
      steps.push_back(e->step);
    }
    if (const auto *d = std::get_if<record::DiscDone>(&r)) {
      EXPECT_EQ(d->disc, disc);
      EXPECT_EQ(d->fate, record::Fate::kPublished);
      EXPECT_EQ(steps, (std::vector<record::DiscStep>{record::DiscStep::kLoaded, record::DiscStep::kRecorded,
                                                      record::DiscStep::kPrinted}))
          << "disc " << disc;
      steps.clear();
      ++disc;
    }
  }
  EXPECT_EQ(disc, discs + 1);
}

bool Mentions(const std::vector<std::string> &lines, const std::string &words) {
  for (const std::string &line : lines)
    if (line.find(words) != std::string::npos) return true;
  return false;
}

TEST_F(PublishRunTest, TwoRunsOnTwoRobotsAtOnceKeepToTheirOwnRobot) {
  constexpr uint32_t kDiscs = 4;
  Collected a, b;
  std::atomic<bool> b_done{false};
  int b_status = -1;
  std::thread second([&] {
    Session::ClockThread takes_part(*session_);
    PublishRun run(*session_, Settings("Robot B", kDiscs), b);
    b_status = run.Run();
    b_done.store(true);
  });
  PublishRun run(*session_, Settings("Robot A", kDiscs), a);
  const int a_status = run.Run();
  // Joined only once it is done: a thread of the clock that blocks outside
  // it would stop time for the other.
  while (!b_done.load()) session_->Sleep(100);
  second.join();

  EXPECT_EQ(a_status, 0);
  EXPECT_EQ(b_status, 0);
  ExpectCompleteAndInOrder(a, "Robot A", kDiscs);
  ExpectCompleteAndInOrder(b, "Robot B", kDiscs);
  const auto a_summary = std::get<record::RunSummary>(a.records.back());
  const auto b_summary = std::get<record::RunSummary>(b.records.back());
  EXPECT_EQ(a_summary.robot, "Robot A");
  EXPECT_EQ(b_summary.robot, "Robot B");
  for (const auto *summary : {&a_summary, &b_summary}) {
    EXPECT_TRUE(summary->ok);
    EXPECT_EQ(summary->published, kDiscs);
    ASSERT_TRUE(summary->accounted.has_value());
    EXPECT_TRUE(*summary->accounted);
  }
  // Each robot's own recovery, in its own records, and the other's in none.
  std::vector<std::string> a_told, b_told;
  for (const auto &r : a.All<record::Recovery>()) a_told.push_back(r.what);
  for (const auto &r : b.All<record::Recovery>()) b_told.push_back(r.what);
  EXPECT_TRUE(Mentions(a_told, kMispick));
  EXPECT_FALSE(Mentions(a_told, kPrinterReset));
  EXPECT_TRUE(Mentions(b_told, kPrinterReset));
  EXPECT_FALSE(Mentions(b_told, kMispick));
  EXPECT_TRUE(Mentions(a_summary.recoveries, kMispick));
  EXPECT_FALSE(Mentions(a_summary.recoveries, kPrinterReset));
  EXPECT_TRUE(Mentions(b_summary.recoveries, kPrinterReset));
}

// Cancelled while a disc is being recorded, the run stops, and its summary
// says where every disc of the robot is: the finished ones at the output,
// the one under way still in the recorder, the rest in the input.
TEST_F(PublishRunTest, ACancelledRunSaysWhereEveryDiscIs) {
  Collected c;
  PublishRun run(*session_, Settings("Robot A", 5), c);
  c.on_record = [&run](const Record &r) {
    const auto *e = std::get_if<record::DiscEvent>(&r);
    if (e && e->disc == 3 && e->step == record::DiscStep::kLoaded) run.Cancel();
  };
  EXPECT_EQ(run.Run(), 130);

  const auto summary = std::get<record::RunSummary>(c.records.back());
  EXPECT_EQ(summary.ending, "cancelled");
  EXPECT_FALSE(summary.ok);
  EXPECT_EQ(summary.published, 2u);
  ASSERT_NE(summary.records, nullptr);
  ASSERT_EQ(summary.records->size(), 3u);
  EXPECT_EQ((*summary.records)[2].fate, record::Fate::kUnfinished);
  ASSERT_TRUE(summary.places.has_value());
  std::map<std::string, std::vector<uint32_t>> runs_discs;  // the run's discs by place
  for (uint32_t i = 0; i < summary.records->size(); ++i) {
    const record::DiscRecord &d = (*summary.records)[i];
    ASSERT_NE(d.place, record::kNoPlace) << "disc " << i + 1;
    runs_discs[SimLocationWord(kDiscPlaces[d.place])].push_back(i + 1);
  }
  uint32_t others = 0;
  for (const record::PlaceCount &p : *summary.places) others += p.others;
  EXPECT_EQ(runs_discs["left bin"], (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(runs_discs["recorder"], (std::vector<uint32_t>{3}));
  EXPECT_EQ(others, 8u - 3u);
  ASSERT_TRUE(summary.accounted.has_value());
  EXPECT_TRUE(*summary.accounted);
  const auto steps = c.All<record::DiscEvent>();
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().step, record::DiscStep::kInterrupted);
  EXPECT_EQ(steps.back().disc, 3u);
}

// With no clearing allowed, the third robot's run stops at its second
// disc's load: the stop comes as a record of its own, its error as a code
// and a name, before the summary that says it in words.
TEST_F(PublishRunTest, AStoppedRunTellsWhereAndWhyAsARecord) {
  Collected c;
  PublishSettings settings = Settings("Robot C", 3);
  settings.retries = 0;
  EXPECT_EQ(PublishRun(*session_, settings, c).Run(), kExitRobotError);
  const auto stops = c.All<record::RunStopped>();
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].disc, 2u);
  EXPECT_EQ(stops[0].step, "load");
  EXPECT_EQ(stops[0].end, JobEnd::kRobotError);
  EXPECT_EQ(stops[0].error, uint32_t{SYSERR_NOT_PICKED});
  EXPECT_EQ(stops[0].error_name, "SYSERR_NOT_PICKED");
  EXPECT_EQ(stops[0].status, kExitRobotError);
  ASSERT_GE(c.records.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<record::RunStopped>(c.records[c.records.size() - 2]));
  const auto summary = std::get<record::RunSummary>(c.records.back());
  EXPECT_EQ(summary.ending, "stopped at disc 2 (load): robot error 8 SYSERR_NOT_PICKED: no disc was picked");
}

// A dropped disc is never cleared, whatever the retries allow: the run
// stops at its first, which lies on the floor, names where it fell and what
// to do, and no second disc follows it.
TEST_F(PublishRunTest, ADroppedDiscStopsTheRunAtOnce) {
  Collected c;
  PublishSettings settings = Settings("Robot D", 3);
  settings.retries = 5;
  EXPECT_EQ(PublishRun(*session_, settings, c).Run(), kExitRobotError);
  EXPECT_TRUE(c.All<record::ErrorClearing>().empty()) << "cleared";
  const auto stops = c.All<record::RunStopped>();
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_TRUE(stops[0].dropped);
  EXPECT_EQ(stops[0].error, uint32_t{SYSERR_DROPPED_AT_RECORDER});
  EXPECT_EQ(stops[0].standing, uint32_t{SYSERR_DROPPED_DISC}) << "the name the robot's status gives it";
  EXPECT_NE(stops[0].next.find("pick up the disc that fell on the way to the recorder"), std::string::npos)
      << stops[0].next;
  EXPECT_EQ(session_->world().CountAt("Robot D", DISCROBOT_SIM_LOC_FLOOR), 1u);
  const auto summary = std::get<record::RunSummary>(c.records.back());
  ASSERT_TRUE(summary.stop.has_value());
  EXPECT_EQ(summary.next, stops[0].next);
}

// A disc left in the recorder: the run is refused before it tells
// anything, and with clear_first the disc goes to the reject first.
TEST_F(PublishRunTest, ARobotWithADiscInTheWayIsRefusedOrClearedFirst) {
  Collected refused;
  PublishSettings settings = Settings("Robot E", 1);
  try {
    PublishRun(*session_, settings, refused).Run();
    ADD_FAILURE() << "not refused";
  } catch (const Failure &f) {
    EXPECT_EQ(f.status, kExitRefused);
    EXPECT_NE(std::string(f.what()).find("the recorder holds disc 8 already"), std::string::npos) << f.what();
  }
  EXPECT_TRUE(refused.records.empty());
  Collected cleared;
  settings.clear_first = true;
  EXPECT_EQ(PublishRun(*session_, settings, cleared).Run(), kExitOk);
  EXPECT_EQ(session_->world().DiscsAt("Robot E", DISCROBOT_SIM_LOC_REJECT), (std::vector<uint32_t>{8}));
}

// A recording command's exit status comes with its disc; three failures
// in a row stop the run, and so does a command that cannot run, at once.
TEST_F(PublishRunTest, ARecordingCommandSaysHowItEnded) {
  struct Case {
    const char *command;
    uint32_t stopped_at;
    std::string says;
  };
  const Case cases[] = {{"exit 3", 3, "3 recordings failed in a row (discs 1 to 3)"},
                        {"discrobot-test-no-such-command", 1, "the recording command could not run"}};
  session_.reset();  // a session at a time
  for (const Case &k : cases) {
    SCOPED_TRACE(k.command);
    const std::unique_ptr<Session> session = MakeSession();
    Collected c;
    PublishSettings settings = Settings("Robot A", 6);
    settings.record_cmd = k.command;
    EXPECT_EQ(PublishRun(*session, settings, c).Run(), kExitIncomplete);
    const auto stops = c.All<record::RunStopped>();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].disc, k.stopped_at);
    EXPECT_EQ(stops[0].step, "record");
    EXPECT_NE(stops[0].refusal.find(k.says), std::string::npos) << stops[0].refusal;
    for (const auto &e : c.All<record::DiscEvent>()) {
      if (e.step == record::DiscStep::kRecordingFailed) {
        EXPECT_EQ(e.exit, std::optional<int>(3));
      }
    }
  }
}

// Between two looks that matter, the host waits on the clock's alarm, not
// at every half second: what it tells of a run with recoveries, to the
// tenth of a second, is what looking every half second told, and it looks
// at the robot far less often.
TEST_F(PublishRunTest, FollowingByTheAlarmTellsWhatLookingEveryHalfSecondTold) {
  session_.reset();
  struct Followed {
    std::string told;  // the records of the robots' runs, as --json and the text write them
    size_t looks = 0;  // progress records: one at each look at a job, and a few more
  };
  // Records rendered both ways as they come; progress records counted.
  struct BothWays final : RecordSink {
    BothWays(Output &j, Output &t, size_t &progress) : json(j), text(t), looks(progress) {}
    Renderer json, text;
    size_t &looks;
    void Take(const Record &r) override {
      json.Take(r);
      text.Take(r);
      looks += std::holds_alternative<record::RunProgress>(r);
    }
  };
  auto follow = [this](bool by_looking) {
    Followed f;
    const std::unique_ptr<Session> session = MakeSession(by_looking);
    std::ostringstream json, text;
    Output json_out(true, false, json), text_out(false, false, text);
    BothWays both(json_out, text_out, f.looks);
    for (const char *robot : {"Robot A", "Robot B", "Robot C"})
      EXPECT_EQ(PublishRun(*session, Settings(robot, 3), both).Run(), 0);
    f.told = json.str() + text.str();
    return f;
  };
  const Followed looking = follow(true);
  const Followed alarm = follow(false);
  EXPECT_EQ(alarm.told, looking.told);
  EXPECT_NE(looking.told.find(kMispick), std::string::npos);
  EXPECT_NE(looking.told.find(kPrinterReset), std::string::npos);
  EXPECT_NE(looking.told.find("\"cleared\":[\"disc 2: load: "), std::string::npos) << looking.told;
  EXPECT_NE(looking.told.find("waiting for the cover to be closed"), std::string::npos)
      << looking.told;
  EXPECT_LT(alarm.looks * 3, looking.looks) << alarm.looks << " looks against " << looking.looks;
}

// A run longer than the tick counter's 2^32 ms (49.7 days: two recordings
// of 24.8 days): the steps that pass that point neither time out nor count
// their time from 0 again.
TEST_F(PublishRunTest, ARunLongerThanTheTicksWrapKeepsCountingItsTime) {
  Collected c;
  PublishSettings settings = Settings("Robot A", 2);
  // The second disc's way to the printer (with its mispick) passes 2^32 ms.
  settings.record_ms = (1u << 31) - 19250;
  EXPECT_EQ(PublishRun(*session_, settings, c).Run(), 0);
  const auto done = c.All<record::DiscDone>();
  ASSERT_EQ(done.size(), 2u);
  for (const record::DiscDone &d : done) {
    EXPECT_GT(d.took_ms, settings.record_ms) << "disc " << d.disc;
    EXPECT_LT(d.took_ms, uint64_t{settings.record_ms} + 120000) << "disc " << d.disc;
  }
  const auto steps = c.All<record::DiscEvent>();
  ASSERT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps[4].step, record::DiscStep::kRecorded);
  EXPECT_LT(steps[4].ms, uint64_t{1} << 32);
  EXPECT_GT(steps[5].ms, uint64_t{1} << 32);
  const auto summary = std::get<record::RunSummary>(c.records.back());
  EXPECT_EQ(summary.total_ms, done[1].ms);
}

}  // namespace
}  // namespace cli
