#include "port/record_ports.h"

#include <cstring>

#include "port/record.h"

namespace discrobot::port::record {
namespace {

constexpr uint32_t kLevel2 = 2;

uint64_t Printer(const void *handle) { return HandleNumber(Kind::kPrinter, handle); }
uint64_t Key(const void *key) { return HandleNumber(Kind::kKey, key); }

// The bytes an operation delivered: the count it reports, never more than
// the buffer it was given.
uint32_t Delivered(uint32_t reported, uint32_t size) { return reported < size ? reported : size; }

uint32_t Value(const uint32_t *p) { return p != nullptr ? *p : 0; }

}  // namespace

int32_t OpenPrinter(const discrobot_spooler_port &s, const char *name,
                    discrobot_printer_handle *handle, const discrobot_printer_defaults *defaults) {
  Call call = Call::Port("spooler", "open_printer");
  const int32_t result = s.open_printer(s.user, name, handle, defaults);
  if (!call.on()) return result;
  call.args().Str("name", name);
  if (defaults == nullptr) {
    call.args().Null("defaults");
  } else {
    call.args()
        .Open("defaults")
        .Str("datatype", defaults->datatype)
        .Given("devmode", defaults->devmode)
        .Num("desired_access", defaults->desired_access)
        .Close();
  }
  const bool opened = result != 0 && handle != nullptr;
  call.out().Num("handle", opened ? NewHandle(Kind::kPrinter, *handle) : 0);
  call.WriteSigned(result);
  return result;
}

int32_t ClosePrinter(const discrobot_spooler_port &s, discrobot_printer_handle handle) {
  Call call = Call::Port("spooler", "close_printer");
  // Forgotten before the close: once closed, the spooler may hand the same
  // value to another thread's open.
  const uint64_t number = ForgetHandle(Kind::kPrinter, handle);
  const int32_t result = s.close_printer(s.user, handle);
  call.args().Num("handle", number);
  call.WriteSigned(result);
  return result;
}

int32_t GetPrinter(const discrobot_spooler_port &s, discrobot_printer_handle handle, uint32_t level,
                   uint8_t *buffer, uint32_t size, uint32_t *needed) {
  Call call = Call::Port("spooler", "get_printer");
  const int32_t result = s.get_printer(s.user, handle, level, buffer, size, needed);
  if (!call.on()) return result;
  call.args().Num("handle", Printer(handle)).Num("level", level).Num("size", size);
  call.out().Num("needed", Value(needed));
  if (result != 0 && level == kLevel2 && buffer != nullptr &&
      size >= sizeof(discrobot_printer_info_2)) {
    discrobot_printer_info_2 info;
    std::memcpy(&info, buffer, sizeof info);
    PrinterInfo(call.out(), "info", info, buffer, size);
  }
  call.WriteSigned(result);
  return result;
}

int32_t SetPrinter(const discrobot_spooler_port &s, discrobot_printer_handle handle, uint32_t level,
                   const uint8_t *info, uint32_t command) {
  Call call = Call::Port("spooler", "set_printer");
  if (call.on()) {
    // Taken before the call: the record is the library's, as it handed it in.
    call.args().Num("handle", Printer(handle)).Num("level", level);
    if (level == kLevel2 && info != nullptr) {
      discrobot_printer_info_2 record;
      std::memcpy(&record, info, sizeof record);
      PrinterInfo(call.args(), "info", record, nullptr, 0);
    } else {
      call.args().Given("info", info);
    }
    call.args().Num("command", command);
  }
  const int32_t result = s.set_printer(s.user, handle, level, info, command);
  call.WriteSigned(result);
  return result;
}

uint32_t SetPrinterData(const discrobot_spooler_port &s, discrobot_printer_handle handle,
                        const char *value_name, uint32_t type, const uint8_t *data, uint32_t size) {
  Call call = Call::Port("spooler", "set_printer_data");
  if (call.on()) {
    call.args()
        .Num("handle", Printer(handle))
        .Str("value_name", value_name)
        .Num("type", type)
        .Hex("data", data, size)
        .Num("size", size);
  }
  const uint32_t result = s.set_printer_data(s.user, handle, value_name, type, data, size);
  call.Write(result);
  return result;
}

uint32_t GetPrinterData(const discrobot_spooler_port &s, discrobot_printer_handle handle,
                        const char *value_name, uint32_t *type, uint8_t *data, uint32_t size,
                        uint32_t *needed) {
  Call call = Call::Port("spooler", "get_printer_data");
  const uint32_t result = s.get_printer_data(s.user, handle, value_name, type, data, size, needed);
  if (!call.on()) return result;
  call.args()
      .Num("handle", Printer(handle))
      .Str("value_name", value_name)
      .Num("size", size)
      .Given("type", type);
  call.out().Num("needed", Value(needed));
  if (type != nullptr) call.out().Num("type", *type);
  if (result == 0) call.out().Hex("data", data, Delivered(Value(needed), size));
  call.Write(result);
  return result;
}

int32_t EnumPrinters(const discrobot_spooler_port &s, uint32_t flags, const char *name,
                     uint32_t level, uint8_t *buffer, uint32_t size, uint32_t *needed,
                     uint32_t *returned) {
  Call call = Call::Port("spooler", "enum_printers");
  const int32_t result =
      s.enum_printers(s.user, flags, name, level, buffer, size, needed, returned);
  if (!call.on()) return result;
  call.args().Num("flags", flags).Str("name", name).Num("level", level).Num("size", size);
  call.out().Num("needed", Value(needed)).Num("returned", Value(returned));
  if (result != 0 && level == kLevel2 && buffer != nullptr) {
    // No more records than the buffer holds, whatever the count says.
    const size_t fit = size / sizeof(discrobot_printer_info_2);
    const size_t count = Value(returned) < fit ? Value(returned) : fit;
    call.out().OpenArray("printers");
    for (size_t i = 0; i < count; ++i) {
      discrobot_printer_info_2 info;
      std::memcpy(&info, buffer + i * sizeof info, sizeof info);
      PrinterInfo(call.out(), nullptr, info, buffer, size);
    }
    call.out().CloseArray();
  }
  call.WriteSigned(result);
  return result;
}

uint32_t StartDocPrinter(const discrobot_spooler_port &s, discrobot_printer_handle handle,
                         uint32_t level, const discrobot_doc_info_1 *doc) {
  Call call = Call::Port("spooler", "start_doc_printer");
  if (call.on()) {
    call.args().Num("handle", Printer(handle)).Num("level", level);
    if (doc == nullptr) {
      call.args().Null("doc");
    } else {
      call.args()
          .Open("doc")
          .Str("doc_name", doc->doc_name)
          .Str("output_file", doc->output_file)
          .Str("datatype", doc->datatype)
          .Close();
    }
  }
  const uint32_t result = s.start_doc_printer(s.user, handle, level, doc);
  call.Write(result);
  return result;
}

int32_t PageOrEnd(const discrobot_spooler_port &s, const char *op,
                  int32_t (*operation)(void *, discrobot_printer_handle),
                  discrobot_printer_handle handle) {
  Call call = Call::Port("spooler", op);
  if (call.on()) call.args().Num("handle", Printer(handle));
  const int32_t result = operation(s.user, handle);
  call.WriteSigned(result);
  return result;
}

int32_t WritePrinter(const discrobot_spooler_port &s, discrobot_printer_handle handle,
                     const void *data, uint32_t count, uint32_t *written) {
  Call call = Call::Port("spooler", "write_printer");
  if (call.on()) {
    call.args().Num("handle", Printer(handle)).Hex("data", data, count).Num("count", count);
  }
  const int32_t result = s.write_printer(s.user, handle, data, count, written);
  if (call.on()) call.out().Num("written", Value(written));
  call.WriteSigned(result);
  return result;
}

int32_t GetPrinterDriverDirectory(const discrobot_spooler_port &s, const char *server,
                                  const char *environment, uint32_t level, uint8_t *buffer,
                                  uint32_t size, uint32_t *needed) {
  Call call = Call::Port("spooler", "get_printer_driver_directory");
  const int32_t result =
      s.get_printer_driver_directory(s.user, server, environment, level, buffer, size, needed);
  if (!call.on()) return result;
  call.args()
      .Str("server", server)
      .Str("environment", environment)
      .Num("level", level)
      .Num("size", size);
  call.out().Num("needed", Value(needed));
  if (result != 0) call.out().Hex("data", buffer, Delivered(Value(needed), size));
  call.WriteSigned(result);
  return result;
}

uint32_t LastError(const discrobot_spooler_port &s) {
  Call call = Call::Port("spooler", "get_last_error");
  const uint32_t result = s.get_last_error(s.user);
  call.Write(result);
  return result;
}

// --- Windows registry --------------------------------------------------------

uint32_t CreateKey(const discrobot_registry_port &r, const char *subkey, uint32_t access,
                   discrobot_registry_key *key) {
  Call call = Call::Port("registry", "create_key");
  const uint32_t result = r.create_key(r.user, subkey, access, key);
  if (!call.on()) return result;
  call.args().Str("subkey", subkey).Num("access", access);
  const bool opened = result == 0 && key != nullptr;
  call.out().Num("key", opened ? NewHandle(Kind::kKey, *key) : 0);
  call.Write(result);
  return result;
}

uint32_t QueryValue(const discrobot_registry_port &r, discrobot_registry_key key,
                    const char *name, uint32_t *type, uint8_t *data, uint32_t *size) {
  Call call = Call::Port("registry", "query_value");
  const uint32_t room = Value(size);
  const uint32_t result = r.query_value(r.user, key, name, type, data, size);
  if (!call.on()) return result;
  call.args().Num("key", Key(key)).Str("name", name).Num("size", room).Given("type", type);
  call.out().Num("size", Value(size));
  if (type != nullptr) call.out().Num("type", *type);
  if (result == 0) call.out().Hex("data", data, Delivered(Value(size), room));
  call.Write(result);
  return result;
}

uint32_t SetValue(const discrobot_registry_port &r, discrobot_registry_key key, const char *name,
                  uint32_t type, const uint8_t *data, uint32_t size) {
  Call call = Call::Port("registry", "set_value");
  if (call.on()) {
    call.args()
        .Num("key", Key(key))
        .Str("name", name)
        .Num("type", type)
        .Hex("data", data, size)
        .Num("size", size);
  }
  const uint32_t result = r.set_value(r.user, key, name, type, data, size);
  call.Write(result);
  return result;
}

uint32_t CloseKey(const discrobot_registry_port &r, discrobot_registry_key key) {
  Call call = Call::Port("registry", "close_key");
  const uint64_t number = ForgetHandle(Kind::kKey, key);
  const uint32_t result = r.close_key(r.user, key);
  call.args().Num("key", number);
  call.Write(result);
  return result;
}

// --- clock, notice, events ---------------------------------------------------

uint32_t TickMs(const discrobot_clock_port &c) {
  Call call = Call::Port("clock", "tick_ms");
  const uint32_t result = c.tick_ms(c.user);
  call.Write(result);
  return result;
}

void SleepMs(const discrobot_clock_port &c, uint32_t ms) {
  Call call = Call::Port("clock", "sleep_ms");
  c.sleep_ms(c.user, ms);
  call.args().Num("ms", ms);
  call.Write();
}

void LocalTime(const discrobot_clock_port &c, discrobot_local_time *out) {
  Call call = Call::Port("clock", "local_time");
  c.local_time(c.user, out);
  if (!call.on() || out == nullptr) return;
  call.out()
      .Num("year", out->year)
      .Num("month", out->month)
      .Num("day", out->day)
      .Num("hour", out->hour)
      .Num("minute", out->minute)
      .Num("second", out->second);
  call.Write();
}

void ShowNotice(const discrobot_notice_port &n, const char *caption, const char *text) {
  Call call = Call::Port("notice", "show");
  n.show(n.user, caption, text);
  call.args().Str("caption", caption).Str("text", text);
  call.Write();
}

void TellEvent(const discrobot_events_port &e, const discrobot_event *event) {
  Call call = Call::Port("events", "event");
  if (call.on() && event != nullptr) {
    call.args()
      .Str("robot", event->robot, sizeof event->robot)
      .Num("tick_ms", event->tick_ms)
      .Num("kind", event->kind)
      .Num("detail", event->detail)
      .Num("opcode", event->opcode)
      .Num("index", event->index)
      .Str("text", event->text, sizeof event->text)
      .Num("state", event->state)
      .Num("error", event->error)
      .Num("flags", event->flags)
      .Num("robot_state", static_cast<unsigned char>(event->robot_state))
      .Num("printer_tray", static_cast<unsigned char>(event->printer_tray))
      .Num("recorder_tray", static_cast<unsigned char>(event->recorder_tray));
  }
  e.event(e.user, event);
  call.Write();
}

}  // namespace discrobot::port::record
