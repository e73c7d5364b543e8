// The port operations as a recording makes them: each calls the port's own
// operation, as the plain wrapper would, and writes the call's line. The
// wrappers of ports.cpp turn here only while a recording is on.
#pragma once

#include <cstdint>

#include "discrobot/port.h"

namespace discrobot::port::record {

int32_t OpenPrinter(const discrobot_spooler_port &s, const char *name,
                    discrobot_printer_handle *handle, const discrobot_printer_defaults *defaults);
int32_t ClosePrinter(const discrobot_spooler_port &s, discrobot_printer_handle handle);
int32_t GetPrinter(const discrobot_spooler_port &s, discrobot_printer_handle handle, uint32_t level,
                   uint8_t *buffer, uint32_t size, uint32_t *needed);
int32_t SetPrinter(const discrobot_spooler_port &s, discrobot_printer_handle handle, uint32_t level,
                   const uint8_t *info, uint32_t command);
uint32_t SetPrinterData(const discrobot_spooler_port &s, discrobot_printer_handle handle,
                        const char *value_name, uint32_t type, const uint8_t *data, uint32_t size);
uint32_t GetPrinterData(const discrobot_spooler_port &s, discrobot_printer_handle handle,
                        const char *value_name, uint32_t *type, uint8_t *data, uint32_t size,
                        uint32_t *needed);
int32_t EnumPrinters(const discrobot_spooler_port &s, uint32_t flags, const char *name,
                     uint32_t level, uint8_t *buffer, uint32_t size, uint32_t *needed,
                     uint32_t *returned);
uint32_t StartDocPrinter(const discrobot_spooler_port &s, discrobot_printer_handle handle,
                         uint32_t level, const discrobot_doc_info_1 *doc);
// op is "start_page_printer", "end_page_printer" or "end_doc_printer".
int32_t PageOrEnd(const discrobot_spooler_port &s, const char *op,
                  int32_t (*call)(void *, discrobot_printer_handle),
                  discrobot_printer_handle handle);
int32_t WritePrinter(const discrobot_spooler_port &s, discrobot_printer_handle handle,
                     const void *data, uint32_t count, uint32_t *written);
int32_t GetPrinterDriverDirectory(const discrobot_spooler_port &s, const char *server,
                                  const char *environment, uint32_t level, uint8_t *buffer,
                                  uint32_t size, uint32_t *needed);
uint32_t LastError(const discrobot_spooler_port &s);

uint32_t CreateKey(const discrobot_registry_port &r, const char *subkey, uint32_t access,
                   discrobot_registry_key *key);
uint32_t QueryValue(const discrobot_registry_port &r, discrobot_registry_key key,
                    const char *name, uint32_t *type, uint8_t *data, uint32_t *size);
uint32_t SetValue(const discrobot_registry_port &r, discrobot_registry_key key, const char *name,
                  uint32_t type, const uint8_t *data, uint32_t size);
uint32_t CloseKey(const discrobot_registry_port &r, discrobot_registry_key key);

uint32_t TickMs(const discrobot_clock_port &c);
void SleepMs(const discrobot_clock_port &c, uint32_t ms);
void LocalTime(const discrobot_clock_port &c, discrobot_local_time *out);

void ShowNotice(const discrobot_notice_port &n, const char *caption, const char *text);
void TellEvent(const discrobot_events_port &e, const discrobot_event *event);

}  // namespace discrobot::port::record
