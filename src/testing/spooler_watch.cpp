/*
 * Each spooler call from the library enters a static function here, which finds the watch through
 * the user pointer and forwards to the wrapped port. Opening a printer ties its handle to a queue,
 * and later calls use that tie to log operations, note failures and collect the bytes of the
 * current document. Ending a document turns those bytes into a sending or adds to an open one, and
 * a status read closes it. The queries read these records under the same mutex, asking the
 * simulator which commands were carried out.
 */
#include "testing/spooler_watch.h"

#include <cctype>
#include <cstdio>

namespace discrobot::testing {

// The port in force is fetched before it is replaced, as the forwarding needs it. The new port
// holds this object's address, so the watch must outlive its installation.
bool SpoolerWatch::Install() {
  if (discrobot_get_spooler_port(&inner_) != DISCROBOT_PORT_OK) return false;
  discrobot_spooler_port p{};
  p.version = DISCROBOT_SPOOLER_PORT_VERSION;
  p.user = this;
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
  p.get_printer_driver_directory = DriverDirectory;
  p.get_last_error = LastError;
  return discrobot_set_spooler_port(&p) == DISCROBOT_PORT_OK;
}

std::optional<uint64_t> SpoolerWatch::SilentSince(const std::string &queue) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = silent_since_.find(queue);
  if (it == silent_since_.end()) return std::nullopt;
  return it->second;
}

// The caller holds mutex_. emplace leaves an existing entry alone, so failures at 1000 and 1500 ms
// keep 1000 until a good status reply erases it. An empty queue name means an unknown handle and
// is ignored.
void SpoolerWatch::Failed(const std::string &queue) {
  if (!queue.empty()) silent_since_.emplace(queue, discrobot_sim_elapsed(sim_));
}

// Takes mutex_ itself, so it must not be called with the lock held; code that holds it calls
// Failed directly.
void SpoolerWatch::FailedOn(discrobot_printer_handle handle, bool failed) {
  if (!failed) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Failed(QueueOf(handle));
}

// Sums what the simulator reports for each command received from one sending. If commands 3 and 5
// came from the same sending and both were carried out, the line says 2 times and lists "3, 5"; if
// only one was, there is no line.
std::vector<std::string> SpoolerWatch::CarriedOutTwice(const std::string &queue) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const Sending &sending : sendings_) {
    if (sending.queue != queue) continue;
    uint32_t carried = 0;
    std::string which;
    for (uint32_t index : sending.received) {
      uint32_t one = 0;
      discrobot_sim_command_carried_out(sim_, queue.c_str(), index, &one);
      carried += one;
      if (one) which += (which.empty() ? "" : ", ") + std::to_string(index);
    }
    if (carried <= 1) continue;
    char opcode[8];
    // The opcode is taken from the third byte; a shorter job is shown as 0x00.
    std::snprintf(opcode, sizeof opcode, "0x%02X", sending.bytes.size() > 2 ? sending.bytes[2] : 0u);
    out.push_back(std::string("command ") + opcode + " sent once, carried out " + std::to_string(carried) +
                  " times (received commands " + which + ")");
  }
  return out;
}

std::vector<uint32_t> SpoolerWatch::Calls(const std::string &queue) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = calls_.find(queue);
  return it == calls_.end() ? std::vector<uint32_t>{} : it->second;
}

// The callers log before they forward, so a call that then fails is listed too. An unknown handle
// has no queue and is not logged.
void SpoolerWatch::Call(discrobot_printer_handle handle, uint32_t op) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = handles_.find(handle);
  if (it != handles_.end()) calls_[it->second.queue].push_back(op);
}

bool SpoolerWatch::IsStatusValue(const char *name) {
  // Value names are compared without regard to case, as the spooler does.
  const char *want = "veltrix";
  for (; name && *name && *want; ++name, ++want) {
    if (std::tolower(static_cast<unsigned char>(*name)) != *want) return false;
  }
  // Both texts must end together, so neither a prefix such as "velt" nor a longer name matches,
  // and null does not either.
  return name && *name == '\0' && *want == '\0';
}

// The caller holds mutex_. An unknown handle gives an empty name.
std::string SpoolerWatch::QueueOf(discrobot_printer_handle handle) {
  const auto it = handles_.find(handle);
  return it == handles_.end() ? std::string() : it->second.queue;
}

// The caller holds mutex_. The key includes the calling thread, so a read by one thread leaves
// another thread's sending open.
void SpoolerWatch::StatusRead(discrobot_printer_handle handle) {
  open_[{std::this_thread::get_id(), QueueOf(handle)}].ended = true;
}

// The caller holds mutex_. A first job adding command 4 and a retry of the same bytes adding
// command 5 end up in one sending with both indices, which is what lets CarriedOutTwice see a
// repeat.
void SpoolerWatch::Delivered(discrobot_printer_handle handle, uint32_t before, uint32_t after) {
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return;
  Open &open = open_[{std::this_thread::get_id(), it->second.queue}];
  // A fresh entry starts as ended, and testing that first keeps its index 0 from being used while
  // sendings_ may be empty.
  if (open.ended || sendings_[open.sending].bytes != it->second.bytes) {
    sendings_.push_back(Sending{it->second.queue, it->second.bytes, {}});
    // An index rather than a pointer is kept, because growth of the vector moves its elements.
    open = Open{sendings_.size() - 1, false};
  }
  for (uint32_t i = before; i < after; ++i) sendings_[open.sending].received.push_back(i);
}

int32_t SpoolerWatch::OpenPrinter(void *user, const char *name, discrobot_printer_handle *handle,
                                  const discrobot_printer_defaults *defaults) {
  SpoolerWatch &w = Of(user);
  const int32_t r = w.inner_.open_printer(w.inner_.user, name, handle, defaults);
  if (name && handle) {
    std::lock_guard<std::mutex> lock(w.mutex_);
    // Logged by name, since there is no handle to look up before the open succeeds.
    w.calls_[name].push_back(DISCROBOT_SIM_OP_OPEN_PRINTER);
    if (r && *handle) {
      w.handles_[*handle] = HandleState{name, {}};
    } else {
      w.Failed(name);
    }
  }
  return r;
}

int32_t SpoolerWatch::ClosePrinter(void *user, discrobot_printer_handle handle) {
  SpoolerWatch &w = Of(user);
  w.Call(handle, DISCROBOT_SIM_OP_CLOSE_PRINTER);
  const int32_t r = w.inner_.close_printer(w.inner_.user, handle);
  std::lock_guard<std::mutex> lock(w.mutex_);
  // The queue must be looked up before the erase below, which drops the handle's tie to it.
  if (!r) w.Failed(w.QueueOf(handle));
  w.handles_.erase(handle);  // the simulator frees it even when the close fails
  return r;
}

// Logged and forwarded only: a failure here does not start a silent stretch, and neither does one
// in SetPrinter.
int32_t SpoolerWatch::GetPrinter(void *user, discrobot_printer_handle handle, uint32_t level, uint8_t *buffer,
                                 uint32_t size, uint32_t *needed) {
  SpoolerWatch &w = Of(user);
  w.Call(handle, DISCROBOT_SIM_OP_GET_PRINTER);
  return w.inner_.get_printer(w.inner_.user, handle, level, buffer, size, needed);
}

int32_t SpoolerWatch::SetPrinter(void *user, discrobot_printer_handle handle, uint32_t level,
                                 const uint8_t *info, uint32_t command) {
  SpoolerWatch &w = Of(user);
  w.Call(handle, DISCROBOT_SIM_OP_SET_PRINTER);
  return w.inner_.set_printer(w.inner_.user, handle, level, info, command);
}

uint32_t SpoolerWatch::SetPrinterData(void *user, discrobot_printer_handle handle, const char *value_name,
                                      uint32_t type, const uint8_t *data, uint32_t size) {
  SpoolerWatch &w = Of(user);
  w.Call(handle, DISCROBOT_SIM_OP_SET_PRINTER_DATA);
  if (IsStatusValue(value_name)) {
    std::lock_guard<std::mutex> lock(w.mutex_);
    // The request already counts as a status read, so it ends this thread's sending even if
    // forwarding it fails.
    w.StatusRead(handle);
  }
  const uint32_t r = w.inner_.set_printer_data(w.inner_.user, handle, value_name, type, data, size);
  // This call returns an error code, so nonzero is the failure, the reverse of the printer and
  // page calls. Success does not end a silent stretch; only an answered GetPrinterData does.
  w.FailedOn(handle, IsStatusValue(value_name) && r != 0);
  return r;
}

uint32_t SpoolerWatch::GetPrinterData(void *user, discrobot_printer_handle handle, const char *value_name,
                                      uint32_t *type, uint8_t *data, uint32_t size, uint32_t *needed) {
  SpoolerWatch &w = Of(user);
  w.Call(handle, DISCROBOT_SIM_OP_GET_PRINTER_DATA);
  const uint32_t r = w.inner_.get_printer_data(w.inner_.user, handle, value_name, type, data, size, needed);
  if (IsStatusValue(value_name)) {
    // Only the return code counts; the length and content of the reply are not examined.
    const bool answered = r == 0;
    std::lock_guard<std::mutex> lock(w.mutex_);
    w.StatusRead(handle);
    if (answered) {
      w.silent_since_.erase(w.QueueOf(handle));
    } else {
      w.Failed(w.QueueOf(handle));
    }
  }
  return r;
}

// Names no open handle, so there is no queue to log it under.
int32_t SpoolerWatch::EnumPrinters(void *user, uint32_t flags, const char *name, uint32_t level,
                                   uint8_t *buffer, uint32_t size, uint32_t *needed, uint32_t *returned) {
  SpoolerWatch &w = Of(user);
  return w.inner_.enum_printers(w.inner_.user, flags, name, level, buffer, size, needed, returned);
}

uint32_t SpoolerWatch::StartDocPrinter(void *user, discrobot_printer_handle handle, uint32_t level,
                                       const discrobot_doc_info_1 *doc) {
  SpoolerWatch &w = Of(user);
  w.Call(handle, DISCROBOT_SIM_OP_START_DOC);
  const uint32_t r = w.inner_.start_doc_printer(w.inner_.user, handle, level, doc);
  // Must come before the lock below, as FailedOn locks the same mutex.
  w.FailedOn(handle, r == 0);
  std::lock_guard<std::mutex> lock(w.mutex_);
  // Without this a retry on the same handle would append to the earlier job's bytes and never
  // compare equal to it.
  if (const auto it = w.handles_.find(handle); it != w.handles_.end()) it->second.bytes.clear();
  return r;
}

int32_t SpoolerWatch::StartPagePrinter(void *user, discrobot_printer_handle handle) {
  SpoolerWatch &w = Of(user);
  w.Call(handle, DISCROBOT_SIM_OP_START_PAGE);
  const int32_t r = w.inner_.start_page_printer(w.inner_.user, handle);
  w.FailedOn(handle, r == 0);
  return r;
}

int32_t SpoolerWatch::EndPagePrinter(void *user, discrobot_printer_handle handle) {
  SpoolerWatch &w = Of(user);
  w.Call(handle, DISCROBOT_SIM_OP_END_PAGE);
  const int32_t r = w.inner_.end_page_printer(w.inner_.user, handle);
  w.FailedOn(handle, r == 0);
  return r;
}

int32_t SpoolerWatch::EndDocPrinter(void *user, discrobot_printer_handle handle) {
  SpoolerWatch &w = Of(user);
  // Held across the call, so the commands the robot got in between are
  // this job's: only an end of document hands commands on.
  std::lock_guard<std::mutex> lock(w.mutex_);
  const std::string queue = w.QueueOf(handle);
  // Written out here because Call would lock mutex_ a second time.
  if (!queue.empty()) w.calls_[queue].push_back(DISCROBOT_SIM_OP_END_DOC);
  const uint32_t before = discrobot_sim_command_count(w.sim_, queue.c_str());
  const int32_t r = w.inner_.end_doc_printer(w.inner_.user, handle);
  const uint32_t after = discrobot_sim_command_count(w.sim_, queue.c_str());
  // Done whatever the result: a job reported as failed may still have reached the robot, and the
  // retry that follows must join the same sending.
  w.Delivered(handle, before, after);
  if (!r) w.Failed(queue);
  return r;
}

int32_t SpoolerWatch::WritePrinter(void *user, discrobot_printer_handle handle, const void *data, uint32_t count,
                                   uint32_t *written) {
  SpoolerWatch &w = Of(user);
  w.Call(handle, DISCROBOT_SIM_OP_WRITE_PRINTER);
  const int32_t r = w.inner_.write_printer(w.inner_.user, handle, data, count, written);
  w.FailedOn(handle, r == 0);
  if (r && written && data) {
    std::lock_guard<std::mutex> lock(w.mutex_);
    if (const auto it = w.handles_.find(handle); it != w.handles_.end()) {
      const auto *bytes = static_cast<const uint8_t *>(data);
      // Takes the count the port reports as written, not the count asked for: 5 of 9 bytes now and
      // 4 later build the same job as one full write.
      it->second.bytes.insert(it->second.bytes.end(), bytes, bytes + *written);
    }
  }
  return r;
}

int32_t SpoolerWatch::DriverDirectory(void *user, const char *server, const char *environment, uint32_t level,
                                      uint8_t *buffer, uint32_t size, uint32_t *needed) {
  SpoolerWatch &w = Of(user);
  return w.inner_.get_printer_driver_directory(w.inner_.user, server, environment, level, buffer, size, needed);
}

uint32_t SpoolerWatch::LastError(void *user) {
  SpoolerWatch &w = Of(user);
  return w.inner_.get_last_error(w.inner_.user);
}

}  // namespace discrobot::testing
