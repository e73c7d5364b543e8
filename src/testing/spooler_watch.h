// A watch on the spooler port between the library and the simulator, for
// the checks of a fault loop that need to know what the library asked for,
// not only what the robot got:
//
// - a sending: the jobs one thread writes with the same bytes to one queue
//   with no status read of its own in between. That is one command and the
//   blind retries of its write; the library cannot learn that a command
//   arrived, nor decide to send it again, without reading the status. Each
//   sending may have the robot carry its command out once at most.
// - since when no status can be read from a queue: from the first spooler
//   call on it that failed, or status reply that was not whole and
//   well-formed, after its last good status reply. A stretch in which the
//   library merely read nothing, with the spooler working, is not one.
//
// The watch sits in front of the simulator's spooler port (installed after
// the simulator, before the library starts) and forwards every call.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "discrobot/port.h"
#include "discrobot/sim.h"

namespace discrobot::testing {

class SpoolerWatch {
 public:
  // Wraps the spooler port in force, which must be the simulator's.
  explicit SpoolerWatch(discrobot_sim *sim) : sim_(sim) {}
  SpoolerWatch(const SpoolerWatch &) = delete;
  SpoolerWatch &operator=(const SpoolerWatch &) = delete;

  // Installs the watch in front of the port in force. The simulator's
  // uninstall puts back the port it found, which removes the watch too.
  bool Install();

  // Virtual ms (simulator time) since which no status exchange with the
  // queue got an answer (the printer not opened, the request not written,
  // the value not read); none while its driver answers, with a record or
  // not (one byte while a label prints is an answer).
  std::optional<uint64_t> SilentSince(const std::string &queue) const;
  // One line for each sending that the robot of the queue carried out more
  // than once.
  std::vector<std::string> CarriedOutTwice(const std::string &queue) const;
  // The spooler calls made on the queue, in order (DISCROBOT_SIM_OP_*):
  // the events a fail rule with no operation counts there.
  std::vector<uint32_t> Calls(const std::string &queue) const;

 private:
  struct HandleState {
    std::string queue;
    std::vector<uint8_t> bytes;  // written in the current document
  };
  struct Sending {
    std::string queue;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> received;  // indices of the commands the robot got from it
  };
  // Per thread and queue: the sending its next job of the same bytes
  // belongs to, until a status read ends it.
  struct Open {
    size_t sending = 0;
    bool ended = true;
  };

  static SpoolerWatch &Of(void *user) { return *static_cast<SpoolerWatch *>(user); }
  static bool IsStatusValue(const char *name);
  std::string QueueOf(discrobot_printer_handle handle);
  void StatusRead(discrobot_printer_handle handle);
  void Call(discrobot_printer_handle handle, uint32_t op);
  // A call on the queue failed: no status can be read from now, unless that
  // is known since earlier.
  void Failed(const std::string &queue);
  void FailedOn(discrobot_printer_handle handle, bool failed);
  void Delivered(discrobot_printer_handle handle, uint32_t before, uint32_t after);

  static int32_t OpenPrinter(void *, const char *, discrobot_printer_handle *, const discrobot_printer_defaults *);
  static int32_t ClosePrinter(void *, discrobot_printer_handle);
  static int32_t GetPrinter(void *, discrobot_printer_handle, uint32_t, uint8_t *, uint32_t, uint32_t *);
  static int32_t SetPrinter(void *, discrobot_printer_handle, uint32_t, const uint8_t *, uint32_t);
  static uint32_t SetPrinterData(void *, discrobot_printer_handle, const char *, uint32_t, const uint8_t *,
                                 uint32_t);
  static uint32_t GetPrinterData(void *, discrobot_printer_handle, const char *, uint32_t *, uint8_t *, uint32_t,
                                 uint32_t *);
  static int32_t EnumPrinters(void *, uint32_t, const char *, uint32_t, uint8_t *, uint32_t, uint32_t *,
                              uint32_t *);
  static uint32_t StartDocPrinter(void *, discrobot_printer_handle, uint32_t, const discrobot_doc_info_1 *);
  static int32_t StartPagePrinter(void *, discrobot_printer_handle);
  static int32_t EndPagePrinter(void *, discrobot_printer_handle);
  static int32_t EndDocPrinter(void *, discrobot_printer_handle);
  static int32_t WritePrinter(void *, discrobot_printer_handle, const void *, uint32_t, uint32_t *);
  static int32_t DriverDirectory(void *, const char *, const char *, uint32_t, uint8_t *, uint32_t, uint32_t *);
  static uint32_t LastError(void *);

  discrobot_sim *sim_;
  discrobot_spooler_port inner_{};
  mutable std::mutex mutex_;  // guards everything below; held around each EndDocPrinter
  std::map<discrobot_printer_handle, HandleState> handles_;
  std::map<std::pair<std::thread::id, std::string>, Open> open_;
  std::vector<Sending> sendings_;
  std::map<std::string, uint64_t> silent_since_;
  std::map<std::string, std::vector<uint32_t>> calls_;
};

}  // namespace discrobot::testing
