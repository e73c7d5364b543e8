// The world of real robots (world.h): the robot options an operator set,
// kept in a file of their own.
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"
#include "words/codes.h"
#include "world/user_json.h"
#include "world/world.h"

namespace cli {
namespace {

constexpr const char *kOptionsWhat = "robot options";
constexpr int kOptionsVersion = 1;
constexpr uint64_t kOptionsMostBytes = uint64_t{1} << 20;
// Two commands that set an option at once take the file's lock in turn; the
// other one's write takes a moment.
constexpr int kLockTries = 200;
constexpr auto kLockPause = std::chrono::milliseconds(10);

Failure Unusable(const std::string &path, const std::string &why) {
  return Failure(kExitSetup, "the robot options kept in " + path + " cannot be used: " + why +
                                 "; remove the file to keep none");
}

// The options kept in the file; none when there is no file yet.
KeptOptions ReadOptions(const std::string &path) {
  const platform::FileText file = platform::ReadRegularFile(path, kOptionsMostBytes);
  if (!file.found) return {};
  if (file.why) throw Unusable(path, *file.why);
  if (file.too_large) throw Unusable(path, "it holds more than " + MiB(kOptionsMostBytes));
  if (NestsDeeperThan(file.text, kJsonMostDepth))
    throw Unusable(path, "it nests deeper than " + std::to_string(kJsonMostDepth) + " levels");
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(file.text, nullptr, false);
  if (doc.is_discarded()) throw Unusable(path, "it is not valid JSON");
  if (!doc.is_object() || !doc.contains("discrobot") || doc.at("discrobot") != kOptionsWhat)
    throw Unusable(path, "it is no file of discrobot's robot options");
  if (!doc.contains("version") || !doc.at("version").is_number_unsigned() || doc.at("version") != kOptionsVersion)
    throw Unusable(path, "it was written by another version of discrobot");
  std::string why;
  const std::optional<KeptOptions> options =
      KeptOptions::FromJson(doc.contains("robots") ? doc.at("robots") : nlohmann::ordered_json::object(), &why);
  if (!options) throw Unusable(path, why);
  return *options;
}

}  // namespace

RealWorld::RealWorld(std::string options_file) : options_file_(std::move(options_file)) {
  if (!options_file_.empty()) options_ = ReadOptions(options_file_);
}

std::string RealWorld::KeepsOptions() const { return options_file_.empty() ? "" : "in " + options_file_; }

void RealWorld::KeepKiosk(const std::string &robot, bool on) {
  options_.SetKiosk(robot, on);
  if (options_file_.empty()) return;
  const std::string cannot = "kiosk mode is set, but cannot be kept in " + options_file_ + ": ";
  std::error_code error;
  const std::filesystem::path folder = platform::FilePath(options_file_).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, error);
  platform::FileLock lock;
  try {
    for (int i = 0; !lock.Take(options_file_ + ".lock"); ++i) {
      if (i == kLockTries) throw std::runtime_error("another discrobot command holds " + options_file_ + ".lock");
      std::this_thread::sleep_for(kLockPause);
    }
  } catch (const std::runtime_error &e) {
    throw Failure(kExitSetup, cannot + e.what());
  }
  // Another command may have kept a robot's option since this one began:
  // the file as it is now, with this robot's setting.
  KeptOptions kept = ReadOptions(options_file_);
  kept.SetKiosk(robot, on);
  const nlohmann::ordered_json doc = {
      {"discrobot", kOptionsWhat}, {"version", kOptionsVersion}, {"robots", kept.ToJson()}};
  if (const std::optional<std::string> why =
          platform::WriteWholeFile(options_file_, doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"))
    throw Failure(kExitSetup, cannot + *why);
}

}  // namespace cli
