/*
 * Looks up a print queue's driver, tests that a queue opens, and sends a label job to one, through
 * whichever spooler port is in force. Each function fetches the port afresh and closes the handle
 * it opened before returning, so no state passes between calls.
 */
#include "host/spooler.h"

#include <cstdint>
#include <vector>

#include "discrobot/port.h"

namespace cli {

// An empty result covers a missing port, a queue that does not open, an unreadable record and a
// null driver name alike.
std::string DriverName(const std::string &queue) {
  discrobot_spooler_port sp{};
  if (discrobot_get_spooler_port(&sp) != DISCROBOT_PORT_OK) return "";
  discrobot_printer_handle h = nullptr;
  if (!sp.open_printer(sp.user, queue.c_str(), &h, nullptr)) return "";
  uint32_t needed = 0;
  // Called without a buffer just to learn the size; needed stays 0 if the call sets nothing, and
  // the check below then skips the read.
  sp.get_printer(sp.user, h, 2, nullptr, 0, &needed);
  std::string driver;
  if (needed >= sizeof(discrobot_printer_info_2)) {
    // Rounds up to whole 8-byte words: 201 bytes take 26 words, 208 bytes.
    std::vector<uint64_t> buffer((needed + 7) / 8);  // aligned for the record
    auto *bytes = reinterpret_cast<uint8_t *>(buffer.data());
    if (sp.get_printer(sp.user, h, 2, bytes, needed, &needed)) {
      const auto *info = reinterpret_cast<const discrobot_printer_info_2 *>(bytes);
      if (info->pDriverName) driver = info->pDriverName;
    }
  }
  sp.close_printer(sp.user, h);
  return driver;
}

bool PrinterExists(const std::string &queue) {
  discrobot_spooler_port sp{};
  if (discrobot_get_spooler_port(&sp) != DISCROBOT_PORT_OK) return false;
  discrobot_printer_handle h = nullptr;
  if (!sp.open_printer(sp.user, queue.c_str(), &h, nullptr)) return false;
  sp.close_printer(sp.user, h);
  return true;
}

// A label print as the host's own print path sends it: a job of a printing
// data type on the robot's queue, through the spooler in force.
bool PrintLabel(const std::string &robot) {
  discrobot_spooler_port sp{};
  if (discrobot_get_spooler_port(&sp) != DISCROBOT_PORT_OK) return false;
  discrobot_printer_handle h = nullptr;
  if (!sp.open_printer(sp.user, robot.c_str(), &h, nullptr)) return false;
  discrobot_doc_info_1 doc{"Disc label", nullptr, "NT EMF 1.008"};
  const std::vector<uint8_t> page(4096, 0x5A);
  uint32_t written = 0;
  bool ok = sp.start_doc_printer(sp.user, h, 1, &doc) != 0;
  ok = ok && sp.start_page_printer(sp.user, h) != 0;
  ok = ok && sp.write_printer(sp.user, h, page.data(), static_cast<uint32_t>(page.size()), &written) != 0;
  // The call stands left of && so that it runs even after a failed step; the same holds for the
  // document's end.
  ok = sp.end_page_printer(sp.user, h) != 0 && ok;
  ok = sp.end_doc_printer(sp.user, h) != 0 && ok;
  sp.close_printer(sp.user, h);
  // A short write fails too: 4095 of the 4096 bytes gives false though every call succeeded.
  return ok && written == page.size();
}

}  // namespace cli
