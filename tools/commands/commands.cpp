/*
 * Keeps one fixed array of pointers to the command entries and serves both queries from it: the
 * whole list as a read-only view, and the scenario sections that entries own.
 */
#include "commands/commands.h"

#include <array>

namespace cli {
namespace {

constexpr std::array kTable{
    &kListCommand,         &kStatusCommand,      &kInfoCommand,         &kOptionsCommand,
    &kLoadDriveCommand,    &kUnloadDriveCommand, &kLoadPrinterCommand,  &kUnloadPrinterCommand,
    &kLoadPrinterFromDriveCommand,               &kMoveCommand,         &kClearErrorCommand,
    &kResetCommand,        &kCancelCommand,      &kTrayCommand,         &kWaitPrintingCommand,
    &kPrintCommand,        &kCheckDiscsCommand,  &kPrinterSettingsCommand,
    &kPublishCommand,      &kJobsCommand,        &kReplayCommand,       &kHelpCommand};

}  // namespace

std::span<const Command *const> Commands() { return kTable; }

// Entries with a null section are skipped; the others are copied in table order.
std::vector<ScenarioSection> ScenarioSections() {
  std::vector<ScenarioSection> sections;
  for (const Command *command : kTable)
    if (command->section) sections.push_back(*command->section);
  return sections;
}

}  // namespace cli
