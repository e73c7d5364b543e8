// Writing commands to a robot, and the primitive moves built on that and on
// the status query.
#pragma once

#include <cstdint>

#include "protocol/status.h"

namespace discrobot {

// Writes a command (a frame, the two-frame sequence or an options command)
// as one raw print job. Only the low 8 bits of length count. True when the
// bytes were written; up to six attempts 100 ms apart. With fRecord the
// opcode (byte 2) is recorded as the robot's last command, written or not.
bool PortWrite(const char *name, const uint8_t *command, uint32_t length, uint32_t fRecord);

// Drives the printer tray out (kOut) or in (kIn), checking every 2000 ms
// for up to 30 s. It tells nothing: a caller that needs to know where the
// tray is reads the status again.
void MovePrinterTray(const char *name, PrinterTrayLetter target);

// Clears the robot's error and waits, up to 10 s, until it reports idle
// without error flags.
void KillError(const char *name);

// Sends the reset command; does not wait for the robot. True when it was
// written.
bool ResetRobotics(const char *name);

}  // namespace discrobot
