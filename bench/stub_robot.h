// The least a spooler can be and still have a robot behind it: one queue
// with a robot driver, whose robot answers every status request at once and
// stays busy for a fixed time after each move it is sent. It costs the
// library's worker nothing beyond the spooler calls themselves, so what a
// worker spends against it is the worker's own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "discrobot/port.h"

namespace discrobot::bench {

inline constexpr const char *kStubQueue = "Stub Robot";

struct StubRobot {
  discrobot_clock_port clock{};  // where the busy time is measured
  uint32_t busy_ms = 0;          // how long each move keeps the robot busy

  std::atomic<uint32_t> busy_until{0};  // clock tick
  std::atomic<bool> busy{false};
  std::atomic<uint8_t> last_command{0};
  std::atomic<uint32_t> status_reads{0};
  std::atomic<uint32_t> commands{0};
  std::atomic<uint32_t> next_job{1};

  // Open handles: each collects the bytes of one print job.
  struct Handle {
    std::atomic<bool> used{false};
    std::array<uint8_t, 64> data{};
    uint32_t size = 0;
  };
  std::array<Handle, 8> handles;
};

// The spooler port of robot (which must outlive every use of it).
discrobot_spooler_port StubSpooler(StubRobot &robot);

}  // namespace discrobot::bench
