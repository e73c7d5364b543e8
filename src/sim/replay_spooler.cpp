// The replay's spooler port: each operation matched against the thread's
// next recorded call and answered from it; the level-2 printer records,
// which a recording holds by their members, laid out again in the
// library's buffer as this machine lays them out.
#include <algorithm>
#include <cstring>

#include "replay_internal.h"

namespace discrobot::replay {

namespace spooler {

using namespace ports_common;

// The last error a failing spooler gives, once the replay has stopped.
thread_local uint32_t t_stopped_error = DISCROBOT_ERROR_GEN_FAILURE;


// ---- Level-2 printer records: written by members, laid out again here.

const char *const kInfoStrings[] = {"pServerName", "pPrinterName", "pShareName", "pPortName",     "pDriverName", "pComment",
                                    "pLocation",   "pSepFile",     "pPrintProcessor", "pDatatype", "pParameters"};
// Paired by index with NumberSlot: entry i here names the member whose address slot i gives, so
// both lists must be changed in the same order.
const char *const kInfoNumbers[] = {"Attributes", "Priority", "DefaultPriority", "StartTime",
                                    "UntilTime",  "Status",   "cJobs",           "AveragePPM"};

// Gives the address of the member that kInfoStrings[i] names, so WriteRecords can set it and
// InfoJson can read it through one table. The order must match kInfoStrings, and i must be below
// its length: a swapped pair would compile and put one string under another's name.
char **StringSlot(discrobot_printer_info_2 &p, size_t i) {
  char **slots[] = {&p.pServerName, &p.pPrinterName, &p.pShareName, &p.pPortName,      &p.pDriverName, &p.pComment,
                    &p.pLocation,   &p.pSepFile,     &p.pPrintProcessor, &p.pDatatype, &p.pParameters};
  return slots[i];
}
// The same pairing for the numeric members, with kInfoNumbers.
uint32_t *NumberSlot(discrobot_printer_info_2 &p, size_t i) {
  uint32_t *slots[] = {&p.Attributes, &p.Priority, &p.DefaultPriority, &p.StartTime,
                       &p.UntilTime,  &p.Status,   &p.cJobs,           &p.AveragePPM};
  return slots[i];
}

// Rounds up to the next multiple of 8: 13 gives 20 & ~7 = 16, while 16 stays 16 and 0 stays 0.
size_t Align(size_t n) { return (n + 7u) & ~size_t{7}; }

// Counts what WriteRecords will lay out, in the same steps: the fixed records together, then for
// each record its strings with their terminators, padding, and the devmode. A change to one
// function must be made in the other, or the writer runs past the size reported here. An empty
// list gives 0.
size_t RecordsSize(const json &list) {
  size_t size = Align(sizeof(discrobot_printer_info_2) * list.size());
  for (const json &info : list) {
    for (const char *key : kInfoStrings)
      if (Given(info, key)) size += Text(info, key).size() + 1;
    size = Align(size);
    // A recorded devmode shorter than this machine's structure still takes the structure's full
    // size, so that reading a whole discrobot_devmode through the pointer stays inside the buffer.
    if (Given(info, "pDevMode")) size += Align(std::max(FromHex(Text(info, "pDevMode")).size(), sizeof(discrobot_devmode)));
  }
  return size;
}

// Lays the records out in buffer (size bytes, at least RecordsSize).
void WriteRecords(const json &list, uint8_t *buffer, size_t size) {
  // The zeroes are relied on below: only the characters of a string are copied, so its terminator
  // is a byte left from here, as is the tail of a short devmode.
  std::memset(buffer, 0, size);
  // Strings and devmodes start behind the whole array of fixed records, since the caller indexes
  // the records as one array.
  size_t at = Align(sizeof(discrobot_printer_info_2) * list.size());
  for (size_t n = 0; n < list.size(); ++n) {
    const json &info = list[n];
    // Built in a local and copied into place at the end, so the buffer needs no particular
    // alignment. A member the recording doesn't give stays null.
    discrobot_printer_info_2 p{};
    for (size_t i = 0; i < std::size(kInfoStrings); ++i) {
      if (!Given(info, kInfoStrings[i])) continue;
      const std::string text = Text(info, kInfoStrings[i]);
      std::memcpy(buffer + at, text.data(), text.size());
      *StringSlot(p, i) = reinterpret_cast<char *>(buffer + at);
      // The extra byte steps over the terminator.
      at += text.size() + 1;
    }
    // The devmode is reached through a typed pointer, so its offset is brought to a multiple of 8
    // after strings of any length.
    at = Align(at);
    if (Given(info, "pDevMode")) {
      const std::vector<uint8_t> devmode = FromHex(Text(info, "pDevMode"));
      std::memcpy(buffer + at, devmode.data(), devmode.size());
      p.pDevMode = reinterpret_cast<discrobot_devmode *>(buffer + at);
      at += Align(std::max(devmode.size(), sizeof(discrobot_devmode)));
    }
    for (size_t i = 0; i < std::size(kInfoNumbers); ++i) *NumberSlot(p, i) = U32(info, kInfoNumbers[i]);
    std::memcpy(buffer + n * sizeof p, &p, sizeof p);
  }
}

// The library's record in the recording's shape (set_printer).
json InfoJson(const uint8_t *data) {
  // A call without a record is matched as JSON null, not as an object with empty members.
  if (!data) return json();
  discrobot_printer_info_2 p;
  std::memcpy(&p, data, sizeof p);
  json info = json::object();
  for (size_t i = 0; i < std::size(kInfoStrings); ++i) info[kInfoStrings[i]] = Str(*StringSlot(p, i));
  if (p.pDevMode) {
    discrobot_devmode head;
    std::memcpy(&head, p.pDevMode, sizeof head);
    // The devmode's length comes from its own head: the public part, dmSize, and the driver's
    // private bytes that follow it. With 156 and 100, 256 bytes are written as hex.
    info["pDevMode"] = Hex(reinterpret_cast<const uint8_t *>(p.pDevMode), size_t{head.dmSize} + head.dmDriverExtra);
  } else {
    info["pDevMode"] = nullptr;
  }
  // Only whether a descriptor is present is compared, not its contents.
  info["pSecurityDescriptor"] = p.pSecurityDescriptor ? json(true) : json();
  for (size_t i = 0; i < std::size(kInfoNumbers); ++i) info[kInfoNumbers[i]] = *NumberSlot(p, i);
  return info;
}

// The records a size query is asked for: those the thread's next call of
// the same operation delivered (a last-error read may come between).
json RecordsAsked(Replay &r, const char *op, const char *member) {
  std::lock_guard<std::mutex> lock(r.mutex);
  const ThreadQueue *q = CurrentQueue();
  if (!q) return json::array();
  // Looks at no more than four entries, from q->next on, and leaves q->next where it is: this is a
  // look ahead, and the call found is still to be matched when the library makes it.
  for (size_t i = q->next; i < q->entries.size() && i < q->next + 4; ++i) {
    const Entry &e = r.rec.entries[q->entries[i]];
    if (e.kind != Kind::kPort || e.op != op) continue;
    // The first call of the same operation decides. If it failed or holds no records, the list is
    // empty, RecordsSize gives 0 and the recorded size stands alone.
    if (Result32(e) == 0 || !e.out.contains(member)) return json::array();
    // get_printer records one object and enum_printers an array; both are returned as an array for
    // RecordsSize.
    return std::strcmp(member, "info") == 0 ? json::array({e.out[member]})
                                            : (e.out[member].is_array() ? e.out[member] : json::array());
  }
  return json::array();
}


// ---- Spooler -------------------------------------------------------------

int32_t OpenPrinter(void *user, const char *name, discrobot_printer_handle *handle,
                    const discrobot_printer_defaults *defaults) {
  Replay &r = R(user);
  // Stays JSON null when no defaults are passed, which is how that case is matched.
  json d;
  if (defaults)
    d = {{"datatype", Str(defaults->datatype)},
         {"devmode", defaults->devmode ? json(true) : json()},
         {"desired_access", defaults->desired_access}};
  const Entry *e = Expect(r, "spooler", "open_printer", {{"name", Str(name)}, {"defaults", d}});
  if (!e) return 0;
  const uint32_t number = U32(e->out, "handle");
  if (handle) *handle = HandleOf(number);
  // Handle 0 is a failed open and gets no name. The table is shared between the threads, hence the
  // lock.
  if (number) {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.handles[number] = name ? name : "";
  }
  return static_cast<int32_t>(Result32(*e));
}

int32_t ClosePrinter(void *user, discrobot_printer_handle handle) {
  const Entry *e = Expect(R(user), "spooler", "close_printer", {{"handle", HandleNumber(handle)}});
  return e ? static_cast<int32_t>(Result32(*e)) : 0;
}

int32_t GetPrinter(void *user, discrobot_printer_handle handle, uint32_t level, uint8_t *buffer, uint32_t size,
                   uint32_t *needed) {
  // The size asked for follows this machine's layout of the record, not
  // the recording machine's.
  const Entry *e =
      Expect(R(user), "spooler", "get_printer", {{"handle", HandleNumber(handle)}, {"level", level}, {"size", size}}, {"size"});
  if (!e) return 0;
  const bool ok = Result32(*e) != 0 && e->out.contains("info");
  const json list = ok ? json::array({e->out["info"]}) : json::array();
  // A successful call is measured by its own records. A failed one is normally the size query,
  // whose answer carries none, so the records of the call that follows it are measured instead.
  const size_t mine = RecordsSize(ok ? list : RecordsAsked(R(user), "get_printer", "info"));
  // The larger of the two sizes, so that the buffer the library allocates from it holds the
  // records as laid out here: with 600 recorded and 640 needed on this machine, 640 is answered.
  if (needed) *needed = std::max<uint32_t>(U32(e->out, "needed"), static_cast<uint32_t>(mine));
  if (ok) {
    // A buffer too small for this machine's layout fails the call even where the recorded one
    // succeeded; needed has been set by then.
    if (!buffer || size < mine) return 0;
    WriteRecords(list, buffer, size);
  }
  return static_cast<int32_t>(Result32(*e));
}

int32_t SetPrinter(void *user, discrobot_printer_handle handle, uint32_t level, const uint8_t *info, uint32_t command) {
  const Entry *e = Expect(R(user), "spooler", "set_printer",
                          {{"handle", HandleNumber(handle)}, {"level", level}, {"info", InfoJson(info)}, {"command", command}});
  return e ? static_cast<int32_t>(Result32(*e)) : 0;
}

uint32_t SetPrinterData(void *user, discrobot_printer_handle handle, const char *value_name, uint32_t type,
                        const uint8_t *data, uint32_t size) {
  const Entry *e = Expect(R(user), "spooler", "set_printer_data",
                          {{"handle", HandleNumber(handle)},
                           {"value_name", Str(value_name)},
                           {"type", type},
                           {"data", data ? Hex(data, size) : std::string()},
                           {"size", size}});
  return e ? Result32(*e) : DISCROBOT_ERROR_GEN_FAILURE;
}

uint32_t GetPrinterData(void *user, discrobot_printer_handle handle, const char *value_name, uint32_t *type,
                        uint8_t *data, uint32_t size, uint32_t *needed) {
  Replay &r = R(user);
  const Entry *e = Expect(r, "spooler", "get_printer_data",
                          {{"handle", HandleNumber(handle)},
                           {"value_name", Str(value_name)},
                           {"size", size},
                           {"type", type ? json(true) : json()}});
  if (!e) return DISCROBOT_ERROR_GEN_FAILURE;
  if (needed) *needed = U32(e->out, "needed");
  if (type) *type = U32(e->out, "type");
  // The data calls return an error number, so 0 is success here, unlike the calls that return a
  // flag.
  if (Result32(*e) == 0) {
    const std::vector<uint8_t> bytes = FromHex(Text(e->out, "data"));
    Copy(bytes, data, size);
    // Keeps the thread's latest status reply in words, with its line in the recording. The lock
    // covers the queue's text, which is shared through the replay.
    if (ThreadQueue *q = CurrentQueue()) {
      std::lock_guard<std::mutex> lock(r.mutex);
      q->last_status = DescribeStatus(bytes) + " (line " + std::to_string(e->line) + ")";
    }
  }
  return Result32(*e);
}

int32_t EnumPrinters(void *user, uint32_t flags, const char *name, uint32_t level, uint8_t *buffer, uint32_t size,
                     uint32_t *needed, uint32_t *returned) {
  const Entry *e = Expect(R(user), "spooler", "enum_printers",
                          {{"flags", flags}, {"name", Str(name)}, {"level", level}, {"size", size}}, {"size"});
  if (!e) return 0;
  const bool ok = Result32(*e) != 0 && e->out.contains("printers") && e->out["printers"].is_array();
  const json list = ok ? e->out["printers"] : json::array();
  const size_t mine = RecordsSize(ok ? list : RecordsAsked(R(user), "enum_printers", "printers"));
  if (needed) *needed = std::max<uint32_t>(U32(e->out, "needed"), static_cast<uint32_t>(mine));
  // On success the count is that of the records laid out, so the caller never walks past them;
  // otherwise the recorded number is passed on.
  if (returned) *returned = ok ? static_cast<uint32_t>(list.size()) : U32(e->out, "returned");
  if (ok) {
    if (!buffer || size < mine) return 0;
    WriteRecords(list, buffer, size);
  }
  return static_cast<int32_t>(Result32(*e));
}

uint32_t StartDoc(void *user, discrobot_printer_handle handle, uint32_t level, const discrobot_doc_info_1 *doc) {
  json d;
  if (doc) d = {{"doc_name", Str(doc->doc_name)}, {"output_file", Str(doc->output_file)}, {"datatype", Str(doc->datatype)}};
  const Entry *e = Expect(R(user), "spooler", "start_doc_printer", {{"handle", HandleNumber(handle)}, {"level", level}, {"doc", d}});
  return e ? Result32(*e) : 0;
}

// Shared by the calls whose only argument is the handle; op must be the operation's name as the
// recording spells it.
int32_t HandleOnly(void *user, const char *op, discrobot_printer_handle handle) {
  const Entry *e = Expect(R(user), "spooler", op, {{"handle", HandleNumber(handle)}});
  return e ? static_cast<int32_t>(Result32(*e)) : 0;
}
int32_t StartPage(void *user, discrobot_printer_handle h) { return HandleOnly(user, "start_page_printer", h); }
int32_t EndPage(void *user, discrobot_printer_handle h) { return HandleOnly(user, "end_page_printer", h); }
int32_t EndDoc(void *user, discrobot_printer_handle h) { return HandleOnly(user, "end_doc_printer", h); }

int32_t WritePrinter(void *user, discrobot_printer_handle handle, const void *data, uint32_t count, uint32_t *written) {
  const Entry *e = Expect(R(user), "spooler", "write_printer",
                          {{"handle", HandleNumber(handle)},
                           {"data", data ? Hex(static_cast<const uint8_t *>(data), count) : std::string()},
                           {"count", count}});
  // Set on a stopped replay too, to 0, so the caller doesn't read a stale count beside the
  // failure.
  if (written) *written = e ? U32(e->out, "written") : 0;
  return e ? static_cast<int32_t>(Result32(*e)) : 0;
}

int32_t DriverDirectory(void *user, const char *server, const char *environment, uint32_t level, uint8_t *buffer,
                        uint32_t size, uint32_t *needed) {
  const Entry *e = Expect(R(user), "spooler", "get_printer_driver_directory",
                          {{"server", Str(server)}, {"environment", Str(environment)}, {"level", level}, {"size", size}});
  if (!e) return 0;
  if (needed) *needed = U32(e->out, "needed");
  // Nonzero is success here. The directory is plain bytes with no pointers in it, so the recorded
  // size holds on this machine and needs no new layout.
  if (Result32(*e)) Copy(FromHex(Text(e->out, "data")), buffer, size);
  return static_cast<int32_t>(Result32(*e));
}

uint32_t LastError(void *user) {
  const Entry *e = Expect(R(user), "spooler", "get_last_error", json::object());
  return e ? Result32(*e) : t_stopped_error;
}

}  // namespace spooler

// Fills the port by position, so the functions must stand in the order of its members.
// ClosePrinter, StartPage, EndPage and EndDoc share a signature, and the compiler would not notice
// two of them swapped. The port keeps the address of r, which must outlive its use.
void SpoolerPort(Replay &r, discrobot_spooler_port &out) {
  using namespace spooler;
  out = {DISCROBOT_SPOOLER_PORT_VERSION, &r, OpenPrinter, ClosePrinter, GetPrinter, SetPrinter, SetPrinterData,
         GetPrinterData, EnumPrinters, StartDoc, StartPage, EndPage, EndDoc, WritePrinter, DriverDirectory,
         LastError};
}

}  // namespace discrobot::replay
