// What the host may ask of the robots' world beyond the library: where the
// discs are, whether a robot has finished what it was doing, and the pace of
// robot time. The simulated world knows; a real robot's world answers
// "unknown" (no discs, nothing to wait for), so that what the host does
// with the answers holds on either.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discrobot/sim.h"
#include "world/kept_options.h"

namespace cli {

// Discs of a robot: where each one is (disc number -> location).
using DiscMap = std::map<uint32_t, uint32_t>;

// Every place a disc can be, in the order the host asks for them.
inline constexpr uint32_t kDiscPlaces[] = {
    DISCROBOT_SIM_LOC_RIGHT_BIN, DISCROBOT_SIM_LOC_LEFT_BIN, DISCROBOT_SIM_LOC_PRINTER, DISCROBOT_SIM_LOC_REJECT,
    DISCROBOT_SIM_LOC_RECORDER,  DISCROBOT_SIM_LOC_ARM,      DISCROBOT_SIM_LOC_FLOOR,   DISCROBOT_SIM_LOC_OUTSIDE};

// What a follower of a robot's job waits on between its looks at the job:
// rung when the job has news (its state or error changed, it ended, it is
// to be cancelled), so that the looks in between, which would find nothing,
// need not wake the follower.
class JobAlarm {
 public:
  virtual ~JobAlarm() = default;
  // From any thread. The ring is kept until a wait ends.
  virtual void Ring() = 0;
  // Waits period_ms up to `most` times in a row, looking at the alarm after
  // each, and ends at the first look that finds it rung; the periods waited.
  // Its time line is that of the same sleeps with a look between them.
  virtual uint32_t Wait(uint32_t period_ms, uint32_t most) = 0;
};

class World {
 public:
  virtual ~World() = default;

  // Whether the discs are known: the robots are simulated.
  virtual bool KnowsDiscs() const = 0;
  // Where each disc of the robot is; empty when not known.
  virtual DiscMap Discs(const std::string &robot) const = 0;
  // The discs in one place (DISCROBOT_SIM_LOC_*), in the order they lie
  // there; empty when not known. Place by place, a robot of 100,000 discs
  // is told without a map of them all.
  virtual std::vector<uint32_t> DiscsAt(const std::string &robot, uint32_t place) const = 0;
  // The last disc put in a place (DISCROBOT_SIM_LOC_*); 0 when there is
  // none, or it is not known.
  virtual uint32_t LastDiscAt(const std::string &robot, uint32_t place) const = 0;
  // How many discs are in a place; none when not known.
  virtual std::optional<uint32_t> CountAt(const std::string &robot, uint32_t place) const = 0;
  // Whether every disc of the robot is in a place of its own; none when not
  // known.
  virtual std::optional<bool> AllAccounted(const std::string &robot) const = 0;
  // Waits (bounded) until the robot has finished what it was doing: its
  // motion, its print and the commands it was handed. Returns at once when
  // that is not known.
  virtual void Settle(const std::string &robot) = 0;
  // After each wait of the host: on virtual time with a speed set, holds
  // the host back in real time so that robot time runs at that speed (now:
  // the host's milliseconds since the session began).
  virtual void Pace(uint64_t now_ms) = 0;
  // An alarm to follow a job by, or null where the host looks at the job
  // every period instead: on real time, and on robot time held to a pace,
  // which the host's own waits keep.
  virtual std::unique_ptr<JobAlarm> MakeJobAlarm() const = 0;

  // The robot options an operator set in earlier commands (kept_options.h);
  // empty when none were kept.
  virtual const KeptOptions &Options() const = 0;
  // Where this world keeps an option set now for the commands after, in
  // words ("with the simulated robots", "in FILE"); empty when it keeps
  // none (a run that keeps nothing beyond itself).
  virtual std::string KeepsOptions() const = 0;
  // Keeps kiosk mode as the operator set it for a robot. A Failure
  // (kExitSetup) when it cannot be kept.
  virtual void KeepKiosk(const std::string &robot, bool on) = 0;
};

// The world of real robots: nothing is known beyond the library. The
// options an operator set are kept in a file of their own, read at the
// start and written as they are set.
class RealWorld final : public World {
 public:
  // options_file: where the options are kept; empty: nowhere. A Failure
  // (kExitSetup) when the file is there and cannot be used.
  explicit RealWorld(std::string options_file);

  bool KnowsDiscs() const override { return false; }
  DiscMap Discs(const std::string &) const override { return {}; }
  std::vector<uint32_t> DiscsAt(const std::string &, uint32_t) const override { return {}; }
  uint32_t LastDiscAt(const std::string &, uint32_t) const override { return 0; }
  std::optional<uint32_t> CountAt(const std::string &, uint32_t) const override { return std::nullopt; }
  std::optional<bool> AllAccounted(const std::string &) const override { return std::nullopt; }
  void Settle(const std::string &) override {}
  void Pace(uint64_t) override {}
  std::unique_ptr<JobAlarm> MakeJobAlarm() const override { return nullptr; }
  const KeptOptions &Options() const override { return options_; }
  std::string KeepsOptions() const override;
  void KeepKiosk(const std::string &robot, bool on) override;

 private:
  std::string options_file_;
  KeptOptions options_;
};

}  // namespace cli
