// What the host asks of the print spooler itself, beside the library: a
// queue's driver, whether a queue is there, and a label print as the host's
// own print path would send it.
#pragma once

#include <string>

namespace cli {

std::string DriverName(const std::string &queue);  // the queue's driver (model) name
bool PrinterExists(const std::string &queue);
// Sends a label print to the robot's printer, through the spooler in force.
bool PrintLabel(const std::string &robot);

}  // namespace cli
