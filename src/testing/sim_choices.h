// The simulated robot's open choices, for tests that hold the engine to
// its behaviour under each of them: every option with its values (default
// first, named as in a scenario), the settings a test runs under (each
// value of each option alone from the defaults, then a few seeded random
// combinations), and a table of settings recorded as known limits.
//
// DISCROBOT_SIM_CHOICES selects how much of it a test runs: unset, a share
// that keeps CI within its time; "all", every setting in full; or one
// setting in full, "key=value[,key=value...]".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "discrobot/sim.h"

namespace discrobot::testing {

struct SimChoice {
  const char *key;
  std::vector<const char *> values;  // the default first
};
const std::vector<SimChoice> &SimChoices();

// A robot's choices away from the defaults: key and value, in the order of
// SimChoices. Empty: the default robot.
using ChoiceSetting = std::vector<std::pair<std::string, std::string>>;
std::string SettingText(const ChoiceSetting &setting);  // "key=value, ..." or "defaults"

// Sets one choice in a robot's configuration; false for an unknown key or
// value.
bool ApplyChoice(const std::string &key, const std::string &value, discrobot_sim_robot_config &config);
bool ApplyChoices(const ChoiceSetting &setting, discrobot_sim_robot_config &config);

// Every non-default value of every option, one at a time, then `combinations`
// seeded random settings of every option at once.
std::vector<ChoiceSetting> ChoiceSettings(uint32_t combinations = 4);

// What DISCROBOT_SIM_CHOICES asks for.
struct ChoiceRun {
  enum Mode { kShare, kAll, kOne } mode = kShare;
  ChoiceSetting one;  // kOne
  bool valid = true;  // false: the variable names an unknown key or value
  std::string error;
};
ChoiceRun ChoiceRunFromEnvironment();

// A setting a test may fail under without failing: the behaviour is
// recorded as a known limit of the engine. `choice` is "key=value" (it
// applies to every setting that has it); `where` a flow, fault or seed
// condition the test names, or "*".
struct KnownLimit {
  const char *choice;
  const char *where;
  const char *reason;
};
// The first limit of the table that covers the setting at one of `places`.
const KnownLimit *FindKnownLimit(const std::vector<KnownLimit> &table, const ChoiceSetting &setting,
                                 const std::vector<std::string> &places);

}  // namespace discrobot::testing
