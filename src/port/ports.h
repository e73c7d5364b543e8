// The ports in force and the library's thin calls through them.
#pragma once

#include <cstdint>
#include <functional>

#include "discrobot/port.h"

namespace discrobot::port {

// The installed port, or the built-in default. Installation happens only
// while the library is not initialised, so these stay put while it runs.
const discrobot_spooler_port &Spooler();
// The Windows registry port (not the robot registry of src/registry).
const discrobot_registry_port &WinRegistry();
const discrobot_clock_port &Clock();
const discrobot_logfile_port &LogFile();
const discrobot_notice_port &Notice();

// Clock shorthands.
uint32_t TickMs();
void SleepMs(uint32_t ms);
void LocalTime(discrobot_local_time *out);
bool ClockIsCooperative();
// Whether the calling thread must wait by sleeping through the clock.
bool WaitsThroughClock();

// Spooler shorthand: the calling thread's last spooler error number.
uint32_t SpoolerLastError();

// Starts body on a new detached thread, telling the clock about it. False
// when the thread could not be created (body is then not run).
bool SpawnDetached(std::function<void()> body);

// The built-in defaults (one backend file per platform under os/).
void DefaultSpoolerPort(discrobot_spooler_port *out);
void DefaultWinRegistryPort(discrobot_registry_port *out);
void DefaultClockPort(discrobot_clock_port *out);
void DefaultLogFilePort(discrobot_logfile_port *out);
void DefaultNoticePort(discrobot_notice_port *out);

}  // namespace discrobot::port
