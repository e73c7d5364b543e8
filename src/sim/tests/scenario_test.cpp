// Scenarios from JSON, the random fault mode, installation, and the
// example of the simulator's documentation.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/tests/spooler_fixture.h"

namespace discrobot::sim_test {
namespace {

// Each rule is narrowed by a count, a time or a command, so the test can use them up one after
// another. The not_picked and drop rules are loaded but do not come due, as the test neither picks
// from the right bin nor sends MOVE_RECORDER_TO_PRINTER.
constexpr const char *kScenario = R"({
  "seed": 9,
  "printers": [{"queue": "Office", "driver": "LaserWriter 9"}],
  "robots": [{
    "queue": "Robot", "model": "Quillon Plus", "firmware": 90, "left": 3, "right": 4,
    "faults": [
      {"kind": "not_picked", "from": "right", "nth": 3},
      {"kind": "drop", "command": "MOVE_RECORDER_TO_PRINTER", "count": 1},
      {"kind": "cover_open", "at_ms": 12000, "duration_ms": 20000},
      {"kind": "carriage_stall", "count": 2, "command": "MOVE_LEFTBIN_TO_RIGHTBIN"},
      {"kind": "printer_reset", "count": 1, "command": "MOVE_TO_REJECT"},
      {"kind": "bad_checksum", "count": 2},
      {"kind": "fail", "op": "open_printer", "error": 5, "count": 6}
    ]
  }]
})";

// The order of the steps matters because each status read uses up rules. Six reads fail while
// opening the printer, the next two arrive with a wrong checksum, and the ninth is good; an extra
// read placed earlier would shift all of these.
TEST_F(SimTest, ScenarioSetsUpRobotsAndTheirRules) {
  char error[200];
  ASSERT_EQ(discrobot_sim_load_scenario(sim, kScenario, error, sizeof error), DISCROBOT_SIM_OK) << error;
  for (int i = 0; i < 6; ++i) {
    uint32_t e = 0;
    EXPECT_TRUE(Status("Robot", &e).empty());
    EXPECT_EQ(e, DISCROBOT_ERROR_ACCESS_DENIED);
  }
  for (int i = 0; i < 2; ++i) {
    // These reads do return a record; only its checksum is wrong, so a caller has to compare the
    // sum to notice.
    const auto r = Status();
    EXPECT_NE(r[88], Sum(r, 1, 87));
  }
  auto r = Status();
  EXPECT_EQ(r[88], Sum(r, 1, 87));
  EXPECT_EQ(State().discs.left_bin, 3u);

  // Two stalls, then the move goes through.
  std::vector<uint8_t> flags;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Send(Cmd(wire::MOVE_LEFTBIN_TO_RIGHTBIN)));
    Settle();
    flags.push_back(State().error_flags);
    // Clears the stall flag, without which the next move would be refused for the flag and the
    // second stall would not be reached. The reset does not use up the rule, which is tied to
    // MOVE_LEFTBIN_TO_RIGHTBIN.
    Send(Cmd(wire::RESET_ROBOTICS));
    Settle();
  }
  EXPECT_EQ(flags, (std::vector<uint8_t>{0x08, 0x08, 0}));
  // The next MOVE_TO_REJECT is lost in a printer reset.
  ASSERT_TRUE(Send(Cmd(wire::MOVE_TO_REJECT)));
  Settle();
  EXPECT_EQ(State().last_command, 0);
  // The cover opened at 12 s and closed at 32 s.
  Wait(40000);
  // The result is not needed; the look brings the robot and its trace up to the present. The lines
  // still carry 12000 and 32000, the times of the events, not the time of this call.
  State();
  std::vector<std::string> cover;
  char line[300];
  for (uint32_t i = 0; i < discrobot_sim_trace_count(sim); ++i) {
    discrobot_sim_trace_line(sim, i, line, sizeof line);
    if (std::strstr(line, ": cover ")) cover.emplace_back(line);
  }
  EXPECT_EQ(cover, (std::vector<std::string>{"[     12000 ms] Robot: cover opened", "[     32000 ms] Robot: cover closed"}));
}

// A scenario with an error anywhere is refused with a message. The cases cover broken JSON, two
// queues whose names differ only in case, an unknown model, an unknown fault kind, a cover_open
// without its time, a drop rule placed outside a robot, and numbers that are negative, fractional,
// too large or not written as plain digits.
TEST_F(SimTest, BadScenarioIsRefusedWhole) {
  char error[200];
  const char *cases[] = {
      "{not json",
      R"({"robots": [{"queue": "A"}, {"queue": "a"}]})",
      R"({"robots": [{"queue": "A", "model": "Quillon Ultra"}]})",
      R"({"robots": [{"queue": "A", "faults": [{"kind": "melt"}]}]})",
      R"({"robots": [{"queue": "A", "faults": [{"kind": "cover_open"}]}]})",
      R"({"robots": [{"queue": "A", "left": -1}]})",
      R"({"printers": [{"queue": "P"}], "faults": [{"kind": "drop"}]})",
      R"({"seed": 1e30, "printers": [{"queue": "P"}]})",
      R"({"seed": -1, "printers": [{"queue": "P"}]})",
      R"({"seed": 2.5, "printers": [{"queue": "P"}]})",
      // A count is digits alone: read one way, as the command line reads it.
      R"({"robots": [{"queue": "A", "left": -0}]})",
      R"({"robots": [{"queue": "A", "left": 3e0}]})",
      R"({"robots": [{"queue": "A", "left": 3.0}]})",
  };
  for (const char *text : cases) {
    EXPECT_EQ(discrobot_sim_load_scenario(sim, text, error, sizeof error), DISCROBOT_SIM_SCENARIO) << text;
    EXPECT_GT(std::strlen(error), 0u) << text;
    uint32_t needed = 0, returned = 0;
    sp.enum_printers(sp.user, DISCROBOT_PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned);
    EXPECT_EQ(returned, 0u) << "a queue of a refused scenario was left: " << text;
  }
  // A null text is a wrong call, reported as INVALID, while a text that can be read but not
  // accepted gives SCENARIO.
  EXPECT_EQ(discrobot_sim_load_scenario(sim, nullptr, error, sizeof error), DISCROBOT_SIM_INVALID);
  // Nested past the limit, where a key's value is written into the error
  // text: refused before it is parsed.
  const std::string deep =
      R"({"robots": [{"queue": "A", "reset_arm": )" + std::string(200000, '[') + std::string(200000, ']') + "}]}";
  EXPECT_EQ(discrobot_sim_load_scenario(sim, deep.c_str(), error, sizeof error), DISCROBOT_SIM_SCENARIO);
  EXPECT_STREQ(error, "the scenario nests deeper than 64 levels");
}

// The operator's hand, as the arm, puts one disc in the printer or the
// recorder, and none where one lies.
TEST_F(SimTest, AnOperatorPutsOneDiscInTheRecorderOrThePrinter) {
  // The error buffer may be left out with a null pointer and size 0.
  ASSERT_EQ(discrobot_sim_load_scenario(sim, R"({"robots": [{"queue": "R", "right": 5}]})", nullptr, 0),
            DISCROBOT_SIM_OK);
  for (const uint32_t place : {DISCROBOT_SIM_LOC_RECORDER, DISCROBOT_SIM_LOC_PRINTER}) {
    // Starts at a value no move here can give, so a count left unwritten would fail the test.
    uint32_t moved = 9;
    // Asking for more than fits is not an error: of 3 discs asked for, 1 is moved, and the call on
    // the occupied place moves 0, both with OK. Two places take one disc each, so 3 of the 5
    // remain in the right bin.
    EXPECT_EQ(discrobot_sim_operator_move(sim, "R", DISCROBOT_SIM_LOC_RIGHT_BIN, place, 3, &moved), DISCROBOT_SIM_OK);
    EXPECT_EQ(moved, 1u);
    EXPECT_EQ(discrobot_sim_operator_move(sim, "R", DISCROBOT_SIM_LOC_RIGHT_BIN, place, 1, &moved), DISCROBOT_SIM_OK);
    EXPECT_EQ(moved, 0u);
  }
  uint32_t count = 0;
  // With no buffer and a capacity of 0 the call gives the number of discs alone.
  discrobot_sim_discs_at(sim, "R", DISCROBOT_SIM_LOC_RIGHT_BIN, nullptr, 0, &count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(discrobot_sim_check_discs(sim, "R"), DISCROBOT_SIM_OK);
}

// A scenario file that cannot be read says why; a folder, which opens as an
// empty file, is not taken for bad JSON.
TEST_F(SimTest, AScenarioFileThatCannotBeReadSaysWhy) {
  char error[300] = "";
  // Taken from the path the compiler saw, so the source tree must still be there when the test
  // runs.
  const std::string folder = std::filesystem::path(__FILE__).parent_path().string();
  EXPECT_EQ(discrobot_sim_load_scenario_file(sim, folder.c_str(), error, sizeof error), DISCROBOT_SIM_IO);
  EXPECT_EQ(std::string(error), "cannot read " + folder + ": it is a folder");
  const std::string missing = folder + "/no-such-scenario.json";
  EXPECT_EQ(discrobot_sim_load_scenario_file(sim, missing.c_str(), error, sizeof error), DISCROBOT_SIM_IO);
  // Only the beginning is compared, since the reason after it comes from the system and its
  // wording varies.
  EXPECT_EQ(std::string(error).rfind("cannot read " + missing + ": ", 0), 0u) << error;
}

// A key the format does not have is refused wherever it is, named with its
// place, and nothing of the scenario is applied.
TEST_F(SimTest, UnknownKeysAreRefusedWithTheirPlace) {
  // Pairs of a scenario and its exact error text. Places count from 0, so a bad key in the first
  // fault of the second robot is named robots[1].faults[0]. Keys are case-sensitive: Count is
  // unknown. A suggestion comes only with a key close to a known one, so colour gets none. The
  // last row has a known key with a value of the wrong type.
  const std::pair<const char *, const char *> cases[] = {
      {R"({"robots": [{"queue": "A", "rihgt": 5}]})", "robots[0]: unknown key 'rihgt' (did you mean 'right'?)"},
      {R"({"robot": [{"queue": "A"}]})", "unknown top-level key 'robot' (did you mean 'robots'?)"},
      {R"({"printers": [{"queue": "P", "colour": true}]})", "printers[0]: unknown key 'colour'"},
      {R"({"robots": [{"queue": "A"}, {"queue": "B", "faults": [{"kind": "drop", "cuont": 1}]}]})",
       "robots[1].faults[0]: unknown key 'cuont' (did you mean 'count'?)"},
      {R"({"faults": [{"kind": "one_byte", "count": 1}, {"kind": "one_byte", "Count": 1}]})",
       "faults[1]: unknown key 'Count' (did you mean 'count'?)"},
      {R"({"robots": [{"queue": "A", "left": "3"}]})", "robots[0]: \"left\" must be a whole number of 0 or more"},
  };
  for (const auto &[text, says] : cases) {
    char error[200] = "";
    EXPECT_EQ(discrobot_sim_load_scenario(sim, text, error, sizeof error), DISCROBOT_SIM_SCENARIO) << text;
    EXPECT_STREQ(error, says) << text;
    discrobot_sim_robot_state st{};
    // In the fourth case robot A is itself correct and the error lies in B, yet A must not exist
    // either.
    EXPECT_EQ(discrobot_sim_get_robot_state(sim, "A", &st), DISCROBOT_SIM_NOT_FOUND) << text;
  }
}

// Random frames, recorder moves, cover and operator moves under random
// faults: every disc is always somewhere, exactly once.
std::vector<std::string> RandomRun(uint64_t seed, bool *conserved) {
  ManualClock clock;
  const discrobot_clock_port port = clock.Port();
  discrobot_sim *sim = discrobot_sim_create(&port);
  discrobot_spooler_port sp;
  discrobot_sim_spooler_port(sim, &sp);
  discrobot_sim_robot_config c;
  discrobot_sim_robot_config_default(DISCROBOT_SIM_MODEL_QUILLON_PRO, &c);
  c.left_discs = 4;
  c.right_discs = 6;
  c.spare_discs = 2;
  discrobot_sim_add_robot(sim, "R", &c);
  discrobot_sim_set_seed(sim, seed);
  discrobot_sim_random_faults(sim, "R", 150000);
  // Four of the 18 entries, CLEAR_ERROR three times and RESET_ROBOTICS once, clear the flags. With
  // fewer of them a flagged robot would refuse motion for much of the run and few discs would
  // move.
  const std::array<uint8_t, 8> frames[] = {
      Cmd(wire::MOVE_LEFTBIN_TO_RECORDER),  Cmd(wire::MOVE_RIGHTBIN_TO_PRINTER), Cmd(wire::MOVE_RECORDER_TO_PRINTER),
      Cmd(wire::MOVE_PRINTER_TO_REJECT),    Cmd(wire::MOVE_PRINTER_TO_LEFTBIN),  Cmd(wire::MOVE_RECORDER_TO_RIGHTBIN),
      Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN),  Cmd(wire::MOVE_TO_RECORDER),         Cmd(wire::QUICK_PICK),
      Cmd(wire::PICK_DROP_DISC),            Cmd(wire::MOVE_TO_PRINTER),          Cmd(wire::MOVE_TO_REJECT),
      Cmd(wire::MOVE_PRINTER_TRAY_OUT),     Cmd(wire::CLEAR_ERROR),              Cmd(wire::RESET_ROBOTICS),
      Cmd(wire::MOVE_PRINTER_TO_RECORDER),  Cmd(wire::CLEAR_ERROR),              Cmd(wire::CLEAR_ERROR)};
  uint64_t x = seed * 6364136223846793005ull + 1442695040888963407ull;
  auto next = [&x](uint32_t n) {
    // A linear congruential generator that relies on unsigned wraparound modulo 2^64. The result
    // is taken from the high bits, because the low bits of such a generator repeat after short
    // periods.
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>((x >> 33) % n);
  };
  *conserved = true;
  for (int step = 0; step < 120; ++step) {
    // Out of 20 values, 16 send a frame, 1 returns up to 5 discs from the floor to the right bin,
    // 1 sets the cover and 2 drive the recorder tray.
    const uint32_t what = next(20);
    if (what < 16) {
      const auto &f = frames[next(static_cast<uint32_t>(std::size(frames)))];
      discrobot_printer_handle h = nullptr;
      // A random fault may fail the opening; the step then sends nothing, but time still passes
      // and the discs are still checked. Results of the later calls are ignored for the same
      // reason, and the handle is closed in each case.
      if (sp.open_printer(sp.user, "R", &h, nullptr)) {
        discrobot_doc_info_1 doc{"Quillon Command", nullptr, "RAW"};
        uint32_t written = 0;
        sp.start_doc_printer(sp.user, h, 1, &doc);
        sp.write_printer(sp.user, h, f.data(), 8, &written);
        sp.end_doc_printer(sp.user, h);
        sp.close_printer(sp.user, h);
      }
    } else if (what == 16) {
      discrobot_sim_operator_move(sim, "R", DISCROBOT_SIM_LOC_FLOOR, DISCROBOT_SIM_LOC_RIGHT_BIN, 5, nullptr);
    } else if (what == 17) {
      discrobot_sim_set_cover(sim, "R", static_cast<int32_t>(next(2)));
    } else {
      // The recorder tray, as the host's callback would drive it.
      discrobot_sim_install(sim);
      discrobot_sim_open_close_callback("R", 0, 0, next(2));
      discrobot_sim_uninstall(sim);
    }
    // Up to 5999 ms, while a move between bins takes 4700, so the next step sometimes finds the
    // robot idle and sometimes in the middle of a move.
    clock.tick += next(6000);
    if (discrobot_sim_check_discs(sim, "R") != DISCROBOT_SIM_OK) *conserved = false;
  }
  std::vector<std::string> trace;
  char line[600];
  for (uint32_t i = 0; i < discrobot_sim_trace_count(sim); ++i) {
    discrobot_sim_trace_line(sim, i, line, sizeof line);
    trace.emplace_back(line);
  }
  discrobot_sim_robot_state st{};
  discrobot_sim_get_robot_state(sim, "R", &st);
  uint32_t total = 0;
  for (uint32_t n : {st.discs.right_bin, st.discs.left_bin, st.discs.printer, st.discs.reject, st.discs.recorder,
                     st.discs.arm, st.discs.floor, st.discs.outside})
    total += n;
  // Counts the discs once more without relying on discrobot_sim_check_discs: 4 left, 6 right and 2
  // spare make 12, wherever they ended up.
  if (total != 12 || st.total_discs != 12) *conserved = false;
  discrobot_sim_destroy(sim);
  return trace;
}

TEST(SimRandomFaults, DiscsAreConservedOverManySeeds) {
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    bool conserved = false;
    RandomRun(seed, &conserved);
    // Stops at the first failing seed and names it, and that number passed to RandomRun replays
    // the same run.
    ASSERT_TRUE(conserved) << "seed " << seed;
  }
}

// Two runs with seed 77 must match line for line, and seed 78 must differ, or the seed would have
// no effect.
TEST(SimRandomFaults, ARunIsReproducibleFromItsSeed) {
  bool ok = false;
  const auto a = RandomRun(77, &ok);
  const auto b = RandomRun(77, &ok);
  const auto c = RandomRun(78, &ok);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  size_t faults = 0;
  // Adds 1 for each line that reports flags. Without a single one, the conservation test above
  // would be passing over runs free of faults.
  for (const auto &line : a) faults += line.find("flags 0x") != std::string::npos;
  EXPECT_GT(faults, 0u) << "the random mode made no fault at all";
}

TEST_F(SimTest, InstallPutsTheSimulatorBehindThePorts) {
  AddRobot();
  ASSERT_EQ(discrobot_sim_install(sim), DISCROBOT_SIM_OK);
  discrobot_spooler_port in_force{};
  discrobot_get_spooler_port(&in_force);
  // The user pointer tells whose port is in force: the spooler port carries the simulator, the
  // clock port the clock the simulator was created with.
  EXPECT_EQ(in_force.user, static_cast<void *>(sim));
  discrobot_clock_port clock_in_force{};
  discrobot_get_clock_port(&clock_in_force);
  EXPECT_EQ(clock_in_force.user, static_cast<void *>(&clock));
  const discrobot_clock_port port = clock.Port();
  discrobot_sim *other = discrobot_sim_create(&port);
  // Only one simulator can be installed at a time; the second is turned away and the first stays
  // in force.
  EXPECT_EQ(discrobot_sim_install(other), DISCROBOT_SIM_EXISTS);
  discrobot_sim_destroy(other);

  discrobot_sim_open_close_callback("Robot", 0, 0, 0);
  // Opening takes time, so O is expected only after a wait, while closing shows as X in the very
  // next status.
  Wait(1500);
  EXPECT_EQ(Status()[72], 'O');
  discrobot_sim_open_close_callback("Robot", 0, 0, 1);
  EXPECT_EQ(Status()[72], 'X');
  discrobot_sim_open_close_callback("Nobody", 0, 0, 0);  // traced, ignored
  discrobot_sim_open_close_callback(nullptr, 0, 0, 0);

  ASSERT_EQ(discrobot_sim_uninstall(sim), DISCROBOT_SIM_OK);
  discrobot_get_spooler_port(&in_force);
  EXPECT_NE(in_force.user, static_cast<void *>(sim));
}

// The example in the documentation is quoted verbatim from its source file,
// which is built and run as a test of its own.
TEST(SimDocs, ExampleIsQuotedVerbatim) {
  const auto root = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "..";
  auto read = [](const std::filesystem::path &p) {
    // Binary mode keeps the line endings as they are, so the comparison is byte for byte.
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const std::string example = read(root / "docs" / "examples" / "simulator_example.c");
  const std::string doc = read(root / "docs" / "simulator.md");
  // A file that cannot be opened reads as an empty string, and an empty string is found in any
  // text, so without this check a missing example would pass.
  ASSERT_FALSE(example.empty());
  EXPECT_NE(doc.find(example), std::string::npos) << "docs/simulator.md does not quote the example as it stands";
}

// The scenario the documentation shows, with a rule of every kind it
// describes, loads as it stands.
TEST_F(SimTest, DocumentedScenarioLoads) {
  std::ifstream in(std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." / "docs" / "simulator.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  // Takes the first JSON block of the document. The fence with its line end is 8 characters long,
  // so start + 8 is the first character of the scenario, and searching from there finds the
  // closing fence, not the opening one again.
  const size_t start = doc.find("```json\n");
  ASSERT_NE(start, std::string::npos);
  const size_t end = doc.find("```", start + 8);
  ASSERT_NE(end, std::string::npos);
  char error[200];
  EXPECT_EQ(discrobot_sim_load_scenario(sim, doc.substr(start + 8, end - start - 8).c_str(), error, sizeof error),
            DISCROBOT_SIM_OK)
      << error;
  // Tied to the disc numbers in the documented scenario; changing them there means changing 28
  // here.
  EXPECT_EQ(State().total_discs, 28u);
}

}  // namespace
}  // namespace discrobot::sim_test
