// Making, installing and freeing a simulator: it goes behind the library's
// spooler, registry and clock ports and puts back the ports it found. One
// simulator is installed at a time; the recorder-tray callback, which names
// only the robot, drives that one.
#include <atomic>
#include <memory>
#include <mutex>

#include "discrobot/sim.h"
#include "sim/sim_internal.h"

namespace discrobot::sim {
namespace {

// The installed simulator. Set by install, cleared by uninstall.
std::atomic<Sim *> g_installed{nullptr};

}  // namespace
}  // namespace discrobot::sim

using namespace discrobot::sim;

extern "C" {

// A null clock means the library's clock port in force at this moment, copied into the simulator.
// The caller owns the handle until discrobot_sim_destroy; null means no usable clock or a failed
// allocation.
DISCROBOT_SIM_API discrobot_sim *discrobot_sim_create(const discrobot_clock_port *clock) {
  try {
    discrobot_clock_port port{};
    if (clock) {
      port = *clock;
    } else if (discrobot_get_clock_port(&port) != DISCROBOT_PORT_OK) {
      return nullptr;
    }
    if (!port.tick_ms) return nullptr;
    auto s = std::make_unique<Sim>();
    s->clock = port;
    // Starts from the clock's present reading, not zero: a clock at 50000 gives a last_tick of
    // 50000.
    s->last_tick = port.tick_ms(port.user);
    return reinterpret_cast<discrobot_sim *>(s.release());
  } catch (...) {
    return nullptr;
  }
}

// An installed simulator is uninstalled first, since the library's ports still lead to it. If that
// is refused, nothing is freed and the handle stays valid for another try.
DISCROBOT_SIM_API int32_t discrobot_sim_destroy(discrobot_sim *sim) {
  if (!sim) return DISCROBOT_SIM_INVALID;
  if (SimOf(sim)->installed) {
    const int32_t r = discrobot_sim_uninstall(sim);
    if (r != DISCROBOT_SIM_OK) return r;
  }
  std::unique_ptr<Sim> owned(SimOf(sim));
  return DISCROBOT_SIM_OK;
}

DISCROBOT_SIM_API int32_t discrobot_sim_install(discrobot_sim *sim) {
  if (!sim) return DISCROBOT_SIM_INVALID;
  Sim &s = *SimOf(sim);
  Sim *expected = nullptr;
  // Claims the single place before any port is touched. On failure expected holds the present
  // holder, so a repeated install answers OK without saving the simulator's own ports over the
  // ones it found.
  if (!g_installed.compare_exchange_strong(expected, &s)) return expected == &s ? DISCROBOT_SIM_OK : DISCROBOT_SIM_EXISTS;
  discrobot_get_spooler_port(&s.saved_spooler);
  discrobot_get_registry_port(&s.saved_registry);
  discrobot_get_clock_port(&s.saved_clock);
  const discrobot_spooler_port sp = SpoolerPort(&s);
  const discrobot_registry_port rp = RegistryPort(&s);
  // No port has been replaced yet if this is refused, so only the claim is given up.
  if (discrobot_set_spooler_port(&sp) != DISCROBOT_PORT_OK) {
    g_installed = nullptr;
    return DISCROBOT_SIM_BUSY;
  }
  // The clock comes last, so a refusal here means it was not replaced and only the other two need
  // putting back.
  if (discrobot_set_registry_port(&rp) != DISCROBOT_PORT_OK || discrobot_set_clock_port(&s.clock) != DISCROBOT_PORT_OK) {
    discrobot_set_spooler_port(&s.saved_spooler);
    discrobot_set_registry_port(&s.saved_registry);
    g_installed = nullptr;
    return DISCROBOT_SIM_BUSY;
  }
  // Set only once all three ports are in; uninstall does nothing without it.
  s.installed = true;
  return DISCROBOT_SIM_OK;
}

DISCROBOT_SIM_API int32_t discrobot_sim_uninstall(discrobot_sim *sim) {
  if (!sim) return DISCROBOT_SIM_INVALID;
  Sim &s = *SimOf(sim);
  if (!s.installed) return DISCROBOT_SIM_OK;
  // Put back what was in force; the built-in defaults come back as copies,
  // which serves the same.
  if (discrobot_set_spooler_port(&s.saved_spooler) != DISCROBOT_PORT_OK) return DISCROBOT_SIM_BUSY;
  // A refused spooler port has already returned with the simulator still installed, so uninstall
  // can be tried again.
  discrobot_set_registry_port(&s.saved_registry);
  discrobot_set_clock_port(&s.saved_clock);
  s.installed = false;
  // Given up last, so no other install can save ports that are still being restored.
  g_installed = nullptr;
  return DISCROBOT_SIM_OK;
}

// Hands out the port without installing: the library's own ports and g_installed stay as they are.
DISCROBOT_SIM_API int32_t discrobot_sim_spooler_port(discrobot_sim *sim, discrobot_spooler_port *out) {
  if (!sim || !out) return DISCROBOT_SIM_INVALID;
  *out = SpoolerPort(SimOf(sim));
  return DISCROBOT_SIM_OK;
}

DISCROBOT_SIM_API int32_t discrobot_sim_registry_port(discrobot_sim *sim, discrobot_registry_port *out) {
  if (!sim || !out) return DISCROBOT_SIM_INVALID;
  *out = RegistryPort(SimOf(sim));
  return DISCROBOT_SIM_OK;
}

DISCROBOT_SIM_API void DISCROBOT_CALL discrobot_sim_open_close_callback(const char *robotName,
                                                                       uint32_t zero1, uint32_t zero2,
                                                                       uint32_t fClose)
{
  Sim *s = g_installed.load();
  if (!s) return;
  try {
    std::lock_guard<std::mutex> lock(s->mutex);
    Now(*s);
    Queue *q = FindQueue(*s, robotName);
    // Traced before the checks, so an ignored call shows up too, such as an unknown robot or an
    // fClose of 2, printed as "?".
    Trace(*s, "callback(\"%s\", %u, %u, %s)", robotName ? robotName : "(null)", zero1, zero2,
          fClose == 1 ? "close" : fClose == 0 ? "open" : "?");
    if (!q || !q->robot || fClose > 1) return;
    SetRecorderTray(*s, *q, fClose == 0);
  } catch (...) {
  }
}

}  // extern "C"
