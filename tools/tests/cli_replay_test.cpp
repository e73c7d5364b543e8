// discrobot replay: a kept recording replays with no divergence (exit 0),
// one with an edited status reply ends with the divergence in words and
// its own exit status, a recording that cannot be used is one line and
// status 4, and --story tells the session without replaying it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli_run.h"

namespace cli_test {
namespace {

const std::string kMovement = std::string(DISCROBOT_RECORDINGS) + "/movement.jsonl";

// The kept recording with the error flags of the status reply that told
// the first job its command was done set to "not picked" (its checksum made
// right): the library then goes another way.
std::string EditedCopy() {
  std::ifstream in(kMovement, std::ios::binary);
  std::string text, line;
  std::string last_state;
  bool edited = false;
  while (std::getline(in, line)) {
    // The recorder writes these members as such: a worker's status read.
    const size_t at = line.find("\"data\":\"");
    if (!edited && at != std::string::npos && Contains(line, "\"op\":\"get_printer_data\"") &&
        Contains(line, "\"result\":0") && Contains(line, "\"thread\":\"worker ")) {
      const size_t from = at + 8;
      std::string data = line.substr(from, line.find('"', from) - from);
      if (data.size() == 180 && data.substr(140, 2) == "49" && data.substr(138, 2) == "00" && last_state == "42") {
        data.replace(138, 2, "04");
        unsigned sum = 0;
        for (size_t i = 1; i < 88; ++i) sum += static_cast<unsigned>(std::stoul(data.substr(i * 2, 2), nullptr, 16));
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", sum & 0xFFu);
        data.replace(176, 2, hex);
        line.replace(from, 180, data);
        edited = true;
      }
      if (data.size() == 180) last_state = data.substr(140, 2);
    }
    text += line + "\n";
  }
  EXPECT_TRUE(edited);
  const std::string path = TempFolder() + "/edited.jsonl";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}

TEST(ReplayCommand, AKeptRecordingReplaysWithNoDivergence) {
  const Ran ran = Discrobot({"replay", kMovement});
  EXPECT_EQ(ran.status, 0) << ran.err;
  ASSERT_EQ(ran.OutLines().size(), 1u) << ran.out;
  EXPECT_TRUE(Contains(ran.out, " library calls: no divergence\n")) << ran.out;
  EXPECT_EQ(ran.out.rfind("replayed ", 0), 0u) << ran.out;

  const Ran json = Discrobot({"--json", "replay", kMovement});
  EXPECT_EQ(json.status, 0) << json.err;
  const nlohmann::json end = json.Last("replay");
  EXPECT_EQ(end["outcome"], "no divergence");
  EXPECT_GT(end["library_calls"].get<int>(), 100);
}

// The command line's own session, recorded and replayed: a publishing run
// of three discs, whose host listens to the library's events and asks for
// the status from within them.
TEST(ReplayCommand, ARecordedPublishingRunReplaysWithNoDivergence) {
  const std::string file = TempFolder() + "/publish.jsonl";
  const Ran recorded = Discrobot({"--sim-reset", "--speed", "0", "--record", file, "publish", "--discs", "3"});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  const Ran ran = Discrobot({"replay", file});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_TRUE(Contains(ran.out, " library calls: no divergence\n")) << ran.out;
}

TEST(ReplayCommand, AnEditedStatusReplyEndsWithTheDivergenceInWords) {
  const std::string edited = EditedCopy();
  const Ran ran = Discrobot({"replay", edited});
  EXPECT_EQ(ran.status, 9) << ran.out << ran.err;
  EXPECT_EQ(ran.out.rfind("divergence at call ", 0), 0u) << ran.out;
  EXPECT_TRUE(Contains(ran.out, "on thread worker Disc Robot 1\n")) << ran.out;
  EXPECT_TRUE(Contains(ran.out, "  recorded: ")) << ran.out;
  EXPECT_TRUE(Contains(ran.out, "  after:    line ")) << ran.out;
  EXPECT_TRUE(Contains(ran.out, "Robot_LoadDrive")) << ran.out;
  EXPECT_TRUE(Contains(ran.out, "error flags 0x04 (not picked)")) << ran.out;

  const Ran json = Discrobot({"--json", "replay", edited});
  EXPECT_EQ(json.status, 9);
  const nlohmann::json end = json.Last("replay");
  EXPECT_EQ(end["outcome"], "diverged");
  EXPECT_EQ(end["divergence"]["thread"], "worker Disc Robot 1");
  EXPECT_TRUE(end["divergence"]["recorded"].is_string());
}

TEST(ReplayCommand, ARecordingThatCannotBeUsedIsOneLine) {
  const std::string folder = TempFolder();
  const std::string newer = folder + "/newer.jsonl";
  std::ofstream(newer, std::ios::binary) << R"({"seq":0,"thread":"host 1","kind":"head","format":7})" "\n";
  const std::string junk = folder + "/junk.jsonl";
  std::ofstream(junk, std::ios::binary) << std::string("\x7f" "ELF\x02\x01\x01", 7) << "\n";
  const struct {
    std::string file, says;
  } cases[] = {
      {newer, "the recording is of format 7, newer than this replay reads"},
      {junk, "line 1: it is not JSON"},
      {folder + "/absent.jsonl", "cannot read "},
      {folder, "it is a folder"},
  };
  for (const auto &c : cases) {
    const Ran ran = Discrobot({"replay", c.file});
    EXPECT_EQ(ran.status, 4) << c.file;
    ASSERT_EQ(ran.ErrLines().size(), 1u) << ran.err;
    EXPECT_EQ(ran.err.rfind("discrobot: cannot replay " + c.file + ": ", 0), 0u) << ran.err;
    EXPECT_TRUE(Contains(ran.err, c.says)) << ran.err;
    EXPECT_EQ(ran.out, "");
  }
}

TEST(ReplayCommand, TheStoryTellsTheSessionWithoutReplaying) {
  const Ran ran = Discrobot({"replay", "--story", kMovement});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(Contains(ran.out, "] Disc Robot: frame MOVE_RIGHTBIN_TO_RECORDER\n")) << ran.out;
  EXPECT_TRUE(Contains(ran.out, "] 1 robot(s) found: Disc Robot\n")) << ran.out;
  EXPECT_TRUE(Contains(ran.out, "the recording ends cleanly")) << ran.out;
  const Ran json = Discrobot({"--json", "replay", "--story", kMovement});
  bool command = false;
  for (const nlohmann::json &object : json.Objects())
    command = command || (object["event"] == "story" && object["kind"] == "command" && object["robot"] == "Disc Robot");
  EXPECT_TRUE(command) << json.out;
}

}  // namespace
}  // namespace cli_test
