// The simulated print spooler: counted printer handles, raw jobs recorded
// whole and handed to the robot, the "VELTRIX" status value served by the
// robot, and level-2 printer information with its device mode. Every call
// first asks the fault engine whether it is to fail.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/faults.h"
#include "sim/sim_internal.h"

namespace discrobot::sim {

namespace {

// The calling thread's last error, as the Win32 spooler keeps it.
thread_local uint32_t t_last_error = 0;

// Answered for a level other than the one a call serves: 2 for printer information, 1 for a
// document or the driver directory.
constexpr uint32_t kErrorInvalidLevel = 124;
constexpr uint32_t kErrorInvalidName = 123;

// Keeps the code for GetLastError and returns the 0 these calls report failure with. A success
// leaves the last code as it was. SetPrinterData and GetPrinterData don't come through here: they
// return their error code itself.
int32_t Fail(uint32_t error) {
  t_last_error = error;
  return 0;
}

Sim &Of(void *user) { return *static_cast<Sim *>(user); }

// Id 1 becomes 1 * 16 + 0x10000 = 0x10010, so a handle is not null and has its low four bits
// clear, which FromHandle checks.
discrobot_printer_handle ToHandle(uintptr_t id) {
  return reinterpret_cast<discrobot_printer_handle>(id * 16 + 0x10000);
}
// Undoes ToHandle: 0x10010 gives 0x10 / 16 = 1. Null, another value below 0x10000 or one that is
// no multiple of 16 gives 0, an id not handed out because next_handle starts at 1.
uintptr_t FromHandle(discrobot_printer_handle h) {
  const auto v = reinterpret_cast<uintptr_t>(h);
  return (v < 0x10000 || (v & 15)) ? 0 : (v - 0x10000) / 16;
}

// Null for a handle that is closed or was not given out. The pointer leads into the map and stays
// valid while other handles come and go, until this one is erased.
Handle *FindHandle(Sim &s, discrobot_printer_handle h) {
  auto it = s.handles.find(FromHandle(h));
  return it == s.handles.end() ? nullptr : &it->second;
}

const char *Text(const char *t) { return t ? t : "(null)"; }

// ---- Level-2 information -----------------------------------------------------

const char *const kPortFormat = "USB%03u";

// Rounds up to a multiple of 8: 13 becomes 20 & ~7 = 16, while 16 stays 16.
size_t Align8(size_t n) { return (n + 7) & ~size_t{7}; }

// Bytes one printer adds after the records: device mode and strings.
size_t ExtraBytes(const Queue &q, size_t index) {
  // Made just as FillInfo makes it, since the length depends on the index: index 0 gives USB001,
  // seven bytes with its NUL, and index 999 gives USB1000, eight.
  char port[16];
  std::snprintf(port, sizeof port, kPortFormat, static_cast<unsigned>(index + 1));
  // This sum must match what FillInfo writes, item by item: a string added there and not here
  // would run past the size the caller was told.
  size_t n = Align8(q.devmode.size());
  n += q.name.size() + 1 + q.driver.size() + 1 + std::strlen(port) + 1;
  n += 1 /* share, comment, location, sep file, parameters: one empty string */;
  // sizeof a literal counts its NUL, so these are 9 + 4 = 13 bytes.
  n += sizeof "winprint" + sizeof "RAW";
  // Rounded so that in EnumPrinters the next printer's device mode starts at a multiple of 8 from
  // the buffer's start.
  return Align8(n);
}

// Writes the record for q at rec and its extra bytes at extra (both inside
// the caller's buffer, which is large enough).
void FillInfo(const Queue &q, size_t index, uint8_t *rec, uint8_t *extra) {
  // Starts zeroed, so a field not set below reaches the caller as null or 0, as pDevMode does when
  // the queue has no device mode.
  discrobot_printer_info_2 info{};
  uint8_t *p = extra;
  if (!q.devmode.empty()) {
    std::memcpy(p, q.devmode.data(), q.devmode.size());
    info.pDevMode = reinterpret_cast<discrobot_devmode *>(p);
    p += Align8(q.devmode.size());
  }
  // Copies a string with its NUL to the current end of the extra bytes and returns where the copy
  // begins. The record's pointers thus lead into the caller's own buffer and hold only while that
  // buffer stays where it is.
  auto put = [&p](const std::string &text) {
    char *at = reinterpret_cast<char *>(p);
    std::memcpy(p, text.c_str(), text.size() + 1);
    p += text.size() + 1;
    return at;
  };
  char port[16];
  std::snprintf(port, sizeof port, kPortFormat, static_cast<unsigned>(index + 1));
  info.pPrinterName = put(q.name);
  info.pDriverName = put(q.driver);
  info.pPortName = put(port);
  char *empty = put("");
  // Five fields share one empty string, which is why ExtraBytes counts a single byte for them.
  info.pShareName = info.pComment = info.pLocation = info.pSepFile = info.pParameters = empty;
  info.pPrintProcessor = put("winprint");
  info.pDatatype = put("RAW");
  info.Attributes = 0x40;  // local
  info.Priority = info.DefaultPriority = 1;
  // Counts the commands waiting in the robot, not the jobs recorded in the queue; a plain printer
  // reports 0.
  info.cJobs = q.robot ? static_cast<uint32_t>(q.robot->pending.size()) : 0;
  std::memcpy(rec, &info, sizeof info);
}

// ---- The operations -------------------------------------------------------------

int32_t OpenPrinter(void *user, const char *name, discrobot_printer_handle *handle,
                    const discrobot_printer_defaults *defaults) {
  Sim &s = Of(user);
  std::lock_guard<std::mutex> lock(s.mutex);
  Now(s);
  Queue *q = FindQueue(s, name);
  if (!handle || !name) {
    Trace(s, "OpenPrinter(%s) -> invalid parameter", Text(name));
    return Fail(DISCROBOT_ERROR_INVALID_PARAMETER);
  }
  *handle = nullptr;
  // Asked before a missing queue is reported, so q may be null here.
  if (uint32_t e = CallFailure(s, q, DISCROBOT_SIM_OP_OPEN_PRINTER)) {
    Trace(s, "OpenPrinter(\"%s\") -> fails %u (fault)", name, e);
    return Fail(e);
  }
  if (!q) {
    Trace(s, "OpenPrinter(\"%s\") -> no such printer", name);
    return Fail(DISCROBOT_ERROR_INVALID_PRINTER_NAME);
  }
  const uintptr_t id = s.next_handle++;
  // The handle keeps the queue's name, not a pointer: later calls look the queue up again, so one
  // that has gone shows up as missing and not as a dangling pointer.
  s.handles[id].queue = q->name;
  *handle = ToHandle(id);
  Trace(s, "OpenPrinter(\"%s\", access 0x%X) -> handle %llu", name,
        defaults ? defaults->desired_access : 0u, static_cast<unsigned long long>(id));
  return 1;
}

int32_t ClosePrinter(void *user, discrobot_printer_handle handle) {
  Sim &s = Of(user);
  std::lock_guard<std::mutex> lock(s.mutex);
  Now(s);
  auto it = s.handles.find(FromHandle(handle));
  if (it == s.handles.end()) {
    Trace(s, "ClosePrinter(%p) -> invalid handle", handle);
    return Fail(DISCROBOT_ERROR_INVALID_HANDLE);
  }
  // May be null if the queue is no longer there; the handle is closed all the same.
  Queue *q = FindQueue(s, it->second.queue.c_str());
  // The handle goes whatever the fault says: a close that fails must not
  // leave a handle for the count to find.
  const uint32_t e = CallFailure(s, q, DISCROBOT_SIM_OP_CLOSE_PRINTER);
  // The job stays in the queue's list with complete still false. It is not handed to the robot,
  // which PageCall does only at the end of a document.
  if (it->second.doc_open && q) Trace(s, "job %u abandoned unfinished", q->jobs[it->second.job].id);
  Trace(s, "ClosePrinter(handle %llu)%s", static_cast<unsigned long long>(it->first), e ? " -> fails (fault)" : "");
  s.handles.erase(it);
  return e ? Fail(e) : 1;
}

// Works in two calls: one with a null or short buffer sets needed and fails with insufficient
// buffer, the next brings a buffer of that size. Both pass the fault engine, so the sizing call
// can be made to fail too.
int32_t GetPrinter(void *user, discrobot_printer_handle handle, uint32_t level, uint8_t *buffer,
                   uint32_t size, uint32_t *needed) {
  Sim &s = Of(user);
  std::lock_guard<std::mutex> lock(s.mutex);
  Now(s);
  Handle *h = FindHandle(s, handle);
  Queue *q = h ? FindQueue(s, h->queue.c_str()) : nullptr;
  if (!q) return Fail(DISCROBOT_ERROR_INVALID_HANDLE);
  if (!needed) return Fail(DISCROBOT_ERROR_INVALID_PARAMETER);
  if (level != 2) return Fail(kErrorInvalidLevel);
  if (uint32_t e = CallFailure(s, q, DISCROBOT_SIM_OP_GET_PRINTER)) {
    Trace(s, "GetPrinter(\"%s\", 2) -> fails %u (fault)", q->name.c_str(), e);
    return Fail(e);
  }
  const size_t total = Align8(sizeof(discrobot_printer_info_2)) + ExtraBytes(*q, 0);
  *needed = static_cast<uint32_t>(total);
  if (!buffer || size < total) {
    Trace(s, "GetPrinter(\"%s\", 2, %u bytes) -> needs %llu", q->name.c_str(), size,
          static_cast<unsigned long long>(total));
    return Fail(DISCROBOT_ERROR_INSUFFICIENT_BUFFER);
  }
  // Clears the gaps that alignment leaves, so nothing the buffer held before remains among the
  // bytes reported.
  std::memset(buffer, 0, total);
  FillInfo(*q, 0, buffer, buffer + Align8(sizeof(discrobot_printer_info_2)));
  Trace(s, "GetPrinter(\"%s\", 2) -> %llu bytes", q->name.c_str(), static_cast<unsigned long long>(total));
  return 1;
}

int32_t SetPrinter(void *user, discrobot_printer_handle handle, uint32_t level, const uint8_t *info,
                   uint32_t command) {
  Sim &s = Of(user);
  std::lock_guard<std::mutex> lock(s.mutex);
  Now(s);
  Handle *h = FindHandle(s, handle);
  Queue *q = h ? FindQueue(s, h->queue.c_str()) : nullptr;
  if (!q) return Fail(DISCROBOT_ERROR_INVALID_HANDLE);
  if (level != 2) return Fail(kErrorInvalidLevel);
  if (!info || command != 0) return Fail(DISCROBOT_ERROR_INVALID_PARAMETER);
  if (uint32_t e = CallFailure(s, q, DISCROBOT_SIM_OP_SET_PRINTER)) {
    Trace(s, "SetPrinter(\"%s\", 2) -> fails %u (fault)", q->name.c_str(), e);
    return Fail(e);
  }
  discrobot_printer_info_2 rec;
  std::memcpy(&rec, info, sizeof rec);
  if (rec.pDevMode) {
    discrobot_devmode head;
    std::memcpy(&head, rec.pDevMode, sizeof head);
    // The driver takes back only a device mode shaped like its own.
    if (q->devmode.empty() || head.dmSize != kPublicDevmodeSize || head.dmDriverExtra != q->private_size) {
      Trace(s, "SetPrinter(\"%s\", 2) -> device mode refused (size %u + %u)", q->name.c_str(),
            static_cast<unsigned>(head.dmSize), static_cast<unsigned>(head.dmDriverExtra));
      return Fail(DISCROBOT_ERROR_INVALID_PARAMETER);
    }
    // Only the bytes behind the fixed head are taken over; the queue keeps its own head. Reading
    // as far as the stored length relies on the size test above: with the default private part the
    // caller must hand over 156 + 368 = 524 bytes.
    const auto *src = reinterpret_cast<const uint8_t *>(rec.pDevMode);
    std::copy(src + sizeof head, src + q->devmode.size(), q->devmode.begin() + sizeof head);
  }
  // Without a device mode the call succeeds and changes nothing, as the record's other fields are
  // not looked at.
  Trace(s, "SetPrinter(\"%s\", 2)%s", q->name.c_str(), rec.pDevMode ? " device mode stored" : "");
  return 1;
}

uint32_t SetPrinterData(void *user, discrobot_printer_handle handle, const char *value_name, uint32_t type,
                        const uint8_t *data, uint32_t size) {
  Sim &s = Of(user);
  std::lock_guard<std::mutex> lock(s.mutex);
  Now(s);
  Handle *h = FindHandle(s, handle);
  Queue *q = h ? FindQueue(s, h->queue.c_str()) : nullptr;
  if (!q) return DISCROBOT_ERROR_INVALID_HANDLE;
  if (!value_name || (!data && size)) return DISCROBOT_ERROR_INVALID_PARAMETER;
  if (uint32_t e = CallFailure(s, q, DISCROBOT_SIM_OP_SET_PRINTER_DATA)) {
    Trace(s, "SetPrinterData(\"%s\", \"%s\") -> %u (fault)", q->name.c_str(), value_name, e);
    return e;
  }
  if (q->robot && Lower(value_name) == "veltrix") {
    if (!q->robot->powered) {
      Trace(s, "SetPrinterData(\"%s\", \"VELTRIX\") -> %u (switched off)", q->name.c_str(),
            DISCROBOT_ERROR_GEN_FAILURE);
      return DISCROBOT_ERROR_GEN_FAILURE;
    }
    // The driver knows one request: a single binary byte 0x00.
    if (type != DISCROBOT_REG_BINARY || size != 1 || data[0] != 0x00) {
      Trace(s, "SetPrinterData(\"%s\", \"VELTRIX\", type %u, %u bytes) -> %u: not a status request",
            q->name.c_str(), type, size, DISCROBOT_ERROR_INVALID_PARAMETER);
      return DISCROBOT_ERROR_INVALID_PARAMETER;
    }
    // The answer is built now and kept on this handle, so the next GetPrinterData through it
    // reports the robot as it was at the request. A second request before that replaces the first
    // answer.
    h->reply = BuildReply(s, *q);
    Trace(s, "SetPrinterData(\"%s\", \"VELTRIX\", %u bytes) -> 0: status request", q->name.c_str(), size);
    return 0;
  }
  // The status value belongs to the robot's driver: another driver takes
  // the request and keeps nothing, so the value stays unknown.
  if (Lower(value_name) != "veltrix") q->data[Lower(value_name)] = {type, std::vector<uint8_t>(data, data + size)};
  Trace(s, "SetPrinterData(\"%s\", \"%s\", %u bytes) -> 0", q->name.c_str(), value_name, size);
  return 0;
}

uint32_t GetPrinterData(void *user, discrobot_printer_handle handle, const char *value_name, uint32_t *type,
                        uint8_t *data, uint32_t size, uint32_t *needed) {
  Sim &s = Of(user);
  std::lock_guard<std::mutex> lock(s.mutex);
  Now(s);
  Handle *h = FindHandle(s, handle);
  Queue *q = h ? FindQueue(s, h->queue.c_str()) : nullptr;
  if (!q) return DISCROBOT_ERROR_INVALID_HANDLE;
  // A null data pointer is allowed with size 0, which makes a sizing call.
  if (!value_name || !needed || (!data && size)) return DISCROBOT_ERROR_INVALID_PARAMETER;
  if (uint32_t e = CallFailure(s, q, DISCROBOT_SIM_OP_GET_PRINTER_DATA)) {
    Trace(s, "GetPrinterData(\"%s\", \"%s\") -> %u (fault)", q->name.c_str(), value_name, e);
    return e;
  }
  std::vector<uint8_t> value;
  uint32_t value_type = DISCROBOT_REG_BINARY;
  if (q->robot && Lower(value_name) == "veltrix") {
    if (!q->robot->powered) return DISCROBOT_ERROR_GEN_FAILURE;
    // Without a request on this handle the robot answers a fresh one.
    value = h->reply ? *h->reply : BuildReply(s, *q);
    // An answer serves one read; after it, a read without a new request gets an answer built on
    // the spot.
    h->reply.reset();
  } else {
    auto it = q->data.find(Lower(value_name));
    if (it == q->data.end()) {
      Trace(s, "GetPrinterData(\"%s\", \"%s\") -> not found", q->name.c_str(), value_name);
      return DISCROBOT_ERROR_FILE_NOT_FOUND;
    }
    value_type = it->second.first;
    value = it->second.second;
  }
  *needed = static_cast<uint32_t>(value.size());
  if (type) *type = value_type;
  if (value.size() > size) {
    Trace(s, "GetPrinterData(\"%s\", \"%s\", %u) -> more data (%llu)", q->name.c_str(), value_name, size,
          static_cast<unsigned long long>(value.size()));
    return DISCROBOT_ERROR_MORE_DATA;
  }
  if (!value.empty()) std::memcpy(data, value.data(), value.size());
  Trace(s, "GetPrinterData(\"%s\", \"%s\") -> %llu bytes", q->name.c_str(), value_name,
        static_cast<unsigned long long>(value.size()));
  return 0;
}

// Lays the buffer out as n records in a row, then the printers' device modes and strings in the
// same order. Like GetPrinter it is called once for the size and once for the contents.
int32_t EnumPrinters(void *user, uint32_t flags, const char *name, uint32_t level, uint8_t *buffer, uint32_t size,
                     uint32_t *needed, uint32_t *returned) {
  Sim &s = Of(user);
  std::lock_guard<std::mutex> lock(s.mutex);
  Now(s);
  if (!needed || !returned) return Fail(DISCROBOT_ERROR_INVALID_PARAMETER);
  *returned = 0;
  if (level != 2) return Fail(kErrorInvalidLevel);
  if (name && *name) return Fail(kErrorInvalidName);
  if (uint32_t e = CallFailure(s, nullptr, DISCROBOT_SIM_OP_ENUM_PRINTERS)) {
    Trace(s, "EnumPrinters -> fails %u (fault)", e);
    return Fail(e);
  }
  // Without the local flag nothing is listed, and the call succeeds with needed and returned both
  // 0.
  const size_t n = (flags & DISCROBOT_PRINTER_ENUM_LOCAL) ? s.queues.size() : 0;
  const size_t head = Align8(n * sizeof(discrobot_printer_info_2));
  size_t total = head;
  for (size_t i = 0; i < n; ++i) total += ExtraBytes(*s.queues[i], i);
  *needed = static_cast<uint32_t>(total);
  // With no printers a null buffer is accepted, as nothing is written.
  if (n && (!buffer || size < total)) {
    Trace(s, "EnumPrinters(%u bytes) -> needs %llu", size, static_cast<unsigned long long>(total));
    return Fail(DISCROBOT_ERROR_INSUFFICIENT_BUFFER);
  }
  if (n) std::memset(buffer, 0, total);
  // Starts behind the records and moves on by the amount each printer was counted with, so it ends
  // at total. That holds only while both loops pass ExtraBytes the same index.
  size_t at = head;
  for (size_t i = 0; i < n; ++i) {
    FillInfo(*s.queues[i], i, buffer + i * sizeof(discrobot_printer_info_2), buffer + at);
    at += ExtraBytes(*s.queues[i], i);
  }
  *returned = static_cast<uint32_t>(n);
  Trace(s, "EnumPrinters -> %llu printers", static_cast<unsigned long long>(n));
  return 1;
}

// Returns the new job's id, or 0 on failure. A handle carries one document at a time, so a second
// start before EndDocPrinter is refused.
uint32_t StartDocPrinter(void *user, discrobot_printer_handle handle, uint32_t level,
                         const discrobot_doc_info_1 *doc) {
  Sim &s = Of(user);
  std::lock_guard<std::mutex> lock(s.mutex);
  Now(s);
  Handle *h = FindHandle(s, handle);
  Queue *q = h ? FindQueue(s, h->queue.c_str()) : nullptr;
  if (!q) return static_cast<uint32_t>(Fail(DISCROBOT_ERROR_INVALID_HANDLE));
  if (level != 1) return static_cast<uint32_t>(Fail(kErrorInvalidLevel));
  if (!doc || h->doc_open) return static_cast<uint32_t>(Fail(DISCROBOT_ERROR_INVALID_PARAMETER));
  if (uint32_t e = CallFailure(s, q, DISCROBOT_SIM_OP_START_DOC)) {
    Trace(s, "StartDocPrinter(\"%s\") -> fails %u (fault)", q->name.c_str(), e);
    return static_cast<uint32_t>(Fail(e));
  }
  Job job;
  // A job is never number 0, which StartDocPrinter answers a failure with:
  // past the top the count goes on from 1.
  job.id = s.next_job;
  s.next_job = s.next_job == UINT32_MAX ? 1 : s.next_job + 1;
  job.doc_name = doc->doc_name ? doc->doc_name : "";
  job.datatype = doc->datatype ? doc->datatype : "RAW";
  job.start = s.now;
  q->jobs.push_back(job);
  h->doc_open = true;
  // An index, not a pointer: the jobs are in a vector, and one started through another handle may
  // move them in memory.
  h->job = q->jobs.size() - 1;
  Trace(s, "StartDocPrinter(\"%s\", \"%s\", %s) -> job %u", q->name.c_str(), job.doc_name.c_str(),
        job.datatype.c_str(), job.id);
  return job.id;
}

// The common body of the two page calls and EndDocPrinter. op tells them apart and is also what
// the fault engine is asked about.
int32_t PageCall(void *user, discrobot_printer_handle handle, uint32_t op) {
  Sim &s = Of(user);
  std::lock_guard<std::mutex> lock(s.mutex);
  Now(s);
  Handle *h = FindHandle(s, handle);
  Queue *q = h ? FindQueue(s, h->queue.c_str()) : nullptr;
  const char *name = op == DISCROBOT_SIM_OP_START_PAGE ? "StartPagePrinter"
                     : op == DISCROBOT_SIM_OP_END_PAGE ? "EndPagePrinter"
                                                       : "EndDocPrinter";
  if (!q) return Fail(DISCROBOT_ERROR_INVALID_HANDLE);
  if (!h->doc_open) {
    Trace(s, "%s(\"%s\") -> no document", name, q->name.c_str());
    return Fail(DISCROBOT_ERROR_INVALID_PARAMETER);
  }
  // A fault can strike before the work or after it. In the second case done_anyway is set: the
  // work is done as usual and the failure is reported only at the end, so the caller sees an error
  // for a job the robot has been handed.
  bool done_anyway = false;
  const uint32_t failure = CallFailure(s, q, op, &done_anyway);
  if (failure && !done_anyway) {
    Trace(s, "%s(\"%s\") -> fails %u (fault)", name, q->name.c_str(), failure);
    return Fail(failure);
  }
  Job &job = q->jobs[h->job];
  if (op == DISCROBOT_SIM_OP_START_PAGE) {
    if (h->page_open) return Fail(DISCROBOT_ERROR_INVALID_PARAMETER);
    h->page_open = true;
    ++job.pages;
  } else if (op == DISCROBOT_SIM_OP_END_PAGE) {
    if (!h->page_open) return Fail(DISCROBOT_ERROR_INVALID_PARAMETER);
    h->page_open = false;
  } else {
    // Ending the document also closes a page still open, without an error.
    h->page_open = false;
    h->doc_open = false;
    job.complete = true;
    job.end = s.now;
  }
  Trace(s, "%s(\"%s\") job %u", name, q->name.c_str(), job.id);
  // Comes after the job is marked complete and has its end time, since DeliverJob is given the job
  // itself. A plain printer only keeps the record.
  if (op == DISCROBOT_SIM_OP_END_DOC && q->robot) DeliverJob(s, *q, job);
  if (failure) {
    Trace(s, "%s(\"%s\") -> fails %u after doing its work (fault)", name, q->name.c_str(), failure);
    return Fail(failure);
  }
  return 1;
}

int32_t StartPagePrinter(void *user, discrobot_printer_handle handle) {
  return PageCall(user, handle, DISCROBOT_SIM_OP_START_PAGE);
}
int32_t EndPagePrinter(void *user, discrobot_printer_handle handle) {
  return PageCall(user, handle, DISCROBOT_SIM_OP_END_PAGE);
}
int32_t EndDocPrinter(void *user, discrobot_printer_handle handle) {
  return PageCall(user, handle, DISCROBOT_SIM_OP_END_DOC);
}

int32_t WritePrinter(void *user, discrobot_printer_handle handle, const void *data, uint32_t count,
                     uint32_t *written) {
  Sim &s = Of(user);
  std::lock_guard<std::mutex> lock(s.mutex);
  Now(s);
  Handle *h = FindHandle(s, handle);
  Queue *q = h ? FindQueue(s, h->queue.c_str()) : nullptr;
  if (!q) return Fail(DISCROBOT_ERROR_INVALID_HANDLE);
  if (!written || (!data && count)) return Fail(DISCROBOT_ERROR_INVALID_PARAMETER);
  *written = 0;
  if (!h->doc_open) return Fail(DISCROBOT_ERROR_INVALID_PARAMETER);
  if (uint32_t e = CallFailure(s, q, DISCROBOT_SIM_OP_WRITE_PRINTER)) {
    Trace(s, "WritePrinter(\"%s\", %u bytes) -> fails %u (fault)", q->name.c_str(), count, e);
    return Fail(e);
  }
  // May be less than count, which plays a short write. The call still returns 1, so the caller has
  // to look at written: if 60 of 100 bytes are taken, 40 are left to send.
  const uint32_t take = WriteLimit(s, *q, count);
  const auto *bytes = static_cast<const uint8_t *>(data);
  Job &job = q->jobs[h->job];
  job.data.insert(job.data.end(), bytes, bytes + take);
  *written = take;
  Trace(s, "WritePrinter(\"%s\", %u bytes) -> %u written", q->name.c_str(), count, take);
  return 1;
}

// environment appears only in the trace; the answer is the same directory whatever it names.
int32_t GetDriverDirectory(void *user, const char *server, const char *environment, uint32_t level,
                           uint8_t *buffer, uint32_t size, uint32_t *needed) {
  Sim &s = Of(user);
  std::lock_guard<std::mutex> lock(s.mutex);
  Now(s);
  if (!needed) return Fail(DISCROBOT_ERROR_INVALID_PARAMETER);
  if (level != 1) return Fail(kErrorInvalidLevel);
  if (server && *server) return Fail(kErrorInvalidName);
  if (uint32_t e = CallFailure(s, nullptr, DISCROBOT_SIM_OP_DRIVER_DIRECTORY)) {
    Trace(s, "GetPrinterDriverDirectory -> fails %u (fault)", e);
    return Fail(e);
  }
  // Bytes with the NUL: the default directory has 37 characters, so needed is 38.
  const size_t n = s.driver_directory.size() + 1;
  *needed = static_cast<uint32_t>(n);
  if (!buffer || size < n) return Fail(DISCROBOT_ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, s.driver_directory.c_str(), n);
  Trace(s, "GetPrinterDriverDirectory(%s) -> \"%s\"", Text(environment), s.driver_directory.c_str());
  return 1;
}

// Needs neither the simulator nor its mutex, since the value belongs to the calling thread.
// Simulators used on one thread share it.
uint32_t GetLastError(void *) { return t_last_error; }

}  // namespace

// Fills the table through which a host makes its spooler calls. The simulator travels along as
// user and is not owned, so it must outlive the table.
discrobot_spooler_port SpoolerPort(Sim *s) {
  discrobot_spooler_port p{};
  p.version = DISCROBOT_SPOOLER_PORT_VERSION;
  p.user = s;
  p.open_printer = OpenPrinter;
  p.close_printer = ClosePrinter;
  p.get_printer = GetPrinter;
  p.set_printer = SetPrinter;
  p.set_printer_data = SetPrinterData;
  p.get_printer_data = GetPrinterData;
  p.enum_printers = EnumPrinters;
  p.start_doc_printer = StartDocPrinter;
  p.start_page_printer = StartPagePrinter;
  p.end_page_printer = EndPagePrinter;
  p.end_doc_printer = EndDocPrinter;
  p.write_printer = WritePrinter;
  p.get_printer_driver_directory = GetDriverDirectory;
  p.get_last_error = GetLastError;
  return p;
}

}  // namespace discrobot::sim
