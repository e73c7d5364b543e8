// The ports in force and the library's one way through them.
//
// Every platform call of the library goes through one thin wrapper below, one
// per port operation, and nothing outside src/port touches a port struct's
// members. The wrappers are the single place for tracing and assertions, and
// what a backend for another platform has to stand behind.
#pragma once

#include <cstdint>
#include <functional>

#include "discrobot/port.h"

namespace discrobot::port {

// --- installation ------------------------------------------------------------
// The slots hold the installed port, or none (then the built-in default
// serves). A port of any version from 1 to the header's current one is
// taken; members added in a later version than the port's own are never
// read, and stay null in the slot. Null restores the default. Answers
// DISCROBOT_PORT_OK, or DISCROBOT_PORT_INVALID for a version out of range or
// a required operation missing (the slot is then unchanged). Whether the
// library is free to change ports is for the caller to decide.
int32_t Install(const discrobot_spooler_port *port);
int32_t Install(const discrobot_registry_port *port);
int32_t Install(const discrobot_clock_port *port);
int32_t Install(const discrobot_logfile_port *port);
int32_t Install(const discrobot_notice_port *port);
int32_t Install(const discrobot_events_port *port);

// Copies the port in force into *out.
void CopyInForce(discrobot_spooler_port *out);
void CopyInForce(discrobot_registry_port *out);
void CopyInForce(discrobot_clock_port *out);
void CopyInForce(discrobot_logfile_port *out);
void CopyInForce(discrobot_notice_port *out);
void CopyInForce(discrobot_events_port *out);

// --- spooler -----------------------------------------------------------------
// Shaped as the port's operations (see discrobot/port.h), with one change:
// an operation that answers the platform's success flag (non-zero is
// success) answers bool here, so that no caller tests the platform's
// convention itself. Operations that answer an error number (0 is success,
// and the number says what failed) answer it as they are.
// Named apart from the Win32 calls they stand for: a backend in this
// namespace that calls ClosePrinter or EndDocPrinter must reach the spooler,
// not be turned back into the port by a wrapper of the same name, and the
// Windows headers' OpenPrinter-style macros must not rename these.
bool SpoolerOpenPrinter(const char *name, discrobot_printer_handle *handle,
                        const discrobot_printer_defaults *defaults);
bool SpoolerClosePrinter(discrobot_printer_handle handle);
bool SpoolerGetPrinter(discrobot_printer_handle handle, uint32_t level, uint8_t *buffer,
                       uint32_t size, uint32_t *needed);
bool SpoolerSetPrinter(discrobot_printer_handle handle, uint32_t level, const uint8_t *info,
                       uint32_t command);
uint32_t SpoolerSetPrinterData(discrobot_printer_handle handle, const char *value_name,
                               uint32_t type, const uint8_t *data, uint32_t size);
uint32_t SpoolerGetPrinterData(discrobot_printer_handle handle, const char *value_name,
                               uint32_t *type, uint8_t *data, uint32_t size, uint32_t *needed);
bool SpoolerEnumPrinters(uint32_t flags, const char *name, uint32_t level, uint8_t *buffer,
                         uint32_t size, uint32_t *needed, uint32_t *returned);
// True when a job was started (the port's job number is not 0).
bool SpoolerStartDocPrinter(discrobot_printer_handle handle, uint32_t level,
                            const discrobot_doc_info_1 *doc);
bool SpoolerStartPagePrinter(discrobot_printer_handle handle);
bool SpoolerEndPagePrinter(discrobot_printer_handle handle);
bool SpoolerEndDocPrinter(discrobot_printer_handle handle);
bool SpoolerWritePrinter(discrobot_printer_handle handle, const void *data, uint32_t count,
                         uint32_t *written);
bool SpoolerGetPrinterDriverDirectory(const char *server, const char *environment,
                                      uint32_t level, uint8_t *buffer, uint32_t size,
                                      uint32_t *needed);
// The calling thread's last spooler error number.
uint32_t SpoolerLastError();

// --- Windows registry (not the robot registry of src/registry) ---------------
// Each answers the port's error number: 0 is success.
uint32_t WinRegCreateKey(const char *subkey, uint32_t access, discrobot_registry_key *key);
uint32_t WinRegQueryValue(discrobot_registry_key key, const char *name, uint32_t *type,
                          uint8_t *data, uint32_t *size);
uint32_t WinRegSetValue(discrobot_registry_key key, const char *name, uint32_t type,
                        const uint8_t *data, uint32_t size);
uint32_t WinRegCloseKey(discrobot_registry_key key);

// --- clock -------------------------------------------------------------------
uint32_t TickMs();
void SleepMs(uint32_t ms);
void LocalTime(discrobot_local_time *out);
bool ClockIsCooperative();
// Whether the calling thread must wait by sleeping through the clock.
bool WaitsThroughClock();

// Starts body on a new detached thread, telling the clock about it. False
// when the thread could not be created (body is then not run).
bool SpawnDetached(std::function<void()> body);

// The platform's own detached thread, without the clock's hooks (one
// backend per platform, os/): runs run on a new thread and returns true, or
// returns false when no thread could be created (run is then not called).
// The thread's code stays loaded for as long as the thread runs, even when
// the host unloads the library meanwhile.
bool StartPlatformThread(std::function<void()> run);

// --- log file ----------------------------------------------------------------
void *LogFileOpen(const char *path);
int64_t LogFileSize(void *file);
bool LogFileTruncate(void *file);
bool LogFileAppend(void *file, const char *data, uint32_t length);
void LogFileClose(void *file);

// --- operator notice ---------------------------------------------------------
void ShowNotice(const char *caption, const char *text);

// --- events ------------------------------------------------------------------
// Whether an events port with a callback is in force; without one nothing
// is told, so callers build no record.
bool EventsWanted();
void TellEvent(const discrobot_event *event);

// --- the built-in defaults (one backend file per platform and port, os/) -----
void DefaultSpoolerPort(discrobot_spooler_port *out);
void DefaultWinRegistryPort(discrobot_registry_port *out);
void DefaultClockPort(discrobot_clock_port *out);
void DefaultLogFilePort(discrobot_logfile_port *out);
void DefaultNoticePort(discrobot_notice_port *out);

}  // namespace discrobot::port
