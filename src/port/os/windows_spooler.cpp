// The Windows print spooler: every operation is the 8-bit Win32 call it
// stands for, with its result passed straight back. The error number of a
// failed call is kept per thread at once, so that a later Win32 call of the
// library (the log writer's file open, say) cannot overwrite it before the
// caller asks for it.
#include <windows.h>
#include <winspool.h>

#include <cstddef>

#include "port/ports.h"

namespace discrobot::port {
namespace {

// The port's records are the Win32 records under our own names: same order,
// same widths, so they are handed to the spooler as they are.
static_assert(sizeof(discrobot_printer_info_2) == sizeof(PRINTER_INFO_2A));
// Equal size alone would not notice two swapped pointers, so the members below are pinned by
// offset too. A mismatch stops the build instead of handing the spooler a wrongly laid out record.
static_assert(offsetof(discrobot_printer_info_2, pPrinterName) ==
              offsetof(PRINTER_INFO_2A, pPrinterName));
static_assert(offsetof(discrobot_printer_info_2, pDriverName) ==
              offsetof(PRINTER_INFO_2A, pDriverName));
static_assert(offsetof(discrobot_printer_info_2, pDevMode) == offsetof(PRINTER_INFO_2A, pDevMode));
static_assert(offsetof(discrobot_printer_info_2, pSecurityDescriptor) ==
              offsetof(PRINTER_INFO_2A, pSecurityDescriptor));
static_assert(offsetof(discrobot_printer_info_2, Attributes) ==
              offsetof(PRINTER_INFO_2A, Attributes));
static_assert(offsetof(discrobot_printer_info_2, AveragePPM) ==
              offsetof(PRINTER_INFO_2A, AveragePPM));
// A DEVMODE is followed by the driver's private bytes, and its whole length is dmSize plus
// dmDriverExtra, for example 156 + 100 = 256. Both must be found at the same place through either
// type.
static_assert(offsetof(discrobot_devmode, dmSize) == offsetof(DEVMODEA, dmSize));
static_assert(offsetof(discrobot_devmode, dmDriverExtra) == offsetof(DEVMODEA, dmDriverExtra));
// These constants cross the port as plain numbers with no translation in either direction, so each
// must equal its Win32 counterpart.
static_assert(DISCROBOT_PRINTER_ENUM_LOCAL == PRINTER_ENUM_LOCAL);
static_assert(DISCROBOT_PRINTER_ALL_ACCESS == PRINTER_ALL_ACCESS);
static_assert(DISCROBOT_ERROR_INSUFFICIENT_BUFFER == ERROR_INSUFFICIENT_BUFFER);
static_assert(DISCROBOT_ERROR_MORE_DATA == ERROR_MORE_DATA);
static_assert(DISCROBOT_ERROR_INVALID_PRINTER_NAME == ERROR_INVALID_PRINTER_NAME);
static_assert(DISCROBOT_REG_BINARY == REG_BINARY);

// One value per thread, so a failure on one thread does not show on another. A successful call
// does not reset it: it is meaningful only right after a call that reported failure.
thread_local DWORD t_last_error = ERROR_SUCCESS;

// Keeps the error of a failed call; answers the call's own result.
template <class Result>
Result Kept(Result result) {
  // Zero is failure both for the BOOL calls and for StartDocPrinterA, whose success value is a job
  // number. GetLastError has to come directly after the call, before anything else can change it.
  if (!result) t_last_error = GetLastError();
  return result;
}

// The data calls answer with their error number, which is also the error
// a caller reads afterwards.
DWORD KeptError(DWORD error) {
  // The error comes from the return value and not from GetLastError, because the printer data
  // calls report it that way. ERROR_SUCCESS leaves the kept error as it was.
  if (error != ERROR_SUCCESS) t_last_error = error;
  return error;
}

// The Win32 declarations take text and buffers they do not change as
// non-const pointers.
char *Text(const char *text) { return const_cast<char *>(text); }

// A null name is passed on as it is; OpenPrinterA takes it to mean the local print server. Each
// handle opened here is to be given back through PortClosePrinter.
int32_t PortOpenPrinter(void *, const char *name, discrobot_printer_handle *handle,
                        const discrobot_printer_defaults *defaults) {
  HANDLE printer = nullptr;
  // The defaults are copied member by member, since no assertion above ties the layout of this
  // record to PRINTER_DEFAULTSA. With null defaults the spooler gets a null pointer, not an empty
  // record.
  PRINTER_DEFAULTSA win_defaults{};
  if (defaults != nullptr) {
    win_defaults.pDatatype = Text(defaults->datatype);
    win_defaults.pDevMode = static_cast<DEVMODEA *>(defaults->devmode);
    win_defaults.DesiredAccess = defaults->desired_access;
  }
  const BOOL ok = Kept(OpenPrinterA(Text(name), &printer, defaults ? &win_defaults : nullptr));
  // A failed open leaves null in the caller's handle rather than an old value.
  if (handle != nullptr) *handle = ok ? printer : nullptr;
  return ok;
}

int32_t PortClosePrinter(void *, discrobot_printer_handle handle) {
  return Kept(::ClosePrinter(handle));
}

// Made for the usual two calls: the first with size 0 fails with ERROR_INSUFFICIENT_BUFFER and
// sets needed, the second brings a buffer of that many bytes. That is why needed is written on
// failure too.
int32_t PortGetPrinter(void *, discrobot_printer_handle handle, uint32_t level, uint8_t *buffer,
                       uint32_t size, uint32_t *needed) {
  DWORD win_needed = 0;
  const BOOL ok = Kept(GetPrinterA(handle, level, buffer, size, &win_needed));
  if (needed != nullptr) *needed = win_needed;
  return ok;
}

int32_t PortSetPrinter(void *, discrobot_printer_handle handle, uint32_t level, const uint8_t *info,
                       uint32_t command) {
  // info must have the layout that belongs to level, for level 2 the record checked at the top;
  // nothing here compares the two.
  return Kept(SetPrinterA(handle, level, const_cast<uint8_t *>(info), command));
}

// Unlike the BOOL operations, this one and PortGetPrinterData return an error number, so 0 means
// success.
uint32_t PortSetPrinterData(void *, discrobot_printer_handle handle, const char *value_name,
                            uint32_t type, const uint8_t *data, uint32_t size) {
  return KeptError(
      SetPrinterDataA(handle, Text(value_name), type, const_cast<uint8_t *>(data), size));
}

uint32_t PortGetPrinterData(void *, discrobot_printer_handle handle, const char *value_name,
                            uint32_t *type, uint8_t *data, uint32_t size, uint32_t *needed) {
  DWORD win_type = 0;
  DWORD win_needed = 0;
  // The local DWORDs stand between the caller's uint32_t pointers and the Win32 ones, which are
  // pointers to a different type of the same width. A null type is passed on as null; needed is
  // always asked for.
  const DWORD error = KeptError(GetPrinterDataA(
      handle, Text(value_name), type ? &win_type : nullptr, data, size, &win_needed));
  if (type != nullptr) *type = win_type;
  if (needed != nullptr) *needed = win_needed;
  return error;
}

int32_t PortEnumPrinters(void *, uint32_t flags, const char *name, uint32_t level, uint8_t *buffer,
                         uint32_t size, uint32_t *needed, uint32_t *returned) {
  DWORD win_needed = 0;
  DWORD win_returned = 0;
  const BOOL ok =
      Kept(EnumPrintersA(flags, Text(name), level, buffer, size, &win_needed, &win_returned));
  // Both counts are written whether or not the call succeeded. With a buffer too small, needed
  // holds the bytes to bring.
  if (needed != nullptr) *needed = win_needed;
  if (returned != nullptr) *returned = win_returned;
  return ok;
}

// Returns the job number, or 0 on failure. info lives only for the length of the call, and its
// strings stay the caller's.
uint32_t PortStartDoc(void *, discrobot_printer_handle handle, uint32_t level,
                      const discrobot_doc_info_1 *doc) {
  DOC_INFO_1A info{};
  if (doc != nullptr) {
    info.pDocName = Text(doc->doc_name);
    info.pOutputFile = Text(doc->output_file);
    info.pDatatype = Text(doc->datatype);
  }
  // The record built is a DOC_INFO_1A, whatever level says, so level has to be 1.
  return Kept(StartDocPrinterA(handle, level, doc ? reinterpret_cast<BYTE *>(&info) : nullptr));
}

int32_t PortStartPage(void *, discrobot_printer_handle handle) {
  return Kept(StartPagePrinter(handle));
}
int32_t PortEndPage(void *, discrobot_printer_handle handle) {
  return Kept(EndPagePrinter(handle));
}
int32_t PortEndDoc(void *, discrobot_printer_handle handle) { return Kept(EndDocPrinter(handle)); }

int32_t PortWritePrinter(void *, discrobot_printer_handle handle, const void *data, uint32_t count,
                         uint32_t *written) {
  DWORD win_written = 0;
  const BOOL ok = Kept(::WritePrinter(handle, const_cast<void *>(data), count, &win_written));
  // The count is reported after a failure as well, so a caller can see how much of the data was
  // taken.
  if (written != nullptr) *written = win_written;
  return ok;
}

int32_t PortDriverDirectory(void *, const char *server, const char *environment, uint32_t level,
                            uint8_t *buffer, uint32_t size, uint32_t *needed) {
  DWORD win_needed = 0;
  const BOOL ok = Kept(GetPrinterDriverDirectoryA(Text(server), Text(environment), level, buffer,
                                                  size, &win_needed));
  if (needed != nullptr) *needed = win_needed;
  return ok;
}

// Reads the kept value and not GetLastError, so it has to be asked on the thread where the call
// failed.
uint32_t PortLastError(void *) { return t_last_error; }

}  // namespace

// user stays null, as the functions above ignore it and keep their only state in t_last_error.
void DefaultSpoolerPort(discrobot_spooler_port *out) {
  *out = discrobot_spooler_port{};
  out->version = DISCROBOT_SPOOLER_PORT_VERSION;
  out->open_printer = PortOpenPrinter;
  out->close_printer = PortClosePrinter;
  out->get_printer = PortGetPrinter;
  out->set_printer = PortSetPrinter;
  out->set_printer_data = PortSetPrinterData;
  out->get_printer_data = PortGetPrinterData;
  out->enum_printers = PortEnumPrinters;
  out->start_doc_printer = PortStartDoc;
  out->start_page_printer = PortStartPage;
  out->end_page_printer = PortEndPage;
  out->end_doc_printer = PortEndDoc;
  out->write_printer = PortWritePrinter;
  out->get_printer_driver_directory = PortDriverDirectory;
  out->get_last_error = PortLastError;
}

}  // namespace discrobot::port
