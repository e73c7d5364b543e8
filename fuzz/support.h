// Fuzz support: the world one fuzz input runs in. A virtual clock with the
// calling thread taking part, a fresh simulator on it, and log-file and
// notice ports that swallow everything (the log is still formatted at its
// most verbose, so every line the library writes about an input is made).
// On the public headers only, as any host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "discrobot/vclock.h"

namespace fuzz {

// A finding: says what broke and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Finding(const char *file, int line, const char *what);
#define FUZZ_CHECK(cond) ((cond) ? void(0) : ::fuzz::Finding(__FILE__, __LINE__, #cond))

// Reads the input from the front; past its end every read gives 0.
class Bytes {
 public:
  Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return pos_ >= size_; }
  size_t Left() const { return Empty() ? 0 : size_ - pos_; }
  uint8_t Byte() { return Empty() ? 0 : data_[pos_++]; }
  uint32_t U16() { return uint32_t{Byte()} | uint32_t{Byte()} << 8; }
  // Up to n bytes (fewer at the end).
  std::vector<uint8_t> Take(size_t n);
  // Bytes up to the next NUL (dropped) or the end.
  std::string Text();

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

class World {
 public:
  World();
  ~World();
  World(const World &) = delete;
  World &operator=(const World &) = delete;

  discrobot_sim *Sim() const { return sim_; }
  // Puts the simulator behind the library's spooler, registry and clock
  // ports; a layer over its spooler port may be installed after this.
  void Install();
  // Robot_Initialize with the most verbose log, and the application
  // identifier.
  void Initialize(uint32_t app_id, const char *log_path = "fuzz.log");
  // Robot_Destroy, which must succeed and leave no printer handle or
  // registry key open.
  void Destroy();
  // Sleeps on the virtual clock.
  void Sleep(uint32_t ms) const;
  // Sleeps in steps of step_ms until the robot's job has ended (its state
  // is no longer busy), for up to limit_ms of virtual time; whether it ended.
  bool WaitWhileBusy(const char *robot, uint32_t limit_ms, uint32_t step_ms = 500) const;

 private:
  discrobot_vclock *clock_ = nullptr;
  discrobot_sim *sim_ = nullptr;
  bool installed_ = false;
  bool initialized_ = false;
};

// Every result an export may give.
bool KnownResult(uint32_t result);

}  // namespace fuzz
