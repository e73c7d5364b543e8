/*
 * Plays a print spooler with one robot behind it, wholly in memory. Open claims one of the robot's
 * handle slots, Write gathers a job's bytes there, and EndDoc reads them as 8-byte frames that set
 * the last command and the busy deadline. GetData builds its status reply from that same state,
 * which is how a caller polling it sees a move start and finish. StubSpooler ties these functions
 * to one StubRobot through the port's user pointer.
 */
#include "stub_robot.h"

#include <cstring>

namespace discrobot::bench {
namespace {

constexpr const char *kDriver = "Quillon Pro";
constexpr const char *kStatusValue = "VELTRIX";
constexpr uint32_t kStatusSize = 90;

// Kept per thread, so a failure on one thread can't overwrite the code another is about to read.
// Successful calls leave it unchanged.
thread_local uint32_t t_last_error = DISCROBOT_ERROR_SUCCESS;

StubRobot &Of(void *user) { return *static_cast<StubRobot *>(user); }

int32_t Fail(uint32_t error) {
  t_last_error = error;
  return 0;
}

// Compares addresses before touching the slot, so a null or foreign handle is turned down without
// being dereferenced.
StubRobot::Handle *HandleOf(StubRobot &r, discrobot_printer_handle h) {
  for (StubRobot::Handle &slot : r.handles) {
    if (&slot == h && slot.used.load()) return &slot;
  }
  return nullptr;
}

uint32_t Now(const StubRobot &r) { return r.clock.tick_ms(r.clock.user); }

// No timer ends a move: the flag drops when somebody asks at or after the deadline. With the tick
// at 0xFFFFFF00 and 5000 ms to go, the deadline wraps to 4744 and the signed difference is still
// -5000, so the robot stays busy.
bool Busy(StubRobot &r) {
  // Signed difference, so that the tick counter may wrap.
  if (r.busy.load() && static_cast<int32_t>(Now(r) - r.busy_until.load()) >= 0) r.busy.store(false);
  return r.busy.load();
}

int32_t Open(void *user, const char *name, discrobot_printer_handle *handle,
             const discrobot_printer_defaults *) {
  StubRobot &r = Of(user);
  if (name == nullptr || handle == nullptr || std::strcmp(name, kStubQueue) != 0) {
    return Fail(DISCROBOT_ERROR_INVALID_PRINTER_NAME);
  }
  for (StubRobot::Handle &slot : r.handles) {
    bool expected = false;
    // The exchange claims the slot in one step, so two threads opening together can't share it.
    if (slot.used.compare_exchange_strong(expected, true)) {
      // Drops bytes left by a job that was closed without EndDoc.
      slot.size = 0;
      *handle = &slot;
      return 1;
    }
  }
  return Fail(DISCROBOT_ERROR_NOT_ENOUGH_MEMORY);
}

int32_t Close(void *user, discrobot_printer_handle h) {
  StubRobot::Handle *slot = HandleOf(Of(user), h);
  if (slot == nullptr) return Fail(DISCROBOT_ERROR_INVALID_HANDLE);
  slot->used.store(false);
  return 1;
}

int32_t GetPrinter(void *, discrobot_printer_handle, uint32_t, uint8_t *, uint32_t, uint32_t *) {
  return Fail(DISCROBOT_ERROR_INVALID_PARAMETER);
}

int32_t SetPrinter(void *, discrobot_printer_handle, uint32_t, const uint8_t *, uint32_t) {
  return Fail(DISCROBOT_ERROR_INVALID_PARAMETER);
}

uint32_t SetData(void *user, discrobot_printer_handle h, const char *value, uint32_t,
                 const uint8_t *, uint32_t) {
  if (HandleOf(Of(user), h) == nullptr) return DISCROBOT_ERROR_INVALID_HANDLE;
  if (value == nullptr || std::strcmp(value, kStatusValue) != 0)
    return DISCROBOT_ERROR_INVALID_PARAMETER;
  return DISCROBOT_ERROR_SUCCESS;
}

uint32_t GetData(void *user, discrobot_printer_handle h, const char *value, uint32_t *type,
                 uint8_t *data, uint32_t size, uint32_t *needed) {
  StubRobot &r = Of(user);
  if (HandleOf(r, h) == nullptr) return DISCROBOT_ERROR_INVALID_HANDLE;
  if (value == nullptr || std::strcmp(value, kStatusValue) != 0)
    return DISCROBOT_ERROR_FILE_NOT_FOUND;
  // Set before the size check, so a call with a null or short buffer still learns the size to come
  // back with.
  if (needed != nullptr) *needed = kStatusSize;
  if (data == nullptr || size < kStatusSize) return DISCROBOT_ERROR_MORE_DATA;
  std::memset(data, 0, kStatusSize);
  data[0] = 0x01;
  data[67] = 'E';
  data[68] = r.last_command.load();
  data[70] = Busy(r) ? 'B' : 'I';
  data[71] = 'I';  // printer tray in
  data[72] = 'X';  // recorder tray closed
  // The checksum covers bytes 1 to 87, so those must be filled in first. Idle with no command yet,
  // they add up to 69 + 73 + 73 + 88 = 303, which leaves 47 in the low byte.
  unsigned sum = 0;
  for (uint32_t i = 1; i <= 87; ++i) sum += data[i];
  data[88] = static_cast<uint8_t>(sum & 0xFF);
  data[89] = 0x04;
  if (type != nullptr) *type = DISCROBOT_REG_BINARY;
  r.status_reads.fetch_add(1);
  return DISCROBOT_ERROR_SUCCESS;
}

// One level-2 record for the robot's queue, its texts behind it.
int32_t Enum(void *, uint32_t, const char *, uint32_t level, uint8_t *buffer, uint32_t size,
             uint32_t *needed, uint32_t *returned) {
  if (level != 2) return Fail(DISCROBOT_ERROR_INVALID_PARAMETER);
  const size_t queue_size = std::strlen(kStubQueue) + 1, driver_size = std::strlen(kDriver) + 1;
  const uint32_t total =
      static_cast<uint32_t>(sizeof(discrobot_printer_info_2) + queue_size + driver_size);
  if (needed != nullptr) *needed = total;
  if (buffer == nullptr || size < total) return Fail(DISCROBOT_ERROR_INSUFFICIENT_BUFFER);
  // The record's pointers lead into the caller's own buffer, so they hold only while that buffer
  // stays in place.
  char *texts = reinterpret_cast<char *>(buffer) + sizeof(discrobot_printer_info_2);
  std::memcpy(texts, kStubQueue, queue_size);
  std::memcpy(texts + queue_size, kDriver, driver_size);
  discrobot_printer_info_2 record{};
  record.pPrinterName = texts;
  record.pDriverName = texts + queue_size;
  std::memcpy(buffer, &record, sizeof record);
  if (returned != nullptr) *returned = 1;
  return 1;
}

uint32_t StartDoc(void *user, discrobot_printer_handle h, uint32_t, const discrobot_doc_info_1 *) {
  StubRobot &r = Of(user);
  if (HandleOf(r, h) == nullptr) return static_cast<uint32_t>(Fail(DISCROBOT_ERROR_INVALID_HANDLE));
  // Numbers start at 1 because 0 is the failure answer.
  return r.next_job.fetch_add(1);
}

int32_t Page(void *user, discrobot_printer_handle h) {
  return HandleOf(Of(user), h) != nullptr ? 1 : Fail(DISCROBOT_ERROR_INVALID_HANDLE);
}

int32_t Write(void *user, discrobot_printer_handle h, const void *data, uint32_t count,
              uint32_t *written) {
  StubRobot::Handle *slot = HandleOf(Of(user), h);
  if (slot == nullptr || data == nullptr) return Fail(DISCROBOT_ERROR_INVALID_HANDLE);
  // A slot holds 64 bytes, or eight frames. With 60 stored, a write of 8 takes 4 and reports 4.
  const uint32_t room = static_cast<uint32_t>(slot->data.size()) - slot->size;
  const uint32_t taken = count < room ? count : room;
  std::memcpy(slot->data.data() + slot->size, data, taken);
  slot->size += taken;
  if (written != nullptr) *written = taken;
  return 1;
}

// The job reaches the robot: each frame is taken as its last command, and a
// move keeps it busy.
int32_t EndDoc(void *user, discrobot_printer_handle h) {
  StubRobot &r = Of(user);
  StubRobot::Handle *slot = HandleOf(r, h);
  if (slot == nullptr) return Fail(DISCROBOT_ERROR_INVALID_HANDLE);
  // An incomplete frame at the end is ignored: 20 bytes give two frames.
  for (uint32_t at = 0; at + 8 <= slot->size; at += 8) {
    const uint8_t opcode = slot->data[at + 2];
    if (slot->data[at] != 0x1B) continue;
    r.last_command.store(opcode);
    r.commands.fetch_add(1);
    if (opcode >= 0x80) {
      // The deadline goes in before the flag, or another thread could see an idle robot turn busy
      // with an old deadline and clear it at once.
      r.busy_until.store(Now(r) + r.busy_ms);
      r.busy.store(true);
    }
  }
  // Keeps the next job on this handle from repeating these frames.
  slot->size = 0;
  return 1;
}

int32_t DriverDirectory(void *, const char *, const char *, uint32_t, uint8_t *, uint32_t,
                        uint32_t *) {
  return Fail(DISCROBOT_ERROR_INVALID_PARAMETER);
}

uint32_t LastError(void *) { return t_last_error; }

}  // namespace

discrobot_spooler_port StubSpooler(StubRobot &robot) {
  discrobot_spooler_port port{};
  port.version = DISCROBOT_SPOOLER_PORT_VERSION;
  port.user = &robot;
  port.open_printer = Open;
  port.close_printer = Close;
  port.get_printer = GetPrinter;
  port.set_printer = SetPrinter;
  port.set_printer_data = SetData;
  port.get_printer_data = GetData;
  port.enum_printers = Enum;
  port.start_doc_printer = StartDoc;
  port.start_page_printer = Page;
  port.end_page_printer = Page;
  port.end_doc_printer = EndDoc;
  port.write_printer = Write;
  port.get_printer_driver_directory = DriverDirectory;
  port.get_last_error = LastError;
  return port;
}

}  // namespace discrobot::bench
