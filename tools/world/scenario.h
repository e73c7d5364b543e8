// A scenario of the simulated robots: the JSON file a user names (or the
// built-in one), checked for the command line's own keys, which the
// simulator never sees: a robot's "kiosk" and "operator_moves", and the
// sections that commands own ("publish"), each checked by its command.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cli {

// A key of a scenario that a command owns: the command checks its value
// and reads it; the simulator gets the scenario without it.
struct ScenarioSection {
  const char *name;
  // Throws a Failure (kExitSetup) naming the scenario when the value is
  // not what the command reads.
  void (*check)(const nlohmann::json &value, const std::string &scenario);
};

// Discs the operator puts in place before the first run, in the
// scenario's words ("right", "recorder"): they are read when applied.
struct OperatorMove {
  std::string queue;
  std::string from, to;
  uint32_t count = 1;
};

struct Scenario {
  std::string name;       // "the built-in scenario", or the file's name
  std::string id;         // names its text, for a saved state grown from it
  std::string simulated;  // what the simulator loads: without the command line's keys
  std::map<std::string, nlohmann::json> sections;  // the commands' sections it holds
  std::vector<OperatorMove> operator_moves;
  std::vector<std::string> kiosk_robots;  // queues the library is to set in kiosk mode
};

// Reads and checks the scenario file (empty: the built-in scenario).
// Throws a Failure (kExitSetup) saying what is wrong.
Scenario LoadScenario(const std::string &file, std::span<const ScenarioSection> sections);

// A scenario's place word as the simulator's location; a Failure naming the
// scenario for a word it does not know.
uint32_t ScenarioPlace(const std::string &word, const std::string &scenario);

// Where a disc or a simulated robot's arm is (DISCROBOT_SIM_LOC_*), in
// words: "right bin", "recorder", "home".
std::string SimLocationWord(uint32_t location);

// A whole number that fits 32 bits, as the scenario's counts must be.
bool IsCount(const nlohmann::json &value);

// An object of the command line's own holds its keys only: a misspelt one
// would leave its setting at the default unseen. where names the object in
// the Failure, scenario the scenario.
void OnlyKeys(const nlohmann::json &object, const std::vector<std::string> &known, const std::string &where,
              const std::string &scenario);

}  // namespace cli
