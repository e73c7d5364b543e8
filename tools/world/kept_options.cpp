#include "world/kept_options.h"

#include "platform/platform.h"

namespace cli {

std::optional<bool> KeptOptions::Kiosk(const std::string &robot) const {
  const auto it = kiosk.find(platform::Utf8(robot));
  if (it == kiosk.end()) return std::nullopt;
  return it->second;
}

void KeptOptions::SetKiosk(const std::string &robot, bool on) { kiosk[platform::Utf8(robot)] = on; }

nlohmann::ordered_json KeptOptions::ToJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto &[robot, on] : kiosk) json[robot] = {{"kiosk", on}};
  return json;
}

std::optional<KeptOptions> KeptOptions::FromJson(const nlohmann::ordered_json &json, std::string *why) {
  if (!json.is_object()) {
    *why = "its robot options are not an object";
    return std::nullopt;
  }
  KeptOptions options;
  for (const auto &[robot, set] : json.items()) {
    // Options a later version keeps beside kiosk mode are left to it.
    if (!set.is_object() || (set.contains("kiosk") && !set.at("kiosk").is_boolean())) {
      *why = "the robot options of \"" + robot + "\" are not {\"kiosk\": true or false}";
      return std::nullopt;
    }
    if (set.contains("kiosk")) options.kiosk[robot] = set.at("kiosk").get<bool>();
  }
  return options;
}

}  // namespace cli
