// A host's call into the library, as a recording keeps it: its number and
// thread taken as it begins, its line written as it returns, with the
// arguments and what it wrote for the host (docs/record-replay.md).
#pragma once

#include <cstdint>

#include "discrobot/robot.h"
#include "port/record.h"

namespace discrobot {

using port::record::Members;

class HostCall {
 public:
  explicit HostCall(const char *fn) noexcept : call_(port::record::Call::Host(fn)) {}

  bool on() const { return call_.on(); }
  // What the line keeps of the call's entry (a record the host filled).
  Members &args() { return call_.args(); }

  // Writes the line, with fill(args, out, result) adding the call's
  // members, and answers result.
  template <class Fill>
  uint32_t Done(uint32_t result, Fill fill) noexcept {
    if (!call_.on()) return result;
    try {
      fill(call_.args(), call_.out(), result);
    } catch (...) {
      return result;  // a line without its members is no line
    }
    call_.Write(result);
    return result;
  }

 private:
  port::record::Call call_;
};

// The host's records by their members, as robot.h names them.
void StatusMembers(Members &m, const char *key, const RobotStatusRecord &r) noexcept;
void Status2Members(Members &m, const char *key, const RobotStatus2Record &r) noexcept;
void InfoMembers(Members &m, const char *key, const RobotInfoRecord &r) noexcept;
void DriverFileMembers(Members &m, const char *key, const DriverFileRecord &r) noexcept;
void Info2Members(Members &m, const char *key, const RobotInfo2Record &r) noexcept;
void SettingsMembers(Members &m, const char *key, const PrinterSettings *s) noexcept;

}  // namespace discrobot
