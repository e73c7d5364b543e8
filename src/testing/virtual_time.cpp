/*
 * Creates a virtual clock, installs it as the library's clock port and attaches the calling
 * thread, aborting if either of the first two fails; destruction undoes the steps in reverse
 * order.
 */
#include "testing/virtual_time.h"

#include <cstdio>
#include <cstdlib>

namespace discrobot::testing {

VirtualTime::VirtualTime(uint32_t start_tick, const discrobot_local_time *start_time)
    : clock_(discrobot_vclock_create(start_tick, start_time)) {
  if (clock_ == nullptr) std::abort();
  discrobot_clock_port port;
  discrobot_vclock_port(clock_, &port);
  if (discrobot_set_clock_port(&port) != DISCROBOT_PORT_OK) {
    std::fprintf(stderr, "VirtualTime: the library is initialised; clock not installed\n");
    std::abort();
  }
  discrobot_vclock_attach(clock_);
}

VirtualTime::~VirtualTime() {
  discrobot_vclock_detach(clock_);
  // The port is replaced before the clock behind it is destroyed.
  discrobot_set_clock_port(nullptr);
  discrobot_vclock_destroy(clock_);
}

}  // namespace discrobot::testing
