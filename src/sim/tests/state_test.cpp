// Saved states: a simulator loaded from one goes on exactly as the one that
// saved it, at any moment (mid-motion, commands on their way, a print under
// way, faults counted, random numbers drawn); a text that is malformed, of
// another version or inconsistent is refused and changes nothing.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

#include "sim/tests/spooler_fixture.h"

namespace discrobot::sim_test {
namespace {

// Drives simulators through their C interface and compares the texts that saving them gives. The
// first test runs an original and a copy side by side on separate clocks, gives both the same
// jobs, cover changes and waits, and after each step replaces the copy by a new simulator loaded
// from its text. The second alters a parsed state one case at a time and expects a fitting error
// text and an unchanged simulator. The rest cover the job number at its limit and the state
// written through a callback. Equal text stands for equal state.
constexpr const char *kWorld = R"({
  "seed": 4,
  "printers": [{"queue": "Office", "driver": "LaserWriter 9"}],
  "robots": [{
    "queue": "R", "model": "Quillon Plus", "left": 4, "right": 6, "spare": 2, "print_ms": 4000,
    "delivery_delay_ms": 700, "random_faults": 0.1,
    "faults": [
      {"kind": "not_picked", "from": "right", "nth": 3},
      {"kind": "cover_open", "at_ms": 30000, "duration_ms": 9000},
      {"kind": "busy_flags", "command": "MOVE_RIGHTBIN_TO_LEFTBIN", "count": 1},
      {"kind": "printer_reset", "command": "MOVE_RECORDER_TO_PRINTER", "count": 1, "after_acting": true},
      {"kind": "bad_checksum", "every": 7}
    ]
  }]
})";

// Two calls: the first, with no buffer, only asks for the length, which leaves out the terminator.
// The buffer is therefore one byte longer, and the resize drops that byte again.
std::string Save(discrobot_sim *sim) {
  uint32_t length = 0;
  EXPECT_EQ(discrobot_sim_save_state(sim, nullptr, 0, &length), DISCROBOT_SIM_OK);
  std::string text(length + 1, '\0');
  EXPECT_EQ(discrobot_sim_save_state(sim, text.data(), length + 1, &length), DISCROBOT_SIM_OK);
  text.resize(length);
  return text;
}

// A simulator of its own on a clock of its own, driven as the library and
// an operator would drive it.
struct World {
  ManualClock clock;
  discrobot_sim *sim = nullptr;
  discrobot_spooler_port sp{};

  explicit World(uint32_t tick) {
    clock.tick = tick;
    const discrobot_clock_port port = clock.Port();
    sim = discrobot_sim_create(&port);
    discrobot_sim_spooler_port(sim, &sp);
  }
  ~World() { discrobot_sim_destroy(sim); }

  // Return values are dropped: a call that fails should fail in both simulators alike, and the
  // comparison after the step shows it if not.
  void Job(const std::vector<uint8_t> &bytes, const char *datatype) {
    discrobot_printer_handle h = nullptr;
    if (!sp.open_printer(sp.user, "R", &h, nullptr)) return;
    discrobot_doc_info_1 doc{"job", nullptr, datatype};
    uint32_t written = 0;
    sp.start_doc_printer(sp.user, h, 1, &doc);
    sp.write_printer(sp.user, h, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
    sp.end_doc_printer(sp.user, h);
    sp.close_printer(sp.user, h);
  }
  // Writes a request and reads the answer under the same value name. Zero is success for both
  // calls; if the write fails the read is not tried, and either failure leaves needed at 0, so the
  // caller gets an empty vector.
  std::vector<uint8_t> Status() {
    discrobot_printer_handle h = nullptr;
    if (!sp.open_printer(sp.user, "R", &h, nullptr)) return {};
    const uint8_t request = 0;
    std::vector<uint8_t> reply(90);
    uint32_t needed = 0;
    if (sp.set_printer_data(sp.user, h, "VELTRIX", DISCROBOT_REG_BINARY, &request, 1) != 0 ||
        sp.get_printer_data(sp.user, h, "VELTRIX", nullptr, reply.data(), 90, &needed) != 0)
      needed = 0;
    sp.close_printer(sp.user, h);
    reply.resize(needed);
    return reply;
  }
};

// What happens to both simulators at one step of the run.
using Act = std::function<void(World &)>;

TEST(SavedState, ALoadedSimulatorGoesOnAsTheOneThatSavedIt) {
  // 5000 here, 123 for the first copy and a drawn number for later ones: were an absolute tick
  // kept in the state, the saved texts or the robots' timing would part.
  World original(5000);
  char error[300];
  ASSERT_EQ(discrobot_sim_load_scenario(original.sim, kWorld, error, sizeof error), DISCROBOT_SIM_OK) << error;
  // Names the C interface allows and JSON cannot hold as text, a printer
  // setting, printer data and the registry are kept too.
  ASSERT_EQ(discrobot_sim_add_printer(original.sim, "Caf\xe9 printer", "Old \xff driver"), DISCROBOT_SIM_OK);
  // Written with capitals and read back at the end in lower case, so the run also needs registry
  // names to match whatever their case.
  ASSERT_EQ(discrobot_sim_registry_set_dword(original.sim, "SOFTWARE\\Discs", "Resolution", 1200), DISCROBOT_SIM_OK);
  {
    discrobot_printer_handle h = nullptr;
    ASSERT_TRUE(original.sp.open_printer(original.sp.user, "Office", &h, nullptr));
    const uint8_t value[] = {1, 2, 3};
    EXPECT_EQ(original.sp.set_printer_data(original.sp.user, h, "Tray Name", DISCROBOT_REG_BINARY, value, 3), 0u);
    original.sp.close_printer(original.sp.user, h);
  }

  // A copy made from the original's state, handed on to a fresh simulator
  // at every step; its clock is not the original's.
  auto copy = std::make_unique<World>(123);
  ASSERT_EQ(discrobot_sim_load_state(copy->sim, Save(original.sim).c_str(), error, sizeof error), DISCROBOT_SIM_OK)
      << error;

  const std::array<uint8_t, 8> frames[] = {
      Cmd(wire::MOVE_RIGHTBIN_TO_RECORDER), Cmd(wire::MOVE_RECORDER_TO_PRINTER), Cmd(wire::MOVE_PRINTER_TO_REJECT),
      Cmd(wire::MOVE_RIGHTBIN_TO_LEFTBIN),  Cmd(wire::MOVE_LEFTBIN_TO_PRINTER),  Cmd(wire::MOVE_PRINTER_TO_RECORDER),
      Cmd(wire::MOVE_TO_RECORDER),          Cmd(wire::PICK_DROP_DISC),           Cmd(wire::QUICK_PICK),
      Cmd(wire::CLEAR_ERROR),               Cmd(wire::RESET_ROBOTICS),           Cmd(wire::MOVE_PRINTER_TRAY_OUT)};
  // The fixed seed makes each run take the same steps. The 64-bit product wraps, and the shift by
  // 33 keeps the upper 31 bits, because the low bits of such a generator repeat after short
  // cycles. next(n) gives 0 to n - 1.
  uint64_t x = 77;
  auto next = [&x](uint32_t n) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>((x >> 33) % n);
  };
  for (int step = 0; step < 150; ++step) {
    // Stays empty when what is 11, a step that only waits. Draws are made before the act runs and
    // not inside it: it runs twice, and a draw within would treat the two simulators differently.
    Act act;
    const uint32_t what = next(12);
    if (what < 6) {
      // One frame, or two in one job (the second waits behind the first).
      const auto &first = frames[next(12)];
      std::vector<uint8_t> bytes(first.begin(), first.end());
      // Drawn for what 0 to 5 but sent only for 5, when the job is 16 bytes instead of 8.
      const auto &second = frames[next(12)];
      if (what == 5) bytes.insert(bytes.end(), second.begin(), second.end());
      act = [bytes](World &w) { w.Job(bytes, "RAW"); };
    } else if (what == 6) {
      act = [](World &w) { w.Job(std::vector<uint8_t>(64, 0x5A), "NT EMF 1.008"); };
    } else if (what == 7) {
      const int32_t open = static_cast<int32_t>(next(2));
      act = [open](World &w) { discrobot_sim_set_cover(w.sim, "R", open); };
    } else if (what == 8) {
      act = [](World &w) {
        discrobot_sim_operator_move(w.sim, "R", DISCROBOT_SIM_LOC_FLOOR, DISCROBOT_SIM_LOC_RIGHT_BIN, 9, nullptr);
      };
    } else if (what == 9) {
      const uint32_t close = next(2);
      act = [close](World &w) {
        // The callback takes no simulator, so it reaches the installed one; each World gives the
        // place up again before the other's turn. A failed ASSERT leaves only this lambda, not the
        // test.
        ASSERT_EQ(discrobot_sim_install(w.sim), DISCROBOT_SIM_OK);
        discrobot_sim_open_close_callback("R", 0, 0, close);
        discrobot_sim_uninstall(w.sim);
      };
    } else if (what == 10) {
      // A motion the cover stops half-way.
      act = [&frames](World &w) {
        // Entry 9 is CLEAR_ERROR and entry 3 MOVE_RIGHTBIN_TO_LEFTBIN, so reordering frames
        // changes this step. Holding frames by reference is enough, as the act runs within the
        // same pass of the loop.
        std::vector<uint8_t> bytes(frames[9].begin(), frames[9].end());
        bytes.insert(bytes.end(), frames[3].begin(), frames[3].end());
        w.Job(bytes, "RAW");
        // Longer than the scenario's delivery_delay_ms of 700, so the job has time to arrive
        // before the cover opens.
        w.clock.tick += 1500;
        discrobot_sim_set_cover(w.sim, "R", 1);
      };
    }
    const uint32_t wait = next(4000);
    for (World *w : {&original, copy.get()}) {
      if (act) act(*w);
      w->clock.tick += wait;
    }
    // Both are polled before either is saved, since a poll writes printer data and may itself
    // change the state.
    ASSERT_EQ(original.Status(), copy->Status()) << "step " << step;
    // The copy's text, not the original's, goes into the next simulator, so a loss at one load is
    // carried on and can show later. At the last step the copy's state has been through 150 loads:
    // one before the loop and one after each of the 149 earlier steps.
    const std::string saved = Save(copy->sim);
    ASSERT_EQ(Save(original.sim), saved) << "step " << step;
    auto fresh = std::make_unique<World>(next(100000));
    ASSERT_EQ(discrobot_sim_load_state(fresh->sim, saved.c_str(), error, sizeof error), DISCROBOT_SIM_OK) << error;
    ASSERT_EQ(Save(fresh->sim), saved) << "a state loaded is saved as it was, step " << step;
    copy = std::move(fresh);
  }
  EXPECT_EQ(discrobot_sim_check_discs(copy->sim, "R"), DISCROBOT_SIM_OK);
  discrobot_sim_robot_state st{};
  ASSERT_EQ(discrobot_sim_get_robot_state(copy->sim, "R", &st), DISCROBOT_SIM_OK);
  // This simulator was loaded after the last step and took no job itself, so its count has come
  // whole through the saved texts.
  EXPECT_GT(st.commands_received, 50u) << "the run did something";
  uint32_t value = 0;
  EXPECT_EQ(discrobot_sim_registry_get_dword(copy->sim, "software\\discs", "resolution", &value), DISCROBOT_SIM_OK);
  EXPECT_EQ(value, 1200u);
}

// A saved state of a robot and a printer, altered by each case.
struct Damage {
  const char *name;
  std::function<void(nlohmann::json &)> alter;
  const char *says;  // part of the error text
};

// The scenario's printer comes first, then its robot.
nlohmann::json &Robot(nlohmann::json &state) { return state["queues"][1]["robot"]; }
// Printers and robots share the one queues list. Indexing JSON that is not const adds a missing
// key as null instead of failing, hence the checks on both helpers before the cases run.
nlohmann::json &Printer(nlohmann::json &state) { return state["queues"][0]; }

TEST_F(SimTest, ADamagedStateIsRefusedAndChangesNothing) {
  char error[300];
  ASSERT_EQ(discrobot_sim_load_scenario(sim, kWorld, error, sizeof error), DISCROBOT_SIM_OK) << error;
  ASSERT_TRUE(Send(Cmd(wire::MOVE_RIGHTBIN_TO_RECORDER), "R"));
  Wait(2000);  // mid-motion
  const std::string good = Save(sim);
  nlohmann::json base = nlohmann::json::parse(good);
  ASSERT_EQ(Printer(base)["name"], "Office");
  ASSERT_FALSE(Robot(base)["motion"].is_null());

  const Damage cases[] = {
      {"another version", [](nlohmann::json &j) { j["version"] = 2; }, "version 2"},
      {"no format", [](nlohmann::json &j) { j.erase("format"); }, "no saved simulator state"},
      {"a field gone", [](nlohmann::json &j) { Robot(j).erase("arm"); }, "lacks \"arm\""},
      {"a disc twice", [](nlohmann::json &j) { Robot(j)["discs"]["left"][0] = Robot(j)["discs"]["right"][0]; },
       "discs"},
      {"a disc too many in the arm",
       [](nlohmann::json &j) {
         // The two discs are taken out of left, so neither is in two places and the arm's limit is
         // what breaks. Erasing index 0 twice removes both, as the second moves up once the first
         // is gone.
         auto &d = Robot(j)["discs"];
         d["arm"] = {d["left"][0], d["left"][1]};
         d["left"].erase(0);
         d["left"].erase(0);
       },
       "at most one in the arm"},
      {"two discs in the recorder",
       [](nlohmann::json &j) {
         auto &d = Robot(j)["discs"];
         d["recorder"] = {d["left"][0], d["left"][1]};
         d["left"].erase(0);
         d["left"].erase(0);
       },
       "one in the recorder"},
      {"two discs in the printer",
       [](nlohmann::json &j) {
         // Taken from right, which the scenario fills with 6; the one move sent so far leaves
         // enough for both indexes.
         auto &d = Robot(j)["discs"];
         d["printer"] = {d["right"][0], d["right"][1]};
         d["right"].erase(0);
         d["right"].erase(0);
       },
       "one in the printer"},
      // Written as the string "-0", which the text below makes the number.
      {"a count with a sign", [](nlohmann::json &j) { Robot(j)["counters"]["picks"] = "-0"; }, "picks"},
      {"a time with an exponent", [](nlohmann::json &j) { j["time"] = 1e3; }, "\"time\""},
      {"a step past the motion's end", [](nlohmann::json &j) { Robot(j)["motion"]["next"] = 99; }, "past its last step"},
      {"a step of no kind", [](nlohmann::json &j) { Robot(j)["motion"]["steps"][0]["kind"] = "fly"; }, "\"kind\""},
      {"the arm on the floor", [](nlohmann::json &j) { Robot(j)["arm"] = "floor"; }, "\"arm\""},
      {"a flag byte too large", [](nlohmann::json &j) { Robot(j)["error_flags"] = 256; }, "error_flags"},
      {"a negative counter", [](nlohmann::json &j) { Robot(j)["counters"]["picks"] = -1; }, "picks"},
      {"a robot ahead of the simulator", [](nlohmann::json &j) { Robot(j)["time"] = j["time"].get<uint64_t>() + 1; },
       "later than"},
      {"a setting out of range", [](nlohmann::json &j) { Robot(j)["config"]["firmware_form"] = 80; }, "out of range"},
      {"a device mode cut short", [](nlohmann::json &j) { Printer(j)["devmode_private"] = "00ff"; }, "bytes"},
      {"a queue twice", [](nlohmann::json &j) { Printer(j)["name"] = "r"; }, "twice"},
      {"a rule of no kind", [](nlohmann::json &j) { j["faults"][0]["kind"] = "melt"; }, "melt"},
      {"a rule for no queue", [](nlohmann::json &j) { j["faults"][0]["queue"] = "Gone"; }, "no such queue"},
      {"a frame of no command", [](nlohmann::json &j) {
         // The outer braces make the list, the next pair its one object. Sixteen hex digits are
         // the 8 bytes of a frame, so the length is right and the refusal is for what they hold.
         Robot(j)["pending"] = {{{"label_print", false}, {"frame", "0001020304050607"}, {"at", 0}}};
       },
       "no frame"},
      {"random numbers cut short", [](nlohmann::json &j) { j["random"] = "1 2 3"; }, "random"},
      {"hex that is not", [](nlohmann::json &j) { Printer(j)["printer_data"] = {{{"name", "x"}, {"type", 3}, {"bytes", "zz"}}}; },
       "not hex"},
  };
  for (const Damage &c : cases) {
    nlohmann::json state = base;
    c.alter(state);
    std::string text = state.dump();
    // -0, which a JSON value writes as 0.
    if (const size_t at = text.find("\"-0\""); at != std::string::npos) text.replace(at, 4, "-0");
    EXPECT_EQ(discrobot_sim_load_state(sim, text.c_str(), error, sizeof error), DISCROBOT_SIM_BAD_STATE) << c.name;
    // BAD_STATE alone could also come from an unrelated refusal; the wording ties it to the damage
    // this case made.
    EXPECT_NE(std::string(error).find(c.says), std::string::npos) << c.name << ": " << error;
    // Compared after each case, so a change is blamed on the case that made it.
    EXPECT_EQ(Save(sim), good) << c.name << " changed the simulator";
  }
  // The brackets are balanced, but a parser that calls itself for each level could run out of
  // stack here, where a refusal is wanted.
  const std::string deep = "{\"format\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
  for (const std::string &text : {good.substr(0, good.size() / 2), std::string("[]"), std::string(""), deep}) {
    EXPECT_EQ(discrobot_sim_load_state(sim, text.c_str(), error, sizeof error), DISCROBOT_SIM_BAD_STATE) << text;
    EXPECT_GT(std::strlen(error), 0u);
  }
  EXPECT_EQ(Save(sim), good);

  // Not while a handle is open: its job would be gone.
  discrobot_printer_handle h = nullptr;
  ASSERT_TRUE(sp.open_printer(sp.user, "R", &h, nullptr));
  EXPECT_EQ(discrobot_sim_load_state(sim, good.c_str(), error, sizeof error), DISCROBOT_SIM_BUSY);
  sp.close_printer(sp.user, h);
  // The same text loads once the handle is closed, so the handle was the reason for BUSY.
  EXPECT_EQ(discrobot_sim_load_state(sim, good.c_str(), error, sizeof error), DISCROBOT_SIM_OK) << error;
  EXPECT_EQ(discrobot_sim_load_state(sim, nullptr, error, sizeof error), DISCROBOT_SIM_INVALID);
  uint32_t length = 0;
  EXPECT_EQ(discrobot_sim_save_state(sim, nullptr, 0, nullptr), DISCROBOT_SIM_INVALID);
  // Eight bytes cannot hold the text. The call still answers OK and sets the full length, so a
  // caller must compare the length with its buffer and not go by the result.
  char small[8] = "keep";
  EXPECT_EQ(discrobot_sim_save_state(sim, small, sizeof small, &length), DISCROBOT_SIM_OK);
  EXPECT_EQ(std::string(small), "keep") << "a text that does not fit is not written";
  EXPECT_EQ(length, good.size());
}

// A job number at its top goes on from 1, never 0 (StartDocPrinter's
// failure): every state saved loads again.
TEST(SimState, TheJobNumberGoesOnFromOnePastItsTop) {
  World w(1000);
  ASSERT_EQ(discrobot_sim_load_scenario(w.sim, R"({"robots": [{"queue": "R", "right": 3}]})", nullptr, 0),
            DISCROBOT_SIM_OK);
  nlohmann::json state = nlohmann::json::parse(Save(w.sim));
  // 2^32 - 1, the last number 32 bits hold. The first job takes it; one more would wrap to 0, so
  // the second must get 1, and the state then keeps 2 as the next.
  state["next_job"] = 4294967295u;
  char error[300] = "";
  ASSERT_EQ(discrobot_sim_load_state(w.sim, state.dump().c_str(), error, sizeof error), DISCROBOT_SIM_OK) << error;
  std::vector<uint32_t> jobs;
  for (int i = 0; i < 2; ++i) {
    discrobot_printer_handle h = nullptr;
    ASSERT_TRUE(w.sp.open_printer(w.sp.user, "R", &h, nullptr));
    discrobot_doc_info_1 doc{"job", nullptr, "RAW"};
    jobs.push_back(w.sp.start_doc_printer(w.sp.user, h, 1, &doc));
    w.sp.end_doc_printer(w.sp.user, h);
    w.sp.close_printer(w.sp.user, h);
  }
  EXPECT_EQ(jobs, (std::vector<uint32_t>{4294967295u, 1u}));
  const std::string saved = Save(w.sim);
  World other(1000);
  EXPECT_EQ(discrobot_sim_load_state(other.sim, saved.c_str(), error, sizeof error), DISCROBOT_SIM_OK) << error;
  EXPECT_EQ(nlohmann::json::parse(saved)["next_job"], 2);
}

// What a writer of the state in pieces was given; it stops after
// stop_after pieces (-1: never).
struct Pieces {
  std::string text;
  int count = 0;
  int stop_after = -1;
  // Static, as the C callback needs a plain function; user brings back the object. Appends by
  // length and looks for no terminator. Nonzero means go on, 0 stop: with stop_after 2, the counts
  // 1 and 2 return 1 and 0, while -1 is not reached because count rises from 0.
  static int32_t DISCROBOT_CALL Take(void *user, const char *text, uint32_t length) {
    auto *p = static_cast<Pieces *>(user);
    p->text.append(text, length);
    return ++p->count != p->stop_after;
  }
};

// The state written in pieces is the saved text, whole, whatever the
// robot holds (a list of discs too long for one piece among it); a writer
// that stops ends the writing.
TEST(SimState, WrittenInPiecesItIsTheSavedText) {
  for (const uint32_t discs : {0u, 3u, 5000u}) {
    SCOPED_TRACE(discs);
    World w(1000);
    const std::string scenario = R"({"robots": [{"queue": "R", "model": "Quillon Pro", "right": )" +
                                 std::to_string(discs) + "}]}";
    ASSERT_EQ(discrobot_sim_load_scenario(w.sim, scenario.c_str(), nullptr, 0), DISCROBOT_SIM_OK);
    Pieces pieces;
    const discrobot_sim_text_sink take = Pieces::Take;
    EXPECT_EQ(discrobot_sim_write_state(w.sim, take, &pieces), DISCROBOT_SIM_OK);
    // Save() runs after the writing, so this also shows that writing in pieces leaves the state as
    // it was.
    EXPECT_EQ(pieces.text, Save(w.sim));
    // Queue 0 is the robot here, as this scenario has no printer ahead of it.
    EXPECT_EQ(nlohmann::json::parse(pieces.text)["queues"][0]["robot"]["discs"]["right"].size(), discs);
    // Only the long list has to need several pieces. More than 2 must come, or stopping at the
    // second would cut nothing off.
    if (discs < 5000) continue;
    EXPECT_GT(pieces.count, 2);
    pieces = {};
    pieces.stop_after = 2;
    EXPECT_EQ(discrobot_sim_write_state(w.sim, take, &pieces), DISCROBOT_SIM_IO);
    // No further call follows the one that returned 0.
    EXPECT_EQ(pieces.count, 2);
  }
  EXPECT_EQ(discrobot_sim_write_state(nullptr, nullptr, nullptr), DISCROBOT_SIM_INVALID);
}

}  // namespace
}  // namespace discrobot::sim_test
