// The files the command line opens by the names it is given: a symbolic
// link, a FIFO, a device or a folder in the place of one is refused with one
// line and status 4, at once (no open waits), and nothing is written, where
// the name points or beside it; a file larger or nested deeper than its
// kind may be is refused the same way; and a state that cannot be kept
// (a full disc) fails the move that left it, which then tells no success.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "cli_run.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteText(const fs::path &path, const std::string &text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// What a folder holds: each name with its kind, and a regular file's bytes.
std::map<std::string, std::string> Contents(const fs::path &dir) {
  std::map<std::string, std::string> contents;
  for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
    const fs::file_status status = fs::symlink_status(entry.path());
    std::string what = std::to_string(static_cast<int>(status.type()));
    if (status.type() == fs::file_type::regular)
      what += fs::file_size(entry.path()) < 4096 ? ":" + ReadText(entry.path())
                                                 : ":" + std::to_string(fs::file_size(entry.path()));
    contents[entry.path().filename().string()] = what;
  }
  return contents;
}

// A JSON text nested `depth` arrays deep, as the value of a key.
std::string Nested(const std::string &before, size_t depth, const std::string &after) {
  return before + std::string(depth, '[') + std::string(depth, ']') + after;
}

struct Planted {
  std::string name;
  // Puts something in the folder (which holds "target", a file of the
  // user's) and gives the command's arguments.
  std::function<std::vector<std::string>(const fs::path &dir)> plant;
  std::string says;
  // A regular state file that cannot be used: its lock is taken to read
  // it, and only the lock is written.
  bool locked = false;
};
void PrintTo(const Planted &c, std::ostream *os) { *os << c.name; }
std::string PlantedName(const ::testing::TestParamInfo<Planted> &info) { return info.param.name; }

class PlantedTest : public ::testing::TestWithParam<Planted> {};

TEST_P(PlantedTest, IsRefusedAtOnceInOneLineAndNothingIsWritten) {
  const fs::path dir = NewTempFolder("discrobot-planted-");
  WriteText(dir / "target", "the user's own\n");
  WriteText(dir / "scenario.json", R"({"robots": [{"queue": "R", "right": 3}]})");
  const std::vector<std::string> args = GetParam().plant(dir);
  const auto before = Contents(dir);
  const auto start = std::chrono::steady_clock::now();
  const Ran ran = Discrobot(args, std::chrono::seconds(30));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "an open waited";
  EXPECT_EQ(ran.status, 4) << ran.out << ran.err;
  EXPECT_EQ(ran.ErrLines().size(), 1u) << ran.err;
  EXPECT_TRUE(Contains(ran.err, GetParam().says)) << ran.err;
  auto after = Contents(dir);
  if (GetParam().locked) {
    EXPECT_EQ(after.erase("st.lock"), 1u);
  }
  EXPECT_EQ(after, before) << "something was written";
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  fs::remove_all(dir);
}

std::string At(const fs::path &dir, const char *name) { return (dir / name).string(); }

void Link(const fs::path &dir, const char *name, const char *to = "target") {
  fs::create_symlink(dir / to, dir / name);
}
void Fifo(const fs::path &dir, const char *name) { ASSERT_EQ(mkfifo(At(dir, name).c_str(), 0600), 0); }
// A file of that size that takes no room on the disc.
void Sparse(const fs::path &path, uintmax_t size) {
  WriteText(path, "{}");
  fs::resize_file(path, size);
}

const std::string kNotRegular = "it is not a regular file (a device, a FIFO or a socket)";

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedTest,
    ::testing::Values(
        // The state file and the two beside it.
        Planted{"StateALink",
                [](const fs::path &d) {
                  Link(d, "st");
                  return std::vector<std::string>{"--sim-state", At(d, "st"), "list"};
                },
                "st: it is a symbolic link; a state file must be a regular file"},
        Planted{"StateALinkUnderReset",
                [](const fs::path &d) {
                  Link(d, "st");
                  return std::vector<std::string>{"--sim-state", At(d, "st"), "--sim-reset", "load-drive", "1"};
                },
                "it is a symbolic link"},
        Planted{"StateAFifo",
                [](const fs::path &d) {
                  Fifo(d, "st");
                  return std::vector<std::string>{"--sim-state", At(d, "st"), "list"};
                },
                kNotRegular},
        Planted{"StateADeviceUnderReset",
                [](const fs::path &) {
                  return std::vector<std::string>{"--sim-state", "/dev/null", "--sim-reset", "list"};
                },
                "cannot keep the simulated robots in /dev/null: " + kNotRegular},
        Planted{"StateAFolder",
                [](const fs::path &d) {
                  fs::create_directory(d / "st");
                  return std::vector<std::string>{"--sim-state", At(d, "st"), "list"};
                },
                "it is a folder"},
        Planted{"TemporaryALink",
                [](const fs::path &d) {
                  Link(d, "st.tmp");
                  return std::vector<std::string>{"--sim-state", At(d, "st"), "load-drive", "1"};
                },
                "st.tmp, where its new state is written first: it is a symbolic link"},
        Planted{"TemporaryAFifo",
                [](const fs::path &d) {
                  Fifo(d, "st.tmp");
                  return std::vector<std::string>{"--sim-state", At(d, "st"), "list"};
                },
                kNotRegular},
        Planted{"LockALink",
                [](const fs::path &d) {
                  Link(d, "st.lock");
                  return std::vector<std::string>{"--sim-state", At(d, "st"), "list"};
                },
                "st.lock: it is a symbolic link"},
        Planted{"LockAHardLink",
                [](const fs::path &d) {
                  fs::create_hard_link(d / "target", d / "st.lock");
                  return std::vector<std::string>{"--sim-state", At(d, "st"), "list"};
                },
                "st.lock: it is a hard link"},
        // The scenario.
        Planted{"ScenarioALink",
                [](const fs::path &d) {
                  Link(d, "linked.json", "scenario.json");
                  return std::vector<std::string>{"--sim", At(d, "linked.json"), "--sim-state", At(d, "st"), "list"};
                },
                "linked.json: it is a symbolic link"},
        Planted{"ScenarioAFifo",
                [](const fs::path &d) {
                  Fifo(d, "fifo.json");
                  return std::vector<std::string>{"--sim", At(d, "fifo.json"), "--sim-state", At(d, "st"), "list"};
                },
                kNotRegular},
        Planted{"ScenarioADevice",
                [](const fs::path &d) {
                  return std::vector<std::string>{"--sim", "/dev/zero", "--sim-state", At(d, "st"), "list"};
                },
                "cannot read the scenario file /dev/zero: " + kNotRegular},
        // The log, the trace and the simulated registry.
        Planted{"LogALink",
                [](const fs::path &d) {
                  Link(d, "run.log");
                  return std::vector<std::string>{"--log", At(d, "run.log"), "--sim-state", At(d, "st"), "list"};
                },
                "run.log: it is a symbolic link"},
        Planted{"LogAFifo",
                [](const fs::path &d) {
                  Fifo(d, "run.log");
                  return std::vector<std::string>{"--log", At(d, "run.log"), "--sim-state", At(d, "st"), "list"};
                },
                kNotRegular},
        Planted{"TraceALink",
                [](const fs::path &d) {
                  Link(d, "run.json");
                  return std::vector<std::string>{"--trace", At(d, "run.json"), "--sim-state", At(d, "st"), "list"};
                },
                "run.json: it is a symbolic link"},
        Planted{"TraceAFifo",
                [](const fs::path &d) {
                  Fifo(d, "run.json");
                  return std::vector<std::string>{"--trace", At(d, "run.json"), "--sim-state", At(d, "st"), "list"};
                },
                kNotRegular},
        Planted{"RecordingALink",
                [](const fs::path &d) {
                  Link(d, "run.jsonl");
                  return std::vector<std::string>{"--record", At(d, "run.jsonl"), "--sim-state", At(d, "st"), "list"};
                },
                "run.jsonl: it is a symbolic link"},
        Planted{"RecordingAFifo",
                [](const fs::path &d) {
                  Fifo(d, "run.jsonl");
                  return std::vector<std::string>{"--record", At(d, "run.jsonl"), "--sim-state", At(d, "st"), "list"};
                },
                kNotRegular},
        Planted{"RegistryALink",
                [](const fs::path &d) {
                  Link(d, "registry");
                  return std::vector<std::string>{"--sim-registry", At(d, "registry"), "--sim-state", At(d, "st"),
                                                  "list"};
                },
                "for the simulated registry: it is a symbolic link"},
        // Larger or deeper than a file of its kind may be: /dev/zero's
        // like, and a text that the JSON reader's copy would take past
        // the end of the stack.
        Planted{"ScenarioTooLarge",
                [](const fs::path &d) {
                  Sparse(d / "large.json", (16u << 20) + 1);
                  return std::vector<std::string>{"--sim", At(d, "large.json"), "--sim-state", At(d, "st"), "list"};
                },
                "it holds more than 16 MiB, the most a scenario may"},
        Planted{"StateTooLarge",
                [](const fs::path &d) {
                  Sparse(d / "st", (64u << 20) + 1);
                  return std::vector<std::string>{"--sim-state", At(d, "st"), "list"};
                },
                "it holds more than 64 MiB, the most a state file may; --sim-reset starts afresh", true},
        Planted{"ScenarioTooDeep",
                [](const fs::path &d) {
                  WriteText(d / "deep.json", Nested(R"({"robots": [], "x": )", 200000, "}"));
                  return std::vector<std::string>{"--sim", At(d, "deep.json"), "--sim-state", At(d, "st"), "list"};
                },
                "deep.json nests deeper than 64 levels, the most a scenario may"},
        Planted{"StateTooDeep",
                [](const fs::path &d) {
                  WriteText(d / "st", Nested(R"({"discrobot": "simulated robots", "simulator": )", 200000, "}"));
                  return std::vector<std::string>{"--sim-state", At(d, "st"), "list"};
                },
                "cannot be used: it nests deeper than 64 levels, the most a state may", true}),
    PlantedName);

// A move whose robots cannot be kept (the disc takes no file as large as
// their state) tells no success in its end, and the command fails; the
// state file holds what it held.
TEST(Files, AMoveWhoseRobotsCannotBeKeptEndsWithoutSuccess) {
  const fs::path dir = NewTempFolder("discrobot-full-");
  const std::string state = At(dir, "st");
  ASSERT_EQ(Discrobot({"--sim-state", state, "list"}).status, 0);
  const std::string before = ReadText(state);
  Start full;
  full.file_size_limit = 4096;
  const Ran json = Discrobot({"--sim-state", state, "--json", "load-drive", "2"}, std::chrono::seconds(60), full);
  EXPECT_EQ(json.status, 4) << json.err;
  const nlohmann::json end = json.Last("end");
  EXPECT_EQ(end["end"], "done");
  EXPECT_EQ(end["ok"], false) << end.dump();
  EXPECT_TRUE(Contains(end.value("state_lost", ""), "cannot write " + state + ".tmp")) << end.dump();
  ASSERT_EQ(json.ErrLines().size(), 1u) << json.err;
  EXPECT_TRUE(Contains(json.err, "the simulated robots' state was not kept in " + state)) << json.err;
  const Ran text = Discrobot({"--sim-state", state, "load-drive", "2"}, std::chrono::seconds(60), full);
  EXPECT_EQ(text.status, 4);
  EXPECT_EQ(text.ErrLines().size(), 1u) << text.err;
  EXPECT_EQ(ReadText(state), before);
  EXPECT_FALSE(fs::exists(state + ".tmp"));
  // With room again, the robots are as the last kept state left them.
  const Ran again = Discrobot({"--sim-state", state, "--json", "load-drive", "2"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.Last("end")["ok"], true);
  EXPECT_EQ(again.Last("end")["moved"][0]["disc"], 30);
  fs::remove_all(dir);
}

// A temporary file that a killed command left beside the state is a
// regular file: it is taken away, and the state written as always.
TEST(Files, ATemporaryFileLeftBehindIsTakenAway) {
  const fs::path dir = NewTempFolder("discrobot-left-");
  const std::string state = At(dir, "st");
  WriteText(state + ".tmp", "{\"discrobot\": \"simulated rob");
  const Ran ran = Discrobot({"--sim-state", state, "load-drive", "2"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_FALSE(fs::exists(state + ".tmp"));
  EXPECT_TRUE(Contains(Discrobot({"--sim-state", state, "status", "2"}).out, "in the recorder 1"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace cli_test
