// The commands of the command line, each on a session already set up.
// Each returns the process's exit status or throws a Failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job.h"
#include "output.h"
#include "session.h"

namespace cli {

int RunList(Session &s, Output &out);

struct StatusArgs {
  std::string robot;
  bool watch = false;
  double for_seconds = 0;  // with --watch: stop after this much robot time (0: until Ctrl-C)
};
int RunStatus(Session &s, Output &out, const StatusArgs &args);
int RunInfo(Session &s, Output &out, const std::string &robot);

struct OptionsArgs {
  std::string robot;
  std::string kiosk;  // "on", "off" or empty
};
int RunOptions(Session &s, Output &out, const OptionsArgs &args);

struct MoveArgs {
  std::string command;  // "load-drive", "unload-drive", ..., "move"
  std::string robot;
  std::string from = "default";
  std::string to = "default";
  bool clear_first = false;
  bool no_wait = false;
  JobPolicy policy;
};
int RunMove(Session &s, Output &out, const MoveArgs &args);

struct ActionArgs {
  std::string command;  // "clear-error", "reset", "cancel", "tray", "check-discs", "wait-printing", "print"
  std::string robot;
  bool reset = false;   // clear-error --reset
  bool no_wait = false; // print --no-wait
};
int RunAction(Session &s, Output &out, const ActionArgs &args);

struct PrinterSettingsArgs {
  std::string action;  // "get", "set", "restore"
  std::string printer;
  std::optional<uint32_t> resolution, inner_diameter, outer_margin;
};
int RunPrinterSettings(Session &s, Output &out, const PrinterSettingsArgs &args);

struct PublishArgs {
  std::string robot;
  std::optional<uint32_t> discs;
  std::optional<uint32_t> record_ms;
  std::string record_cmd;
  std::optional<std::vector<uint32_t>> failed_recordings;
  std::string output = "";  // left, right, reject, default; empty: as the scenario or default
  bool kiosk = false;
  int retries = 2;
};
int RunPublish(Session &s, Output &out, const PublishArgs &args);

// Helpers the commands share.
std::string DriverName(const std::string &queue);  // the queue's driver (model) name
bool PrinterExists(const std::string &queue);
// Sends a label print to the robot's printer as the host's print path would.
bool PrintLabel(const std::string &robot);
std::string TrayWord(uint32_t letter);       // printer tray letter in words
std::string RecorderWord(uint32_t letter);   // recorder tray letter in words
// Lines telling where each disc of a simulated robot is, grouped by place.
void ShowDiscPlaces(Session &s, Output &out, const std::string &robot);
nlohmann::json DiscPlacesJson(Session &s, const std::string &robot);
// Where the background job of a robot (--no-wait) keeps its process id.
std::string JobPidFile(const std::string &robot);

}  // namespace cli
