// Installing and reading the platform ports. The slots and the check of a
// port's version and operations are the port layer's; whether the library is
// free to change its ports is decided here, where its state is known.
#include "core/state.h"
#include "discrobot/port.h"
#include "port/ports.h"
#include "port/record.h"

using namespace discrobot;

namespace {

// A port may change only while the library is not initialised: threads of
// the library may be using the one in force.
template <class Port>
int32_t SetPort(const char *fn, const Port *port) {
  const int32_t result = core::IsInitialized() ? DISCROBOT_PORT_BUSY : port::Install(port);
  // Made before Robot_Initialize, so kept for the recording it may begin.
  port::record::Members args;
  if (port == nullptr) {
    args.Null("port");
  } else {
    args.Open("port").Num("version", port->version).Close();
  }
  port::record::HostCallBeforeStart(fn, args, result);
  return result;
}

template <class Port>
int32_t GetPort(Port *out) {
  if (out == nullptr) return DISCROBOT_PORT_INVALID;
  port::CopyInForce(out);
  return DISCROBOT_PORT_OK;
}

}  // namespace

extern "C" {

DISCROBOT_API int32_t DISCROBOT_CALL discrobot_set_spooler_port(const discrobot_spooler_port *port) {
  return SetPort("discrobot_set_spooler_port", port);
}
DISCROBOT_API int32_t DISCROBOT_CALL discrobot_set_registry_port(const discrobot_registry_port *port) {
  return SetPort("discrobot_set_registry_port", port);
}
DISCROBOT_API int32_t DISCROBOT_CALL discrobot_set_clock_port(const discrobot_clock_port *port) {
  return SetPort("discrobot_set_clock_port", port);
}
DISCROBOT_API int32_t DISCROBOT_CALL discrobot_set_logfile_port(const discrobot_logfile_port *port) {
  return SetPort("discrobot_set_logfile_port", port);
}
DISCROBOT_API int32_t DISCROBOT_CALL discrobot_set_notice_port(const discrobot_notice_port *port) {
  return SetPort("discrobot_set_notice_port", port);
}
DISCROBOT_API int32_t DISCROBOT_CALL discrobot_set_events_port(const discrobot_events_port *port) {
  return SetPort("discrobot_set_events_port", port);
}

DISCROBOT_API int32_t DISCROBOT_CALL discrobot_get_spooler_port(discrobot_spooler_port *out) {
  return GetPort(out);
}
DISCROBOT_API int32_t DISCROBOT_CALL discrobot_get_registry_port(discrobot_registry_port *out) {
  return GetPort(out);
}
DISCROBOT_API int32_t DISCROBOT_CALL discrobot_get_clock_port(discrobot_clock_port *out) {
  return GetPort(out);
}
DISCROBOT_API int32_t DISCROBOT_CALL discrobot_get_logfile_port(discrobot_logfile_port *out) {
  return GetPort(out);
}
DISCROBOT_API int32_t DISCROBOT_CALL discrobot_get_notice_port(discrobot_notice_port *out) {
  return GetPort(out);
}
DISCROBOT_API int32_t DISCROBOT_CALL discrobot_get_events_port(discrobot_events_port *out) {
  return GetPort(out);
}

}  // extern "C"
