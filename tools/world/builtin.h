// The simulator the command line runs on when no robot is attached and no
// scenario is named: a publishing robot in kiosk mode with a few faults the
// library recovers from by itself, a second robot, and an office printer.
#pragma once

namespace cli {

inline constexpr const char kBuiltinScenario[] = R"({
  "robots": [
    {"queue": "Quillon Pro on USB001", "model": "Quillon Pro",
     "right": 7, "left": 8, "print_ms": 12000, "kiosk": true,
     "faults": [
       {"kind": "not_picked", "from": "recorder", "nth": 3},
       {"kind": "printer_reset", "command": "MOVE_RECORDER_TO_PRINTER", "nth": 9}
     ]},
    {"queue": "Quillon Plus on USB002", "model": "Quillon Plus", "right": 25, "left": 5}
  ],
  "printers": [{"queue": "Office", "driver": "LaserWriter 9"}],
  "publish": {"robot": "Quillon Pro on USB001", "discs": 12, "record_ms": 20000,
              "failed_recordings": [5]}
})";

}  // namespace cli
