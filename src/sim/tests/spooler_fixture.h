// A simulator on a hand-turned clock, driven through its spooler port as
// the library would drive it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "discrobot/sim.h"
#include "sim/wire.h"

namespace discrobot::sim_test {

namespace wire = discrobot::sim::wire;

// Gives each test a simulator whose time moves when the test or a simulated sleep adds to a
// counter, so long moves cost no real waiting. SetUp passes the clock's port to the simulator; the
// port points into the clock object, which therefore must stay in place until TearDown has
// destroyed the simulator. Send and Status each open, use and close a printer handle, and Settle
// advances the clock while State reports work.
struct ManualClock {
  uint32_t tick = 5000;
  static uint32_t Tick(void *user) { return static_cast<ManualClock *>(user)->tick; }
  static void Sleep(void *user, uint32_t ms) { static_cast<ManualClock *>(user)->tick += ms; }
  static void Local(void *, discrobot_local_time *out) { *out = discrobot_local_time{2026, 1, 1, 0, 0, 0}; }
  discrobot_clock_port Port() {
    discrobot_clock_port p{};
    p.version = DISCROBOT_CLOCK_PORT_VERSION;
    p.user = this;
    p.tick_ms = Tick;
    p.sleep_ms = Sleep;
    p.local_time = Local;
    return p;
  }
};

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const discrobot_clock_port port = clock.Port();
    sim = discrobot_sim_create(&port);
    ASSERT_NE(sim, nullptr);
    discrobot_sim_spooler_port(sim, &sp);
    discrobot_sim_registry_port(sim, &rp);
  }
  void TearDown() override {
    // Handles are counted before the destroy, while there is still a simulator to ask.
    EXPECT_EQ(discrobot_sim_open_handles(sim), 0u) << "a printer handle was left open";
    EXPECT_EQ(discrobot_sim_destroy(sim), DISCROBOT_SIM_OK);
  }

  void AddRobot(const char *queue = "Robot", uint32_t model = DISCROBOT_SIM_MODEL_QUILLON_PRO,
                uint32_t left = 0, uint32_t right = 10) {
    discrobot_sim_robot_config c;
    discrobot_sim_robot_config_default(model, &c);
    c.left_discs = left;
    c.right_discs = right;
    ASSERT_EQ(discrobot_sim_add_robot(sim, queue, &c), DISCROBOT_SIM_OK);
  }

  void Wait(uint32_t ms) { clock.tick += ms; }

  // One raw job, as the command writer makes it.
  bool Send(const std::vector<uint8_t> &bytes, const char *queue = "Robot", const char *datatype = "RAW") {
    discrobot_printer_handle h = nullptr;
    if (!sp.open_printer(sp.user, queue, &h, nullptr)) return false;
    discrobot_doc_info_1 doc{"Quillon Command", nullptr, datatype};
    bool ok = sp.start_doc_printer(sp.user, h, 1, &doc) != 0 && sp.start_page_printer(sp.user, h) != 0;
    uint32_t written = 0;
    ok = ok && sp.write_printer(sp.user, h, bytes.data(), static_cast<uint32_t>(bytes.size()), &written) &&
         written == bytes.size();
    // The call stands before "&& ok" so that it runs even after a failure; page, document and
    // handle are closed on each path once the open succeeded.
    ok = sp.end_page_printer(sp.user, h) && ok;
    ok = sp.end_doc_printer(sp.user, h) && ok;
    sp.close_printer(sp.user, h);
    return ok;
  }
  bool Send(const std::array<uint8_t, 8> &frame, const char *queue = "Robot") {
    return Send(std::vector<uint8_t>(frame.begin(), frame.end()), queue);
  }

  // One status exchange; the reply's bytes (empty when it failed).
  std::vector<uint8_t> Status(const char *queue = "Robot", uint32_t *error = nullptr) {
    discrobot_printer_handle h = nullptr;
    discrobot_printer_defaults defaults{nullptr, nullptr, DISCROBOT_PRINTER_ALL_ACCESS};
    if (!sp.open_printer(sp.user, queue, &h, &defaults)) {
      if (error) *error = sp.get_last_error(sp.user);
      return {};
    }
    const uint8_t request = 0;
    uint32_t e = sp.set_printer_data(sp.user, h, "VELTRIX", DISCROBOT_REG_BINARY, &request, 1);
    // 90 bytes hold the longest record; needed then cuts the reply to its real length, such as 77
    // for older firmware or 1 while printing.
    std::vector<uint8_t> reply(90);
    uint32_t needed = 0;
    if (e == 0) e = sp.get_printer_data(sp.user, h, "VELTRIX", nullptr, reply.data(), 90, &needed);
    sp.close_printer(sp.user, h);
    if (error) *error = e;
    if (e) return {};
    reply.resize(needed);
    return reply;
  }

  discrobot_sim_robot_state State(const char *queue = "Robot") {
    discrobot_sim_robot_state st{};
    // On failure the test is marked failed but goes on with an all-zero state.
    EXPECT_EQ(discrobot_sim_get_robot_state(sim, queue, &st), DISCROBOT_SIM_OK);
    return st;
  }

  // Runs the robot until it is no longer busy (bounded).
  void Settle(const char *queue = "Robot") {
    // Time moves in steps of 500 ms, so a 4700 ms move is seen as done at 5000. The limit is 1000
    // steps, 500 seconds of simulated time; reaching it ends the loop without failing the test.
    for (int i = 0; i < 1000 && (State(queue).busy || State(queue).pending_commands || State(queue).printing); ++i)
      Wait(500);
  }

  ManualClock clock;
  discrobot_sim *sim = nullptr;
  discrobot_spooler_port sp{};
  discrobot_registry_port rp{};
};

// A frame of the command table.
inline wire::Frame Cmd(uint8_t opcode) { return wire::MakeFrame(opcode); }

// The tests' own checksum of a status reply, bytes from..to.
inline uint8_t Sum(const std::vector<uint8_t> &r, size_t from, size_t to) {
  // Both ends are included, and the sum is cut to its low eight bits on return.
  unsigned s = 0;
  for (size_t i = from; i <= to; ++i) s += r[i];
  return static_cast<uint8_t>(s);
}

}  // namespace discrobot::sim_test
