// What several commands share: the spooler's view of a queue, the label
// print, where the discs of a simulated robot are, and a checked call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "term/output.h"
#include "host/session.h"

namespace cli {

std::string DriverName(const std::string &queue);  // the queue's driver (model) name
bool PrinterExists(const std::string &queue);
// Sends a label print to the robot's printer as the host's print path would.
bool PrintLabel(const std::string &robot);
// Runs of numbers (in order) as ranges: "1-7, 9, 11-12".
std::string Ranges(const std::vector<uint32_t> &numbers);
// Lines telling where each disc of a simulated robot is, grouped by place.
void ShowDiscPlaces(Session &s, Output &out, const std::string &robot);
nlohmann::json DiscPlacesJson(Session &s, const std::string &robot);
// A library call's result: a Refused failure unless it succeeded.
uint32_t Check(const std::string &call, uint32_t result);
std::string Quoted(const std::string &text);

}  // namespace cli
