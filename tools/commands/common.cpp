/*
 * Helpers that query the spooler port, send a label job through it, and turn disc locations into
 * text or JSON. The spooler helpers fetch the port afresh on each call and close any handle they
 * open before returning. The disc helpers start from the session's map of disc to location.
 */
#include "commands/common.h"

#include <cstdio>
#include <map>
#include <vector>

#include "words/codes.h"
#include "discrobot/port.h"
#include "discrobot/robot.h"
#include "discrobot/sim.h"

namespace cli {

// Returns only on RES_SUCCESS; any other result leaves as a Refused exception carrying the call's
// name and the code.
uint32_t Check(const std::string &call, uint32_t result) {
  if (result != RES_SUCCESS) throw Refused(call, result);
  return result;
}

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

// An empty string covers every failure: no port, a queue that won't open, a record too short or no
// driver name.
std::string DriverName(const std::string &queue) {
  discrobot_spooler_port sp{};
  if (discrobot_get_spooler_port(&sp) != DISCROBOT_PORT_OK) return "";
  discrobot_printer_handle h = nullptr;
  if (!sp.open_printer(sp.user, queue.c_str(), &h, nullptr)) return "";
  uint32_t needed = 0;
  // Asked with no buffer first, just to learn the size in needed; its return value is therefore
  // ignored.
  sp.get_printer(sp.user, h, 2, nullptr, 0, &needed);
  std::string driver;
  if (needed >= sizeof(discrobot_printer_info_2)) {
    // Rounds up to whole 8-byte words: 100 bytes needed give 13 words, 104 bytes.
    std::vector<uint64_t> buffer((needed + 7) / 8);  // aligned for the record
    auto *bytes = reinterpret_cast<uint8_t *>(buffer.data());
    if (sp.get_printer(sp.user, h, 2, bytes, needed, &needed)) {
      const auto *info = reinterpret_cast<const discrobot_printer_info_2 *>(bytes);
      if (info->pDriverName) driver = info->pDriverName;
    }
  }
  sp.close_printer(sp.user, h);
  return driver;
}

// Opening the queue is the whole test, so a missing spooler port also reads as false.
bool PrinterExists(const std::string &queue) {
  discrobot_spooler_port sp{};
  if (discrobot_get_spooler_port(&sp) != DISCROBOT_PORT_OK) return false;
  discrobot_printer_handle h = nullptr;
  if (!sp.open_printer(sp.user, queue.c_str(), &h, nullptr)) return false;
  sp.close_printer(sp.user, h);
  return true;
}

std::string Ranges(const std::vector<uint32_t> &numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size();) {
    // j runs to the end of a consecutive run: 3, 4, 5, 9 gives "3-5, 9". A repeated number starts
    // a new run.
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(numbers[i]);
    if (j > i) text += "-" + std::to_string(numbers[j]);
    i = j + 1;
  }
  return text;
}

nlohmann::json DiscPlacesJson(Session &s, const std::string &robot) {
  // Made an array explicitly, so a robot with no discs gives [] and not null.
  nlohmann::json places = nlohmann::json::array();
  for (const auto &[disc, location] : s.Discs(robot))
    places.push_back({{"disc", disc}, {"place", SimLocationWord(location)}});
  return places;
}

void ShowDiscPlaces(Session &s, Output &out, const std::string &robot) {
  const DiscMap discs = s.Discs(robot);
  if (discs.empty()) return;
  // Regrouped by location, so the lines come out in order of location number.
  std::map<uint32_t, std::vector<uint32_t>> by_place;
  for (const auto &[disc, location] : discs) by_place[location].push_back(disc);
  out.Line("where every disc is:");
  for (const auto &[location, list] : by_place) {
    char head[64];
    std::snprintf(head, sizeof head, "  %-12s %2zu: ", SimLocationWord(location).c_str(), list.size());
    out.Line(head + Ranges(list));
  }
  const bool whole = discrobot_sim_check_discs(s.sim(), robot.c_str()) == DISCROBOT_SIM_OK;
  out.Line(whole ? "  every disc accounted for" : "  SOME DISCS ARE UNACCOUNTED FOR");
}

// A label print as the host's own print path sends it: a job of a printing
// data type on the robot's queue, through the spooler in force.
bool PrintLabel(const std::string &robot) {
  // The two end calls stand left of &&, so they run even after an earlier step failed. True needs
  // every call to succeed and all 4096 bytes to be written.
  discrobot_spooler_port sp{};
  if (discrobot_get_spooler_port(&sp) != DISCROBOT_PORT_OK) return false;
  discrobot_printer_handle h = nullptr;
  if (!sp.open_printer(sp.user, robot.c_str(), &h, nullptr)) return false;
  discrobot_doc_info_1 doc{"Disc label", nullptr, "NT EMF 1.008"};
  const std::vector<uint8_t> page(4096, 0x5A);
  uint32_t written = 0;
  bool ok = sp.start_doc_printer(sp.user, h, 1, &doc) != 0;
  ok = ok && sp.start_page_printer(sp.user, h) != 0;
  ok = ok && sp.write_printer(sp.user, h, page.data(), static_cast<uint32_t>(page.size()), &written) != 0;
  ok = sp.end_page_printer(sp.user, h) != 0 && ok;
  ok = sp.end_doc_printer(sp.user, h) != 0 && ok;
  sp.close_printer(sp.user, h);
  return ok && written == page.size();
}


}  // namespace cli
