// The robot options an operator set (kiosk mode), kept from one command to
// the next. The library sets every robot's options afresh at each
// discovery, which each command makes: the command line keeps what the
// operator set and sets it again once it has found the robots. The
// simulated robots keep them in their state file; real robots in a file of
// their own beside it (RealWorld).
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace cli {

struct KeptOptions {
  // By queue name in UTF-8 (platform::Utf8), as JSON holds names: on or
  // off, as last set.
  std::map<std::string, bool> kiosk;

  // A robot's kiosk mode as last set, by its queue name in the host's text.
  std::optional<bool> Kiosk(const std::string &robot) const;
  void SetKiosk(const std::string &robot, bool on);

  // {"QUEUE": {"kiosk": true}, ...}
  nlohmann::ordered_json ToJson() const;
  // From what ToJson made; nullopt, with *why, when it is not that.
  static std::optional<KeptOptions> FromJson(const nlohmann::ordered_json &json, std::string *why);
};

}  // namespace cli
