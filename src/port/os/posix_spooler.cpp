// Without a print spooler this machine has no printers: enumeration finds
// none, and no queue can be opened.
#include "port/ports.h"

namespace discrobot::port {
namespace {

// Kept per thread, so a failure on one thread cannot change the code another thread reads through
// LastError. SetPrinterData and GetPrinterData leave it untouched.
thread_local uint32_t t_last_error = DISCROBOT_ERROR_SUCCESS;

// Records the code and yields 0, the failure answer, so a caller can do both in one return
// statement.
int32_t Fail(uint32_t error) {
  t_last_error = error;
  return 0;
}

int32_t OpenPrinter(void *, const char *, discrobot_printer_handle *handle,
                    const discrobot_printer_defaults *) {
  // Cleared even though the call fails, so a caller that tests the handle instead of the result
  // does not use a leftover value.
  if (handle) *handle = nullptr;
  return Fail(DISCROBOT_ERROR_INVALID_PRINTER_NAME);
}

// Shared by the four slots that take just a handle: closing a printer, starting and ending a page,
// and ending a document.
int32_t NoHandle(void *, discrobot_printer_handle) { return Fail(DISCROBOT_ERROR_INVALID_HANDLE); }

int32_t GetPrinter(void *, discrobot_printer_handle, uint32_t, uint8_t *, uint32_t, uint32_t *needed) {
  if (needed) *needed = 0;
  return Fail(DISCROBOT_ERROR_INVALID_HANDLE);
}

int32_t SetPrinter(void *, discrobot_printer_handle, uint32_t, const uint8_t *, uint32_t) {
  return Fail(DISCROBOT_ERROR_INVALID_HANDLE);
}

// Unlike the 0 or 1 calls, this one and GetPrinterData return the error code itself, so a nonzero
// answer means failure.
uint32_t SetPrinterData(void *, discrobot_printer_handle, const char *, uint32_t, const uint8_t *,
                        uint32_t) {
  return DISCROBOT_ERROR_INVALID_HANDLE;
}

uint32_t GetPrinterData(void *, discrobot_printer_handle, const char *, uint32_t *, uint8_t *,
                        uint32_t, uint32_t *needed) {
  if (needed) *needed = 0;
  return DISCROBOT_ERROR_INVALID_HANDLE;
}

int32_t EnumPrinters(void *, uint32_t, const char *, uint32_t, uint8_t *, uint32_t,
                     uint32_t *needed, uint32_t *returned) {
  if (needed) *needed = 0;
  if (returned) *returned = 0;
  // An empty list counts as success, so the code of an earlier failure is wiped along with
  // answering 1.
  t_last_error = DISCROBOT_ERROR_SUCCESS;
  return 1;
}

uint32_t StartDoc(void *, discrobot_printer_handle, uint32_t, const discrobot_doc_info_1 *) {
  t_last_error = DISCROBOT_ERROR_INVALID_HANDLE;
  return 0;
}

int32_t WritePrinter(void *, discrobot_printer_handle, const void *, uint32_t, uint32_t *written) {
  if (written) *written = 0;
  return Fail(DISCROBOT_ERROR_INVALID_HANDLE);
}

// Takes no printer handle, hence a file error rather than the invalid-handle one.
int32_t DriverDirectory(void *, const char *, const char *, uint32_t, uint8_t *, uint32_t,
                        uint32_t *needed) {
  if (needed) *needed = 0;
  return Fail(DISCROBOT_ERROR_FILE_NOT_FOUND);
}

uint32_t LastError(void *) { return t_last_error; }

}  // namespace

// The out pointer must not be null. Clearing the whole table first leaves any slot not assigned
// below zeroed.
void DefaultSpoolerPort(discrobot_spooler_port *out) {
  *out = discrobot_spooler_port{};
  out->version = DISCROBOT_SPOOLER_PORT_VERSION;
  out->open_printer = OpenPrinter;
  out->close_printer = NoHandle;
  out->get_printer = GetPrinter;
  out->set_printer = SetPrinter;
  out->set_printer_data = SetPrinterData;
  out->get_printer_data = GetPrinterData;
  out->enum_printers = EnumPrinters;
  out->start_doc_printer = StartDoc;
  out->start_page_printer = NoHandle;
  out->end_page_printer = NoHandle;
  out->end_doc_printer = NoHandle;
  out->write_printer = WritePrinter;
  out->get_printer_driver_directory = DriverDirectory;
  out->get_last_error = LastError;
}

}  // namespace discrobot::port
