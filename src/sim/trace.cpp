// The simulator's time and its trace: virtual milliseconds since it was
// made, read from the clock port's tick, and one stamped line per call and
// per robot event.
#include <cstdarg>
#include <cstdio>

#include "sim/sim_internal.h"

namespace discrobot::sim {

Ms Now(Sim &s) {
  const uint32_t tick = s.clock.tick_ms(s.clock.user);
  s.now += static_cast<uint32_t>(tick - s.last_tick);
  s.last_tick = tick;
  return s.now;
}

void Trace(Sim &s, const char *format, ...) {
  // A trace nobody reads costs nothing to make.
  if (s.trace_limit == 0) return;
  char text[512];
  const Ms at = s.trace_at != ~Ms{0} ? s.trace_at : s.now;
  int n = std::snprintf(text, sizeof text, "[%10llu ms] ", static_cast<unsigned long long>(at));
  va_list args;
  va_start(args, format);
  std::vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, args);
  va_end(args);
  while (s.trace.size() >= s.trace_limit) s.trace.pop_front();
  s.trace.emplace_back(text);
}

}  // namespace discrobot::sim
