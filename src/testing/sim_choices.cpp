/*
 * One table of options and their values drives the rest: it checks a key and value before they are
 * written into a robot's configuration, and it is walked to build the settings a test runs under.
 * Text from the environment is split into pairs and tried on a scratch configuration, so a
 * misspelt choice is reported before a test uses it. A value's position in the table carries
 * meaning, with position 0 standing for the default.
 */
#include "testing/sim_choices.h"

#include <cstdlib>
#include <cstring>
#include <random>

namespace discrobot::testing {
namespace {

// UINT32_MAX stands for "not listed", so callers must test for it before using the result as an
// index.
uint32_t Index(const std::vector<const char *> &values, const std::string &value) {
  for (uint32_t i = 0; i < values.size(); ++i)
    if (value == values[i]) return i;
  return UINT32_MAX;
}

}  // namespace

const std::vector<SimChoice> &SimChoices() {
  // The delays: within the worker's first look at the robot, and after it.
  static const std::vector<SimChoice> choices = {
      {"reset_last_command", {"reset", "kept", "zero"}},
      {"reset_arm", {"stay", "home"}},
      {"printer_reset_arm", {"home", "stay"}},
      {"clear_error_recorded", {"true", "false"}},
      {"recorder_closed_letter", {"X", "I"}},
      {"printer_tray_after_load", {"in", "out"}},
      {"busy_frames", {"queue", "drop"}},
      {"delivery_delay_ms", {"0", "300", "2500"}},
      {"two_frame_recorded", {"true", "false"}},
      {"motion_refused_in_error", {"true", "false"}},
  };
  return choices;
}

std::string SettingText(const ChoiceSetting &setting) {
  if (setting.empty()) return "defaults";
  std::string text;
  for (const auto &[key, value] : setting) text += (text.empty() ? "" : ", ") + key + "=" + value;
  return text;
}

// The table is searched first, so an unlisted key fails before anything in c is touched.
bool ApplyChoice(const std::string &key, const std::string &value, discrobot_sim_robot_config &c) {
  const SimChoice *choice = nullptr;
  for (const SimChoice &ch : SimChoices())
    if (key == ch.key) choice = &ch;
  if (!choice) return false;
  // The delay takes a decimal number beyond the three listed: "750" is accepted, while "750ms"
  // fails because parsing stops at the "m". The empty text needs its own test, as there the end
  // pointer also rests on a terminator.
  if (key == "delivery_delay_ms") {
    char *end = nullptr;
    const unsigned long ms = std::strtoul(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || ms > UINT32_MAX) return false;
    c.delivery_delay_ms = static_cast<uint32_t>(ms);
    return true;
  }
  // From here on i is the position in the table's value list, so reordering a list there changes
  // what the branches below set.
  const uint32_t i = Index(choice->values, value);
  if (i == UINT32_MAX) return false;
  if (key == "reset_last_command") {
    const uint32_t v[] = {DISCROBOT_SIM_RESET_LAST_RESET, DISCROBOT_SIM_RESET_LAST_KEPT, DISCROBOT_SIM_RESET_LAST_ZERO};
    c.reset_last_command = v[i];
  } else if (key == "reset_arm") {
    c.reset_arm = i == 0 ? DISCROBOT_SIM_ARM_STAY : DISCROBOT_SIM_ARM_HOME;
  } else if (key == "printer_reset_arm") {
    c.printer_reset_arm = i == 0 ? DISCROBOT_SIM_ARM_HOME : DISCROBOT_SIM_ARM_STAY;
  } else if (key == "clear_error_recorded") {
    c.clear_error_recorded = i == 0 ? 1 : 0;
  } else if (key == "recorder_closed_letter") {
    c.recorder_closed_letter = value[0];
  } else if (key == "printer_tray_after_load") {
    c.printer_tray_after_load = i == 0 ? DISCROBOT_SIM_TRAY_IN : DISCROBOT_SIM_TRAY_OUT;
  } else if (key == "busy_frames") {
    c.busy_frames = i == 0 ? DISCROBOT_SIM_BUSY_QUEUE : DISCROBOT_SIM_BUSY_DROP;
  } else if (key == "two_frame_recorded") {
    c.two_frame_recorded = i == 0 ? 1 : 0;
  } else if (key == "motion_refused_in_error") {
    c.motion_refused_in_error = i == 0 ? 1 : 0;
  }
  // A key added to the table also needs a branch above; without one it would reach this line and
  // report success with nothing set.
  return true;
}

// Stops at the first pair that fails; the pairs before it stay applied.
bool ApplyChoices(const ChoiceSetting &setting, discrobot_sim_robot_config &config) {
  for (const auto &[key, value] : setting)
    if (!ApplyChoice(key, value, config)) return false;
  return true;
}

// The table's non-default values give 12 single settings, so the default argument of 4 yields 16
// in all. The untouched default robot is not among them.
std::vector<ChoiceSetting> ChoiceSettings(uint32_t combinations) {
  std::vector<ChoiceSetting> settings;
  for (const SimChoice &choice : SimChoices())
    for (size_t v = 1; v < choice.values.size(); ++v) settings.push_back({{choice.key, choice.values[v]}});
  // The fixed seed and a plain remainder, rather than a library distribution, give the same
  // combinations on each run.
  std::mt19937_64 rng(17);
  while (combinations > 0) {
    ChoiceSetting setting;
    for (const SimChoice &choice : SimChoices()) {
      const size_t v = rng() % choice.values.size();
      if (v != 0) setting.emplace_back(choice.key, choice.values[v]);
    }
    // The count is not lowered here, so a rejected draw is replaced by another.
    if (setting.size() < 2) continue;  // one option alone is run already
    settings.push_back(setting);
    --combinations;
  }
  return settings;
}

ChoiceRun ChoiceRunFromEnvironment() {
  ChoiceRun run;
  const char *text = std::getenv("DISCROBOT_SIM_CHOICES");
  if (!text || !*text) return run;
  if (std::strcmp(text, "all") == 0) {
    run.mode = ChoiceRun::kAll;
    return run;
  }
  run.mode = ChoiceRun::kOne;
  std::string rest = text;
  // A throwaway configuration: applying each item to it is how the item is validated.
  discrobot_sim_robot_config probe{};
  discrobot_sim_robot_config_default(DISCROBOT_SIM_MODEL_QUILLON_PRO, &probe);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    // "a=b,c=d" leaves "c=d" for the next round. A trailing comma leaves nothing and is accepted,
    // but a doubled one gives an empty item, which is refused.
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
    if (eq == std::string::npos || !ApplyChoice(key, value, probe)) {
      // The mode stays kOne and the earlier items stay in the list, so callers must look at valid
      // first.
      run.valid = false;
      run.error = "DISCROBOT_SIM_CHOICES: \"" + item + "\" is no key=value of the simulator's choices";
      return run;
    }
    run.one.emplace_back(key, value);
  }
  return run;
}

// Table order decides when several limits fit. A "*" limit matches even if places is empty.
const KnownLimit *FindKnownLimit(const std::vector<KnownLimit> &table, const ChoiceSetting &setting,
                                 const std::vector<std::string> &places) {
  for (const KnownLimit &limit : table) {
    bool has = false;
    for (const auto &[key, value] : setting) has = has || key + "=" + value == limit.choice;
    if (!has) continue;
    if (std::strcmp(limit.where, "*") == 0) return &limit;
    for (const std::string &place : places)
      if (place == limit.where) return &limit;
  }
  return nullptr;
}

}  // namespace discrobot::testing
