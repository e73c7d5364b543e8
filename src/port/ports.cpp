#include "port/ports.h"

#include <utility>

#include "port/record.h"
#include "port/record_ports.h"

namespace discrobot::port {
namespace {

// The flag alone decides whether port counts. After a return to the default the old table stays in
// port, unused.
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
Slot<discrobot_events_port> g_events;

// The default tells no one: a host that wants events installs a port.
void DefaultEventsPort(discrobot_events_port *out) {
  *out = discrobot_events_port{};
  out->version = DISCROBOT_EVENTS_PORT_VERSION;
}

// Each port's defaults, filled once on first use.
template <class Port, void (*Fill)(Port *)>
const Port &DefaultOf() {
  // A function-local static is initialised once even when several threads arrive together. Each
  // pair of Port and Fill has its own instance, and a default is not filled until the first lookup
  // that finds no port installed.
  static const Port port = [] {
    Port p{};
    Fill(&p);
    return p;
  }();
  return port;
}

// Returns a reference and no copy: to the slot itself when a port is installed, otherwise to the
// shared default.
template <class Port, void (*Fill)(Port *)>
const Port &InForce(const Slot<Port> &slot) {
  return slot.installed ? slot.port : DefaultOf<Port, Fill>();
}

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
const discrobot_events_port &Events() {
  return InForce<discrobot_events_port, DefaultEventsPort>(g_events);
}

// --- accepting a port --------------------------------------------------------
// A host built against an older header hands in an older, smaller struct.
// Its members are copied one by one, each only when the port's version has
// it, so nothing past the end of an older struct is ever read; members of
// later versions stay null. When a member is added, it is copied here under
// the version that brought it, and checked in Complete only for ports of that
// version or later.

discrobot_spooler_port Accept(const discrobot_spooler_port &in) {
  // Starts from an all-null struct, so a member left uncopied is null and Complete can tell.
  discrobot_spooler_port p{};
  p.version = in.version;
  p.user = in.user;
  p.open_printer = in.open_printer;
  p.close_printer = in.close_printer;
  p.get_printer = in.get_printer;
  p.set_printer = in.set_printer;
  p.set_printer_data = in.set_printer_data;
  p.get_printer_data = in.get_printer_data;
  p.enum_printers = in.enum_printers;
  p.start_doc_printer = in.start_doc_printer;
  p.start_page_printer = in.start_page_printer;
  p.end_page_printer = in.end_page_printer;
  p.end_doc_printer = in.end_doc_printer;
  p.write_printer = in.write_printer;
  p.get_printer_driver_directory = in.get_printer_driver_directory;
  p.get_last_error = in.get_last_error;
  return p;
}

discrobot_registry_port Accept(const discrobot_registry_port &in) {
  discrobot_registry_port p{};
  p.version = in.version;
  p.user = in.user;
  p.create_key = in.create_key;
  p.query_value = in.query_value;
  p.set_value = in.set_value;
  p.close_key = in.close_key;
  return p;
}

discrobot_clock_port Accept(const discrobot_clock_port &in) {
  discrobot_clock_port p{};
  p.version = in.version;
  p.user = in.user;
  p.flags = in.flags;
  p.tick_ms = in.tick_ms;
  p.sleep_ms = in.sleep_ms;
  p.local_time = in.local_time;
  // The four thread hooks and thread_takes_part may each be null here; Complete decides which
  // combinations pass.
  p.thread_spawning = in.thread_spawning;
  p.thread_started = in.thread_started;
  p.thread_spawn_failed = in.thread_spawn_failed;
  p.thread_exiting = in.thread_exiting;
  p.thread_takes_part = in.thread_takes_part;
  return p;
}

discrobot_logfile_port Accept(const discrobot_logfile_port &in) {
  discrobot_logfile_port p{};
  p.version = in.version;
  p.user = in.user;
  p.open = in.open;
  p.size = in.size;
  p.truncate = in.truncate;
  p.append = in.append;
  p.close = in.close;
  if (in.version >= 2) p.open_checked = in.open_checked;
  if (in.version >= 3) p.open_regular = in.open_regular;
  return p;
}

discrobot_notice_port Accept(const discrobot_notice_port &in) {
  discrobot_notice_port p{};
  p.version = in.version;
  p.user = in.user;
  p.show = in.show;
  return p;
}

discrobot_events_port Accept(const discrobot_events_port &in) {
  discrobot_events_port p{};
  p.version = in.version;
  p.user = in.user;
  p.event = in.event;
  return p;
}

// Whether every operation the port's version requires is there.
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
// thread_takes_part is not looked at, since a null one has a meaning of its own in
// WaitsThroughClock.
bool Complete(const discrobot_clock_port &p) {
  // The thread hooks come as a set or not at all.
  const bool hooks = p.thread_spawning && p.thread_started &&
                     p.thread_spawn_failed && p.thread_exiting;
  // A second flag is needed because !hooks would also be true for a partial set. With
  // thread_spawning and thread_started given but the other two null, both flags are false and the
  // clock is refused.
  const bool no_hooks = !p.thread_spawning && !p.thread_started &&
                        !p.thread_spawn_failed && !p.thread_exiting;
  return p.tick_ms && p.sleep_ms && p.local_time && (hooks || no_hooks);
}
bool Complete(const discrobot_logfile_port &p) {
  // open_checked (version 2) is optional, and the log writer does not need
  // it: it retries every failed open alike. A host rebuilt against the newer
  // header keeps a port it filled for the older one.
  return p.open && p.size && p.truncate && p.append && p.close;
}

bool Complete(const discrobot_notice_port &p) { return p.show != nullptr; }
bool Complete(const discrobot_events_port &p) { return p.event != nullptr; }

// Checks everything before touching the slot, so a refused port leaves the one in force as it was.
// current_version is the newest version this library knows: with 2, versions 1 and 2 go on to the
// next check, while 0 and 3 are refused.
template <class Port>
int32_t InstallInto(Slot<Port> &slot, const Port *port, uint32_t current_version) {
  if (port == nullptr) {
    slot.installed = false;
    return DISCROBOT_PORT_OK;
  }
  // The version comes first in every port, in every version.
  if (port->version < 1 || port->version > current_version) return DISCROBOT_PORT_INVALID;
  // From here on only the copy is used, so the host's struct need not outlive the call. What its
  // user pointer refers to must, because only the pointer is copied.
  const Port accepted = Accept(*port);
  if (!Complete(accepted)) return DISCROBOT_PORT_INVALID;
  slot.port = accepted;
  slot.installed = true;
  return DISCROBOT_PORT_OK;
}

}  // namespace

// --- installation ------------------------------------------------------------

int32_t Install(const discrobot_spooler_port *port) {
  return InstallInto(g_spooler, port, DISCROBOT_SPOOLER_PORT_VERSION);
}
int32_t Install(const discrobot_registry_port *port) {
  return InstallInto(g_winreg, port, DISCROBOT_REGISTRY_PORT_VERSION);
}
int32_t Install(const discrobot_clock_port *port) {
  return InstallInto(g_clock, port, DISCROBOT_CLOCK_PORT_VERSION);
}
int32_t Install(const discrobot_logfile_port *port) {
  return InstallInto(g_logfile, port, DISCROBOT_LOGFILE_PORT_VERSION);
}
int32_t Install(const discrobot_notice_port *port) {
  return InstallInto(g_notice, port, DISCROBOT_NOTICE_PORT_VERSION);
}
int32_t Install(const discrobot_events_port *port) {
  return InstallInto(g_events, port, DISCROBOT_EVENTS_PORT_VERSION);
}

void CopyInForce(discrobot_spooler_port *out) { *out = Spooler(); }
void CopyInForce(discrobot_registry_port *out) { *out = WinRegistry(); }
void CopyInForce(discrobot_clock_port *out) { *out = Clock(); }
void CopyInForce(discrobot_logfile_port *out) { *out = LogFile(); }
void CopyInForce(discrobot_notice_port *out) { *out = Notice(); }
void CopyInForce(discrobot_events_port *out) { *out = Events(); }

// --- spooler -----------------------------------------------------------------

bool SpoolerOpenPrinter(const char *name, discrobot_printer_handle *handle,
                        const discrobot_printer_defaults *defaults) {
  const auto &s = Spooler();
  if (record::On()) return record::OpenPrinter(s, name, handle, defaults) != 0;
  return s.open_printer(s.user, name, handle, defaults) != 0;
}

bool SpoolerClosePrinter(discrobot_printer_handle handle) {
  const auto &s = Spooler();
  if (record::On()) return record::ClosePrinter(s, handle) != 0;
  return s.close_printer(s.user, handle) != 0;
}

bool SpoolerGetPrinter(discrobot_printer_handle handle, uint32_t level, uint8_t *buffer,
                       uint32_t size, uint32_t *needed) {
  const auto &s = Spooler();
  if (record::On()) return record::GetPrinter(s, handle, level, buffer, size, needed) != 0;
  return s.get_printer(s.user, handle, level, buffer, size, needed) != 0;
}

bool SpoolerSetPrinter(discrobot_printer_handle handle, uint32_t level, const uint8_t *info,
                       uint32_t command) {
  const auto &s = Spooler();
  if (record::On()) return record::SetPrinter(s, handle, level, info, command) != 0;
  return s.set_printer(s.user, handle, level, info, command) != 0;
}

uint32_t SpoolerSetPrinterData(discrobot_printer_handle handle, const char *value_name,
                               uint32_t type, const uint8_t *data, uint32_t size) {
  const auto &s = Spooler();
  if (record::On()) return record::SetPrinterData(s, handle, value_name, type, data, size);
  return s.set_printer_data(s.user, handle, value_name, type, data, size);
}

uint32_t SpoolerGetPrinterData(discrobot_printer_handle handle, const char *value_name,
                               uint32_t *type, uint8_t *data, uint32_t size, uint32_t *needed) {
  const auto &s = Spooler();
  if (record::On()) {
    return record::GetPrinterData(s, handle, value_name, type, data, size, needed);
  }
  return s.get_printer_data(s.user, handle, value_name, type, data, size, needed);
}

bool SpoolerEnumPrinters(uint32_t flags, const char *name, uint32_t level, uint8_t *buffer,
                         uint32_t size, uint32_t *needed, uint32_t *returned) {
  const auto &s = Spooler();
  if (record::On()) {
    return record::EnumPrinters(s, flags, name, level, buffer, size, needed, returned) != 0;
  }
  return s.enum_printers(s.user, flags, name, level, buffer, size, needed, returned) != 0;
}

bool SpoolerStartDocPrinter(discrobot_printer_handle handle, uint32_t level,
                            const discrobot_doc_info_1 *doc) {
  const auto &s = Spooler();
  if (record::On()) return record::StartDocPrinter(s, handle, level, doc) != 0;
  return s.start_doc_printer(s.user, handle, level, doc) != 0;
}

bool SpoolerStartPagePrinter(discrobot_printer_handle handle) {
  const auto &s = Spooler();
  if (record::On()) {
    return record::PageOrEnd(s, "start_page_printer", s.start_page_printer, handle) != 0;
  }
  return s.start_page_printer(s.user, handle) != 0;
}

bool SpoolerEndPagePrinter(discrobot_printer_handle handle) {
  const auto &s = Spooler();
  if (record::On()) {
    return record::PageOrEnd(s, "end_page_printer", s.end_page_printer, handle) != 0;
  }
  return s.end_page_printer(s.user, handle) != 0;
}

bool SpoolerEndDocPrinter(discrobot_printer_handle handle) {
  const auto &s = Spooler();
  if (record::On()) {
    return record::PageOrEnd(s, "end_doc_printer", s.end_doc_printer, handle) != 0;
  }
  return s.end_doc_printer(s.user, handle) != 0;
}

bool SpoolerWritePrinter(discrobot_printer_handle handle, const void *data, uint32_t count,
                         uint32_t *written) {
  const auto &s = Spooler();
  if (record::On()) return record::WritePrinter(s, handle, data, count, written) != 0;
  return s.write_printer(s.user, handle, data, count, written) != 0;
}

bool SpoolerGetPrinterDriverDirectory(const char *server, const char *environment,
                                      uint32_t level, uint8_t *buffer, uint32_t size,
                                      uint32_t *needed) {
  const auto &s = Spooler();
  if (record::On()) {
    return record::GetPrinterDriverDirectory(s, server, environment, level, buffer, size,
                                             needed) != 0;
  }
  return s.get_printer_driver_directory(s.user, server, environment, level, buffer, size,
                                        needed) != 0;
}

uint32_t SpoolerLastError() {
  const auto &s = Spooler();
  if (record::On()) return record::LastError(s);
  return s.get_last_error(s.user);
}

// --- Windows registry --------------------------------------------------------

uint32_t WinRegCreateKey(const char *subkey, uint32_t access, discrobot_registry_key *key) {
  const auto &r = WinRegistry();
  if (record::On()) return record::CreateKey(r, subkey, access, key);
  return r.create_key(r.user, subkey, access, key);
}

uint32_t WinRegQueryValue(discrobot_registry_key key, const char *name, uint32_t *type,
                          uint8_t *data, uint32_t *size) {
  const auto &r = WinRegistry();
  if (record::On()) return record::QueryValue(r, key, name, type, data, size);
  return r.query_value(r.user, key, name, type, data, size);
}

uint32_t WinRegSetValue(discrobot_registry_key key, const char *name, uint32_t type,
                        const uint8_t *data, uint32_t size) {
  const auto &r = WinRegistry();
  if (record::On()) return record::SetValue(r, key, name, type, data, size);
  return r.set_value(r.user, key, name, type, data, size);
}

uint32_t WinRegCloseKey(discrobot_registry_key key) {
  const auto &r = WinRegistry();
  if (record::On()) return record::CloseKey(r, key);
  return r.close_key(r.user, key);
}

// --- clock -------------------------------------------------------------------

uint32_t TickMs() {
  const auto &c = Clock();
  if (record::On()) return record::TickMs(c);
  return c.tick_ms(c.user);
}

void SleepMs(uint32_t ms) {
  const auto &c = Clock();
  if (record::On()) return record::SleepMs(c, ms);
  c.sleep_ms(c.user, ms);
}

void LocalTime(discrobot_local_time *out) {
  const auto &c = Clock();
  if (record::On()) return record::LocalTime(c, out);
  c.local_time(c.user, out);
}

// A default clock is filled without this flag on Windows, so the answer there is false until a
// host installs a clock that sets it.
bool ClockIsCooperative() {
  return (Clock().flags & DISCROBOT_CLOCK_COOPERATIVE) != 0;
}

bool WaitsThroughClock() {
  // Two questions in order: is the clock cooperative at all, and does the calling thread take part
  // in it. The second is asked only after a yes to the first.
  const auto &c = Clock();
  if ((c.flags & DISCROBOT_CLOCK_COOPERATIVE) == 0) return false;
  // A clock without this hook makes no distinction between threads, so each of them counts as
  // taking part.
  return c.thread_takes_part == nullptr || c.thread_takes_part(c.user) != 0;
}

// Returns true once the thread has been created, which says nothing about body having run. body is
// moved into the thread's closure, so whatever it captures by reference must outlive the detached
// thread.
bool SpawnDetached(std::function<void()> body) {
  // The thread keeps its own copy of the clock, so its start and exit hooks
  // always reach the clock that saw it being created.
  const discrobot_clock_port clock = Clock();
  // Called on the creating thread before the new one exists, so the clock knows of it in advance.
  // The token ties this call to the later one: it goes to thread_started on the new thread or to
  // thread_spawn_failed here. Without hooks it is null and goes unused.
  void *token = clock.thread_spawning ? clock.thread_spawning(clock.user) : nullptr;
  bool started = false;
  try {
    // The closure captures clock and token by value, because this function may have returned
    // before the thread takes its first step.
    started = StartPlatformThread([clock, token, body = std::move(body)] {
      if (clock.thread_started) clock.thread_started(clock.user, token);
      // Nothing may escape a detached thread: it would end the process.
      try {
        // The inner try ends before the exit hook, so thread_exiting is called after body has
        // thrown just as after a normal return.
        body();
      } catch (...) {
      }
      if (clock.thread_exiting) clock.thread_exiting(clock.user);
    });
  } catch (...) {
    // No memory for the thread's closure: no thread either.
  }
  // Reached both when the platform refused the thread and when building the closure threw. It
  // takes back what thread_spawning announced; without it a clock that counts its threads would
  // wait for one that never comes.
  if (!started && clock.thread_spawn_failed) clock.thread_spawn_failed(clock.user, token);
  return started;
}

// --- log file ----------------------------------------------------------------

void *LogFileOpen(const char *path) {
  // A null result means the open failed, with no reason given; LogFileOpenChecked is the variant
  // that also tells whether a retry is worthwhile.
  const auto &f = LogFile();
  return f.open(f.user, path);
}

// The default port on Windows answers -1 when the size cannot be read, so test for a negative
// result before comparing with a limit.
int64_t LogFileSize(void *file) {
  const auto &f = LogFile();
  return f.size(f.user, file);
}

bool LogFileTruncate(void *file) {
  const auto &f = LogFile();
  return f.truncate(f.user, file) != 0;
}

bool LogFileAppend(void *file, const char *data, uint32_t length) {
  const auto &f = LogFile();
  return f.append(f.user, file, data, length) != 0;
}

// Must go to the port that opened the file, and file is not to be used afterwards.
void LogFileClose(void *file) {
  const auto &f = LogFile();
  f.close(f.user, file);
}

// --- operator notice ---------------------------------------------------------

void ShowNotice(const char *caption, const char *text) {
  const auto &n = Notice();
  if (record::On()) return record::ShowNotice(n, caption, text);
  n.show(n.user, caption, text);
}

// --- events ------------------------------------------------------------------

bool EventsWanted() { return Events().event != nullptr; }

void TellEvent(const discrobot_event *event) {
  const auto &e = Events();
  if (e.event == nullptr) return;
  if (record::On()) return record::TellEvent(e, event);
  e.event(e.user, event);
}

}  // namespace discrobot::port
