#include "port/ports.h"

#include <thread>
#include <utility>

#include "core/state.h"

namespace discrobot::port {
namespace {

template <class Port>
struct Slot {
  Port port{};
  bool installed = false;
};

Slot<discrobot_spooler_port> g_spooler;
Slot<discrobot_registry_port> g_winreg;
Slot<discrobot_clock_port> g_clock;
Slot<discrobot_logfile_port> g_logfile;
Slot<discrobot_notice_port> g_notice;

// Each port's defaults, filled once on first use.
template <class Port, void (*Fill)(Port *)>
const Port &DefaultOf() {
  static const Port port = [] {
    Port p{};
    Fill(&p);
    return p;
  }();
  return port;
}

template <class Port, void (*Fill)(Port *)>
const Port &InForce(const Slot<Port> &slot) {
  return slot.installed ? slot.port : DefaultOf<Port, Fill>();
}

bool Complete(const discrobot_spooler_port &p) {
  return p.open_printer && p.close_printer && p.get_printer && p.set_printer &&
         p.set_printer_data && p.get_printer_data && p.enum_printers &&
         p.start_doc_printer && p.start_page_printer && p.end_page_printer &&
         p.end_doc_printer && p.write_printer &&
         p.get_printer_driver_directory && p.get_last_error;
}
bool Complete(const discrobot_registry_port &p) {
  return p.create_key && p.query_value && p.set_value && p.close_key;
}
bool Complete(const discrobot_clock_port &p) {
  // The thread hooks come as a set or not at all.
  const bool hooks = p.thread_spawning && p.thread_started &&
                     p.thread_spawn_failed && p.thread_exiting;
  const bool no_hooks = !p.thread_spawning && !p.thread_started &&
                        !p.thread_spawn_failed && !p.thread_exiting;
  return p.tick_ms && p.sleep_ms && p.local_time && (hooks || no_hooks);
}
bool Complete(const discrobot_logfile_port &p) {
  return p.open && p.size && p.truncate && p.append && p.close;
}
bool Complete(const discrobot_notice_port &p) { return p.show != nullptr; }

template <class Port>
int32_t Install(Slot<Port> &slot, const Port *port, uint32_t version) {
  if (core::IsInitialized()) return DISCROBOT_PORT_BUSY;
  if (port == nullptr) {
    slot.installed = false;
    return DISCROBOT_PORT_OK;
  }
  if (port->version != version || !Complete(*port)) return DISCROBOT_PORT_INVALID;
  slot.port = *port;
  slot.installed = true;
  return DISCROBOT_PORT_OK;
}

template <class Port>
int32_t CopyOut(const Port &in_force, Port *out) {
  if (out == nullptr) return DISCROBOT_PORT_INVALID;
  *out = in_force;
  return DISCROBOT_PORT_OK;
}

}  // namespace

const discrobot_spooler_port &Spooler() {
  return InForce<discrobot_spooler_port, DefaultSpoolerPort>(g_spooler);
}
const discrobot_registry_port &WinRegistry() {
  return InForce<discrobot_registry_port, DefaultWinRegistryPort>(g_winreg);
}
const discrobot_clock_port &Clock() {
  return InForce<discrobot_clock_port, DefaultClockPort>(g_clock);
}
const discrobot_logfile_port &LogFile() {
  return InForce<discrobot_logfile_port, DefaultLogFilePort>(g_logfile);
}
const discrobot_notice_port &Notice() {
  return InForce<discrobot_notice_port, DefaultNoticePort>(g_notice);
}

uint32_t TickMs() {
  const auto &c = Clock();
  return c.tick_ms(c.user);
}

void SleepMs(uint32_t ms) {
  const auto &c = Clock();
  c.sleep_ms(c.user, ms);
}

void LocalTime(discrobot_local_time *out) {
  const auto &c = Clock();
  c.local_time(c.user, out);
}

bool ClockIsCooperative() {
  return (Clock().flags & DISCROBOT_CLOCK_COOPERATIVE) != 0;
}

bool WaitsThroughClock() {
  const auto &c = Clock();
  if ((c.flags & DISCROBOT_CLOCK_COOPERATIVE) == 0) return false;
  return c.thread_takes_part == nullptr || c.thread_takes_part(c.user) != 0;
}

uint32_t SpoolerLastError() {
  const auto &s = Spooler();
  return s.get_last_error(s.user);
}

bool SpawnDetached(std::function<void()> body) {
  // The thread keeps its own copy of the clock, so its start and exit hooks
  // always reach the clock that saw it being created.
  const discrobot_clock_port clock = Clock();
  void *token = clock.thread_spawning ? clock.thread_spawning(clock.user) : nullptr;
  try {
    std::thread([clock, token, body = std::move(body)] {
      if (clock.thread_started) clock.thread_started(clock.user, token);
      // Nothing may escape a detached thread: it would end the process.
      try {
        body();
      } catch (...) {
      }
      if (clock.thread_exiting) clock.thread_exiting(clock.user);
    }).detach();
  } catch (...) {
    if (clock.thread_spawn_failed) clock.thread_spawn_failed(clock.user, token);
    return false;
  }
  return true;
}

}  // namespace discrobot::port

using namespace discrobot::port;

extern "C" {

DISCROBOT_API int32_t DISCROBOT_CALL discrobot_set_spooler_port(const discrobot_spooler_port *port) {
  return Install(g_spooler, port, DISCROBOT_SPOOLER_PORT_VERSION);
}
DISCROBOT_API int32_t DISCROBOT_CALL discrobot_set_registry_port(const discrobot_registry_port *port) {
  return Install(g_winreg, port, DISCROBOT_REGISTRY_PORT_VERSION);
}
DISCROBOT_API int32_t DISCROBOT_CALL discrobot_set_clock_port(const discrobot_clock_port *port) {
  return Install(g_clock, port, DISCROBOT_CLOCK_PORT_VERSION);
}
DISCROBOT_API int32_t DISCROBOT_CALL discrobot_set_logfile_port(const discrobot_logfile_port *port) {
  return Install(g_logfile, port, DISCROBOT_LOGFILE_PORT_VERSION);
}
DISCROBOT_API int32_t DISCROBOT_CALL discrobot_set_notice_port(const discrobot_notice_port *port) {
  return Install(g_notice, port, DISCROBOT_NOTICE_PORT_VERSION);
}

DISCROBOT_API int32_t DISCROBOT_CALL discrobot_get_spooler_port(discrobot_spooler_port *out) {
  return CopyOut(Spooler(), out);
}
DISCROBOT_API int32_t DISCROBOT_CALL discrobot_get_registry_port(discrobot_registry_port *out) {
  return CopyOut(WinRegistry(), out);
}
DISCROBOT_API int32_t DISCROBOT_CALL discrobot_get_clock_port(discrobot_clock_port *out) {
  return CopyOut(Clock(), out);
}
DISCROBOT_API int32_t DISCROBOT_CALL discrobot_get_logfile_port(discrobot_logfile_port *out) {
  return CopyOut(LogFile(), out);
}
DISCROBOT_API int32_t DISCROBOT_CALL discrobot_get_notice_port(discrobot_notice_port *out) {
  return CopyOut(Notice(), out);
}

}  // extern "C"
