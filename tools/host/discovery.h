// What discovery leaves out. The library takes a queue for a robot's by
// its driver and asks it for its status; one that gives no valid status is
// left out of the robots found without a word. The host sees which queues
// the library asked, and how often, through the spooler port in force,
// which it wraps for the session: a queue asked and not found is one that
// did not answer as a robot. Nothing of the library's own choosing is
// copied here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/records.h"

namespace cli {

class DiscoveryWatch {
 public:
  // Wraps the spooler port in force: after the world has installed its
  // own, before Robot_Initialize (the ports cannot change while the
  // library runs). One at a time.
  DiscoveryWatch();
  // Puts the wrapped port back: after Robot_Destroy, before the world's
  // own port goes.
  ~DiscoveryWatch();
  DiscoveryWatch(const DiscoveryWatch &) = delete;
  DiscoveryWatch &operator=(const DiscoveryWatch &) = delete;

  // Notes the queues the library asks for a status from now on.
  void Begin();
  // Stops noting. found: the robots Robot_EnumRobots gave; overflow: it
  // answered RES_ARRAY_OVERFLOW. The queues asked and not found.
  std::vector<record::SilentQueue> End(const std::vector<std::string> &found, bool overflow);
};

}  // namespace cli
