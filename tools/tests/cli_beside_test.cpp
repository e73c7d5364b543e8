// Commands beside one that holds the simulated robots, as an operator runs
// them from a second terminal: what they are told, what cancel reaches, and
// what the jobs folder keeps of the background jobs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#endif

#include "cli_run.h"

namespace {

using cli_test::Child;
using cli_test::Contains;
using cli_test::Discrobot;
using cli_test::Ran;

// Each test has a runtime folder of its own (the jobs' notes live there)
// and a state file of its own, which its commands share.
class Beside : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *was = std::getenv(cli_test::RuntimeVariable().c_str());
    had_runtime_ = was != nullptr;
    if (was) runtime_before_ = was;
    runtime_ = cli_test::NewTempFolder("discrobot-runtime-");
    cli_test::SetVariable(cli_test::RuntimeVariable(), runtime_.c_str());
    state_ = runtime_ + "/robots.state";
    ASSERT_EQ(Run({"--sim-reset", "list"}).status, 0);
  }
  void TearDown() override {
    cli_test::SetVariable(cli_test::RuntimeVariable(), had_runtime_ ? runtime_before_.c_str() : nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
  }
  std::vector<std::string> On(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--sim-state", state_});
    return args;
  }
  Ran Run(const std::vector<std::string> &args) const { return Discrobot(On(args)); }
  // A background job's outcome files, not yet read.
  std::vector<std::filesystem::path> Outcomes() const {
    std::vector<std::filesystem::path> found;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(runtime_))
      if (entry.path().extension() == ".ended") found.push_back(entry.path());
    return found;
  }
  // The status of robot 2 as JSON, looked at until `wanted` holds of it
  // (the holder saves the robots when a step of its own ends).
  template <typename Wanted>
  nlohmann::json StatusWhen(Wanted wanted) const {
    nlohmann::json status;
    for (int look = 0; look < 300; ++look) {
      const Ran ran = Run({"--json", "status", "2"});
      EXPECT_EQ(ran.status, 0) << ran.err;
      if (ran.status != 0) return status;
      status = ran.Last("status");
      if (wanted(status)) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "never seen: " << status.dump();
    return status;
  }

  std::string runtime_, runtime_before_, state_;
  bool had_runtime_ = false;
};

bool Says(const std::string &line) { return Contains(line, "sent MOVE_"); }

TEST_F(Beside, StatusListAndInfoAnswerFromWhatTheHolderLastSaved) {
  Child holder(On({"--speed", "20", "publish", "2", "--discs", "2"}));
  ASSERT_TRUE(holder.WaitForLine([](const std::string &l) { return Contains(l, "disc 1: in the recorder"); },
                                 std::chrono::seconds(60)));
  // The load's end was saved: the disc is in the recorder, as the holder says.
  const nlohmann::json status =
      StatusWhen([](const nlohmann::json &s) { return s.contains("holder") && !s["holder"]["last_step"].is_null(); });
  ASSERT_TRUE(status.contains("holder")) << status.dump();
  EXPECT_EQ(status["holder"]["process"], holder.pid());
  EXPECT_TRUE(Contains(status["holder"]["command"].get<std::string>(), "publish 2 --discs 2"));
  EXPECT_TRUE(Contains(status["holder"]["last_step"].get<std::string>(), "disc 1")) << status.dump();
  EXPECT_GE(status["bins"]["recorder"].get<int>() + status["bins"]["printer"].get<int>() +
                status["bins"]["arm"].get<int>() + status["bins"]["left"].get<int>(),
            6)
      << "disc 1 has left the right bin: " << status.dump();
  const Ran text = Run({"status", "2"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.OutLines().at(0).rfind("held by discrobot process " + std::to_string(holder.pid()) + " (", 0), 0u)
      << text.out;
  for (const std::vector<std::string> &beside : {std::vector<std::string>{"--json", "list"}, {"--json", "info", "2"}}) {
    const Ran ran = Run(beside);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.Objects().back()["holder"]["process"], holder.pid()) << ran.out;
  }
  // A movement beside it is still refused: the robots are the holder's.
  const Ran moving = Run({"unload-drive", "1"});
  EXPECT_EQ(moving.status, 4) << moving.err;
  const Ran ended = holder.Finish(std::chrono::seconds(60));
  ASSERT_EQ(ended.status, 0) << ended.err;
  const Ran after = Run({"--json", "status", "2"});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_FALSE(after.Last("status").contains("holder")) << after.out;
  EXPECT_EQ(after.Last("status")["bins"]["left"], 7) << "both discs published";
}

TEST_F(Beside, CancelStopsACommandInAnotherTerminal) {
  Child holder(On({"--speed", "2", "load-drive", "2"}));
  ASSERT_TRUE(holder.WaitForLine(Says, std::chrono::seconds(60)));
  const Ran listed = Run({"--json", "jobs"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  ASSERT_EQ(listed.Last("jobs")["jobs"].size(), 1u) << listed.out;
  EXPECT_EQ(listed.Last("jobs")["jobs"][0]["background"], false);
  EXPECT_EQ(listed.Last("jobs")["jobs"][0]["running"], true);
  const Ran cancel = Run({"--json", "cancel", "2"});
  ASSERT_EQ(cancel.status, 0) << cancel.err;
  const nlohmann::json said = cancel.Last("cancel");
  EXPECT_EQ(said["cancelled"], true) << cancel.out;
  EXPECT_EQ(said["process"], holder.pid());
  EXPECT_EQ(said["job"], "load-drive");
  EXPECT_EQ(said["background"], false);
  EXPECT_EQ(said["ended"], true);
  // The command ended as Ctrl-C would have ended it: its job cancelled
  // through its library, and where its discs are told.
  const Ran ended = holder.Finish(std::chrono::seconds(30));
  EXPECT_EQ(ended.status, 130) << ended.err;
  EXPECT_TRUE(Contains(ended.out, "cancelled after")) << ended.out;
  EXPECT_TRUE(Contains(ended.out, "every disc accounted for")) << ended.out;
  const Ran again = Run({"cancel", "2"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(Contains(again.out, "nothing to cancel")) << again.out;
}

TEST_F(Beside, AWatchBesideTheHolderFollowsItUntilItLetsGo) {
  Child holder(On({"--speed", "10", "publish", "2", "--discs", "1"}));
  const int64_t pid = holder.pid();
  ASSERT_TRUE(holder.WaitForLine([](const std::string &l) { return Contains(l, "publishing 1 disc"); },
                                 std::chrono::seconds(60)));
  Child watch(On({"--json", "status", "2", "--watch"}));
  const Ran held = holder.Finish(std::chrono::seconds(60));
  ASSERT_EQ(held.status, 0) << held.err;
  const Ran watched = watch.Finish(std::chrono::seconds(30));
  ASSERT_EQ(watched.status, 0) << watched.err;
  const std::vector<nlohmann::json> objects = watched.Objects();
  ASSERT_GE(objects.size(), 3u) << watched.out;
  EXPECT_EQ(objects.back()["event"], "released");
  EXPECT_EQ(objects.back()["process"], pid);
  // It saw the disc on its way: the robots as saved after a step, then as
  // the holder left them.
  EXPECT_NE(objects.front()["bins"], objects[objects.size() - 2]["bins"]) << watched.out;
  EXPECT_EQ(objects[objects.size() - 2]["bins"]["left"], 6) << watched.out;
}

TEST_F(Beside, ABackgroundRunsOutcomeIsToldOnceAndKeptForAWeek) {
  const Ran started = Run({"--json", "--speed", "0", "publish", "2", "--discs", "1", "--no-wait"});
  ASSERT_EQ(started.status, 0) << started.err;
  const int64_t pid = started.Last("started")["process"];
  const Ran waited = Run({"--json", "jobs", "--wait"});
  ASSERT_EQ(waited.status, 0) << waited.err;
  const nlohmann::json jobs = waited.Last("jobs")["jobs"];
  ASSERT_EQ(jobs.size(), 1u) << waited.out;
  EXPECT_EQ(jobs[0]["process"], pid);
  EXPECT_EQ(jobs[0]["running"], false);
  EXPECT_EQ(jobs[0]["status"], 0);
  bool summary = false;
  for (const nlohmann::json &object : jobs[0]["outcome"]) summary = summary || object["event"] == "summary";
  EXPECT_TRUE(summary) << jobs.dump();
  const Ran read = Run({"jobs"});
  EXPECT_EQ(read.out, "no job is running, and no background job has ended unread\n") << "told once";

  // One left unread for more than a week is gone.
  const Ran second = Run({"--json", "--speed", "0", "publish", "2", "--discs", "1", "--no-wait"});
  ASSERT_EQ(second.status, 0) << second.err;
  const int64_t second_pid = second.Last("started")["process"];
  for (int look = 0; look < 600 && (!cli_test::ProcessEnded(second_pid) || Outcomes().empty()); ++look)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(Outcomes().size(), 1u);
  const auto file = Outcomes()[0];
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(24 * 8));
  const Ran old = Run({"--json", "jobs"});
  ASSERT_EQ(old.status, 0) << old.err;
  EXPECT_TRUE(old.Last("jobs")["jobs"].empty()) << old.out;
  EXPECT_TRUE(Outcomes().empty());
}

// A background job's end is told as a foreground one's: a disc that fell
// is named, with the advice that never clears it.
TEST_F(Beside, ABackgroundJobsEndTellsADroppedDisc) {
  const std::string drop = std::string(DISCROBOT_DOCS) + "/examples/drop-at-recorder.json";
  const Ran started = Run({"--sim", drop, "--sim-reset", "--speed", "0", "load-drive", "--no-wait"});
  ASSERT_EQ(started.status, 0) << started.err;
  const Ran waited = Run({"--json", "jobs", "--wait"});
  ASSERT_EQ(waited.status, 0) << waited.err;
  const nlohmann::json jobs = waited.Last("jobs")["jobs"];
  ASSERT_EQ(jobs.size(), 1u) << waited.out;
  EXPECT_EQ(jobs[0]["status"], 6);
  // A copy: a member it lacks reads as null.
  nlohmann::json end = jobs[0]["outcome"].back();
  EXPECT_EQ(end["event"], "end") << jobs.dump();
  EXPECT_EQ(end["dropped"], true) << jobs.dump();
  EXPECT_EQ(end["standing_error_name"], "SYSERR_DROPPED_DISC") << jobs.dump();
}

#ifndef _WIN32
TEST_F(Beside, ABackgroundJobKilledIsToldOnceAsEndedWithoutTelling) {
  const Ran started = Run({"--json", "--speed", "1", "load-drive", "2", "--no-wait"});
  ASSERT_EQ(started.status, 0) << started.err;
  const int64_t pid = started.Last("started")["process"];
  ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
  for (int look = 0; look < 200 && !cli_test::ProcessEnded(pid); ++look)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const Ran listed = Run({"jobs"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(Contains(listed.out, "load-drive of process " + std::to_string(pid) + " ended without telling how"))
      << listed.out;
  EXPECT_EQ(Run({"jobs"}).out, "no job is running, and no background job has ended unread\n");
}

// The folder is the user's alone: one that a link stands for, or that
// others may write in, could have another user read or plant the notes.
TEST_F(Beside, AJobsFolderThatIsALinkOrOpenToOthersIsNotUsed) {
  const std::filesystem::path folder = std::filesystem::path(runtime_) / ("discrobot-" + std::to_string(getuid()));
  std::filesystem::remove_all(folder);
  const std::filesystem::path elsewhere = std::filesystem::path(runtime_) / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, folder);
  const Ran linked = Discrobot({"jobs"});
  EXPECT_EQ(linked.status, 4);
  EXPECT_EQ(linked.err, "discrobot: the jobs' folder " + folder.string() + " cannot be used: cannot use " +
                            folder.string() + ": it is not a folder\n");
  std::filesystem::remove(folder);
  std::filesystem::create_directory(folder);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  const Ran open = Discrobot({"jobs"});
  EXPECT_EQ(open.status, 4);
  EXPECT_TRUE(Contains(open.err, "others may use it too")) << open.err;
}
#endif

}  // namespace
