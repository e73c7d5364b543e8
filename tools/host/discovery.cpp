/*
 * Puts three forwarding calls into the library's spooler port and counts, by queue name, the opens
 * tried and the reads that succeeded. The constructor swaps the calls in and the destructor
 * restores the port it found; counting happens only between Begin and End. A read carries just a
 * handle, so each open notes which queue its handle belongs to. End compares the queues asked with
 * the robots found and gives a reason for each one missing.
 */
#include "host/discovery.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "discrobot/port.h"

namespace cli {
namespace {

// What the library asked of one queue while it discovered the robots.
struct Asked {
  uint32_t attempts = 0;  // its opens: one a try at the status
  uint32_t answers = 0;   // the replies it read
};

// The port calls carry the wrapped port's own user pointer: the watch is
// the one of the process, as the session is.
struct Watch {
  std::mutex mutex;
  discrobot_spooler_port inner{};
  bool installed = false;
  bool noting = false;
  std::vector<std::string> order;  // the queues asked, in the order asked
  std::map<std::string, Asked> asked;
  std::map<discrobot_printer_handle, std::string> handles;  // open handles of queues asked
};

Watch &TheWatch() {
  static Watch watch;
  return watch;
}

int32_t OpenPrinter(void *user, const char *name, discrobot_printer_handle *handle,
                    const discrobot_printer_defaults *defaults) {
  Watch &w = TheWatch();
  const int32_t opened = w.inner.open_printer(user, name, handle, defaults);
  std::lock_guard hold(w.mutex);
  if (w.noting && name != nullptr) {
    // Looked up before the increment below creates the entry; the other way round, no queue would
    // ever enter the order.
    if (!w.asked.count(name)) w.order.emplace_back(name);
    ++w.asked[name].attempts;
    if (opened && handle != nullptr && *handle != nullptr) w.handles[*handle] = name;
  }
  return opened;
}

int32_t ClosePrinter(void *user, discrobot_printer_handle handle) {
  Watch &w = TheWatch();
  {
    // Forgotten before the real close: once closed, the handle's value may be given to another
    // open, whose entry a later erase would remove.
    std::lock_guard hold(w.mutex);
    w.handles.erase(handle);
  }
  return w.inner.close_printer(user, handle);
}

uint32_t GetPrinterData(void *user, discrobot_printer_handle handle, const char *value_name, uint32_t *type,
                        uint8_t *data, uint32_t size, uint32_t *needed) {
  Watch &w = TheWatch();
  const uint32_t result = w.inner.get_printer_data(user, handle, value_name, type, data, size, needed);
  std::lock_guard hold(w.mutex);
  // Only a read that returns 0 counts as an answer; a failed one, such as a buffer too small, does
  // not.
  if (const auto it = w.handles.find(handle); w.noting && result == 0 && it != w.handles.end())
    ++w.asked[it->second].answers;
  return result;
}

}  // namespace

DiscoveryWatch::DiscoveryWatch() {
  Watch &w = TheWatch();
  std::lock_guard hold(w.mutex);
  discrobot_spooler_port inner{};
  // On an early return installed keeps its value; if that is false, Begin leaves noting off and
  // End returns an empty list.
  if (w.installed || discrobot_get_spooler_port(&inner) != DISCROBOT_PORT_OK || !inner.open_printer ||
      !inner.close_printer || !inner.get_printer_data)
    return;
  discrobot_spooler_port port = inner;
  port.open_printer = OpenPrinter;
  port.close_printer = ClosePrinter;
  port.get_printer_data = GetPrinterData;
  // Set before the port is swapped, since the forwarding calls go through it.
  w.inner = inner;
  w.installed = discrobot_set_spooler_port(&port) == DISCROBOT_PORT_OK;
}

DiscoveryWatch::~DiscoveryWatch() {
  Watch &w = TheWatch();
  std::lock_guard hold(w.mutex);
  if (!w.installed) return;
  discrobot_set_spooler_port(&w.inner);
  w.inner = {};
  w.installed = false;
  w.noting = false;
  w.order.clear();
  w.asked.clear();
  w.handles.clear();
}

void DiscoveryWatch::Begin() {
  Watch &w = TheWatch();
  std::lock_guard hold(w.mutex);
  w.order.clear();
  w.asked.clear();
  w.noting = w.installed;
}

std::vector<record::SilentQueue> DiscoveryWatch::End(const std::vector<std::string> &found, bool overflow) {
  Watch &w = TheWatch();
  std::lock_guard hold(w.mutex);
  w.noting = false;
  std::vector<record::SilentQueue> silent;
  for (const std::string &queue : w.order) {
    if (std::find(found.begin(), found.end(), queue) != found.end()) continue;
    const Asked &a = w.asked[queue];
    record::SilentQueue q{queue, a.attempts, ""};
    // Without overflow, even a queue with answers gets the other wording: 3 opens and 2 answers
    // give "no valid status after 3 attempts".
    if (overflow && a.answers > 0)
      q.why = "it answered, but the library left it out: its name is too long, or there were too many robots";
    else
      q.why = "no valid status after " + std::to_string(a.attempts) + (a.attempts == 1 ? " attempt" : " attempts");
    silent.push_back(q);
  }
  w.order.clear();
  w.asked.clear();
  return silent;
}

}  // namespace cli
