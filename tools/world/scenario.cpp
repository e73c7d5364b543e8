/*
 * Splits a scenario's text in two: what the simulator loads, and what the command line keeps for
 * itself. LoadScenario reads and parses the text, has each owned section checked, takes the
 * robots' own keys out of a copy and dumps that copy for the simulator. Whatever it refuses ends
 * in a Failure, so a caller gets a whole Scenario or none. The words of operator moves are stored
 * unread: ScenarioPlace turns them into locations later, so an unknown place passes loading and
 * fails when the moves are applied.
 */
#include "world/scenario.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "discrobot/sim.h"
#include "platform/platform.h"
#include "words/codes.h"
#include "world/builtin.h"
#include "world/user_json.h"

namespace cli {
namespace {

// The scenario's text, or why it cannot be had: only a regular file
// (platform.h), and one no larger than a scenario may be.
std::string ReadFile(const std::string &path) {
  const std::string cannot = "cannot read the scenario file " + path + ": ";
  const platform::FileText file = platform::ReadRegularFile(path, kScenarioMostBytes);
  if (!file.found) throw Failure(kExitSetup, cannot + std::strerror(ENOENT));
  if (file.why) throw Failure(kExitSetup, cannot + *file.why);
  if (file.too_large)
    throw Failure(kExitSetup, cannot + "it holds more than " + MiB(kScenarioMostBytes) + ", the most a scenario may");
  if (file.text.empty()) throw Failure(kExitSetup, "the scenario file " + path + " is empty");
  // Measured on the raw text, before a tree is built from it: later steps such as dump() recurse
  // once per level.
  if (NestsDeeperThan(file.text, kJsonMostDepth))
    throw Failure(kExitSetup, "scenario " + path + " nests deeper than " + std::to_string(kJsonMostDepth) +
                                  " levels, the most a scenario may");
  return file.text;
}

// Which scenario a saved state grew from: its text, by an FNV-1a hash.
std::string ScenarioId(const std::string &text) {
  // The multiplication wraps modulo 2^64, as the hash intends. One changed space gives another id,
  // and ResumeState then starts the robots afresh.
  uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    // Where char is signed, a byte above 0x7f would be sign-extended and flip the upper bits too,
    // so the same text would get another id on another platform.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  // 16 hex digits, zero-padded, and the terminating null.
  char id[17];
  std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(hash));
  return id;
}

// parse_error derives from the library's general exception, so its handler has to stand first.
nlohmann::json Parse(const std::string &text, const std::string &name) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error &e) {
    std::string why = e.what();
    const size_t at = why.find("parse error at ");
    if (at != std::string::npos) why = why.substr(at + 15);
    throw Failure(kExitSetup, "scenario " + name + " is not valid JSON: " + why);
  } catch (const nlohmann::json::exception &e) {
    // Valid JSON the parser cannot hold, such as a number beyond a double
    // (1e400): "[json.exception.out_of_range.406] number overflow parsing '1e400'".
    std::string why = e.what();
    const size_t at = why.find("] ");
    if (at != std::string::npos) why = why.substr(at + 2);
    throw Failure(kExitSetup, "scenario " + name + ": " + why);
  }
}

// A robot's own keys of the command line: checked, taken out of what the
// simulator gets, and kept in the scenario.
void TakeRobotKeys(const nlohmann::json &robot, nlohmann::json &simulated, size_t i, Scenario &scenario) {
  // robot belongs to the untouched document and simulated to the copy, so a key can be erased here
  // and still be read below. Erasing an absent key does nothing.
  const std::string &name = scenario.name;
  simulated.erase("kiosk");
  simulated.erase("operator_moves");
  const std::string at = "scenario " + name + ": robots[" + std::to_string(i) + "]";
  if (robot.contains("kiosk") && !robot.at("kiosk").is_boolean())
    throw Failure(kExitSetup, at + ": \"kiosk\" must be true or false");
  // A missing queue, or one that is not text, becomes the empty string without a Failure here.
  // Operator moves still carry it; kiosk mode is noted only for a queue given as text.
  const std::string queue =
      robot.contains("queue") && robot.at("queue").is_string() ? robot.at("queue").get<std::string>() : "";
  if (robot.value("kiosk", false) && robot.contains("queue") && robot.at("queue").is_string())
    scenario.kiosk_robots.push_back(queue);
  if (!robot.contains("operator_moves")) return;
  const auto &moves = robot.at("operator_moves");
  if (!moves.is_array()) throw Failure(kExitSetup, at + ": \"operator_moves\" must be a list");
  for (size_t m = 0; m < moves.size(); ++m) {
    const auto &move = moves.at(m);
    const std::string where = "robots[" + std::to_string(i) + "].operator_moves[" + std::to_string(m) + "]";
    // Before the shape check, so that a misspelt "count" is named as an unknown key and not passed
    // over as an absent one.
    if (move.is_object()) OnlyKeys(move, {"from", "to", "count"}, where, name);
    // is_object comes first: the lookups after it rely on it, and each at() on its contains().
    if (!move.is_object() || !move.contains("from") || !move.at("from").is_string() || !move.contains("to") ||
        !move.at("to").is_string() || (move.contains("count") && !IsCount(move.at("count"))))
      throw Failure(kExitSetup, "scenario " + name + ": " + where +
                                    ": an operator move is {\"from\": place, \"to\": place, \"count\": n}");
    // IsCount has bounded the count, so the narrowing to 32 bits loses nothing. A count of 0
    // passes.
    scenario.operator_moves.push_back({queue, move.at("from").get<std::string>(), move.at("to").get<std::string>(),
                                       move.contains("count") ? move.at("count").get<uint32_t>() : 1});
  }
}

}  // namespace

// The parser holds 3 as unsigned, but 3.0 as a float and -3 as signed, so both are refused;
// 4294967295 passes and 4294967296 does not. The type test also keeps get() from throwing on text.
bool IsCount(const nlohmann::json &value) {
  return value.is_number_unsigned() && value.get<uint64_t>() <= UINT32_MAX;
}

// Stops at the first unknown key. With nothing close to offer, the message for a move ends "(its
// keys: from, to, count)".
void OnlyKeys(const nlohmann::json &object, const std::vector<std::string> &known, const std::string &where,
              const std::string &scenario) {
  for (const auto &item : object.items()) {
    if (std::find(known.begin(), known.end(), item.key()) != known.end()) continue;
    std::string list;
    for (const std::string &key : known) list += (list.empty() ? "" : ", ") + key;
    // The closest keys, as the simulator's own keys and the command line's
    // words are offered (words/codes.h).
    std::vector<std::string> closest = Closest(item.key(), known);
    for (std::string &key : closest) key = "'" + key + "'";
    const std::string guess = closest.empty() ? "" : "did you mean " + Listed(closest) + "? ";
    throw Failure(kExitSetup, "scenario " + scenario + ": " + where + ": unknown key '" + item.key() + "' (" + guess +
                                  "its keys: " + list + ")");
  }
}

// Words match exactly, case included. They are not those of SimLocationWord: "left" is read here
// but "left bin" is written there, and "home" and "arm" are refused.
uint32_t ScenarioPlace(const std::string &word, const std::string &scenario) {
  static const std::pair<const char *, uint32_t> kWords[] = {
      {"left", DISCROBOT_SIM_LOC_LEFT_BIN},   {"right", DISCROBOT_SIM_LOC_RIGHT_BIN},
      {"reject", DISCROBOT_SIM_LOC_REJECT},   {"printer", DISCROBOT_SIM_LOC_PRINTER},
      {"recorder", DISCROBOT_SIM_LOC_RECORDER}, {"floor", DISCROBOT_SIM_LOC_FLOOR},
      {"outside", DISCROBOT_SIM_LOC_OUTSIDE}};
  for (const auto &[name, location] : kWords)
    if (word == name) return location;
  throw Failure(kExitSetup, "scenario " + scenario + ": unknown place \"" + word + "\" in \"operator_moves\"");
}

std::string SimLocationWord(uint32_t location) {
  switch (location) {
    case DISCROBOT_SIM_LOC_NONE: return "home";
    case DISCROBOT_SIM_LOC_RECORDER: return "recorder";
    case DISCROBOT_SIM_LOC_PRINTER: return "printer";
    case DISCROBOT_SIM_LOC_LEFT_BIN: return "left bin";
    case DISCROBOT_SIM_LOC_RIGHT_BIN: return "right bin";
    case DISCROBOT_SIM_LOC_REJECT: return "reject";
    case DISCROBOT_SIM_LOC_ARM: return "arm";
    case DISCROBOT_SIM_LOC_FLOOR: return "robot floor";
    case DISCROBOT_SIM_LOC_OUTSIDE: return "outside";
    // A location without a word still shows its number.
    default: return "location " + std::to_string(location);
  }
}

Scenario LoadScenario(const std::string &file, std::span<const ScenarioSection> sections) {
  Scenario scenario;
  std::string text = kBuiltinScenario;
  scenario.name = "the built-in scenario";
  if (!file.empty()) {
    text = ReadFile(file);
    scenario.name = file;
  }
  const nlohmann::json doc = Parse(text, scenario.name);
  if (!doc.is_object()) throw Failure(kExitSetup, "scenario " + scenario.name + " is not a JSON object");
  // Searches the whole document, so the commands' sections and the simulator's own keys are
  // covered as well.
  if (const std::optional<std::string> at = MinusZeroAt(doc))
    throw Failure(kExitSetup, "scenario " + scenario.name + ": \"" + *at +
                                  "\" is written -0; a count is digits alone");
  nlohmann::json simulated = doc;
  for (const ScenarioSection &section : sections) {
    if (!doc.contains(section.name)) continue;
    // Checked before it is stored, so sections holds only values their command accepted. A section
    // the scenario lacks is not checked at all.
    section.check(doc.at(section.name), scenario.name);
    scenario.sections[section.name] = doc.at(section.name);
    simulated.erase(section.name);
  }
  // No robot is removed from the copy, only keys within one, so index i names the same robot in
  // both. Robots that are no list, or entries that are no objects, go to the simulator unchanged.
  if (doc.contains("robots") && doc.at("robots").is_array())
    for (size_t i = 0; i < doc.at("robots").size(); ++i)
      if (doc.at("robots").at(i).is_object())
        TakeRobotKeys(doc.at("robots").at(i), simulated.at("robots").at(i), i, scenario);
  scenario.simulated = simulated.dump();
  // Hashed from the full text, not from what the simulator gets: a change to a "kiosk" key alone
  // also makes it another scenario.
  scenario.id = ScenarioId(text);
  return scenario;
}

}  // namespace cli
