#include "host/job_notes.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "term/output.h"
#include "words/codes.h"
#include "world/user_json.h"

namespace cli {
namespace {

using nlohmann::json;

constexpr const char kNoteEnd[] = ".job";
constexpr const char kOutcomeEnd[] = ".ended";
constexpr int64_t kWeekSeconds = 7 * 24 * 3600;
// A note is a few lines; an outcome holds a run's summary, a few dozen
// bytes a disc.
constexpr size_t kMostNote = 64 * 1024;
constexpr size_t kMostOutcome = 64 * 1024 * 1024;
// The files are this program's own, nested a few levels: one nested deeper
// is no file of its (and would cost the reader its stack).
constexpr size_t kMostDepth = 32;

bool EndsWith(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The file's name before its ending: the robot's name in letters and
// digits, and the process.
std::string Stem(const JobNote &note) {
  std::string safe;
  for (const char c : note.robot) safe += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return safe + "-" + std::to_string(note.process);
}

// The file's JSON object; none when it is no such object.
std::optional<json> ReadObject(const std::filesystem::path &file, size_t most) {
  const platform::FileText read = platform::ReadRegularFile(file.string(), most);
  if (!read.found || read.why || read.too_large || NestsDeeperThan(read.text, kMostDepth)) return std::nullopt;
  json doc = json::parse(read.text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

json NoteJson(const JobNote &note) {
  return {{"robot", note.robot},         {"job", note.job},          {"command", note.command},
          {"state", note.state},         {"process", note.process},  {"started", note.started},
          {"background", note.background}, {"since", note.since}};
}

// The note a file holds; none when it holds none.
std::optional<JobNote> NoteOf(const json &doc) {
  JobNote note;
  try {
    note.robot = doc.at("robot").get<std::string>();
    note.job = doc.at("job").get<std::string>();
    note.command = doc.at("command").get<std::string>();
    note.state = doc.at("state").get<std::string>();
    note.process = doc.at("process").get<platform::ProcessId>();
    note.started = doc.at("started").get<uint64_t>();
    note.background = doc.at("background").get<bool>();
    note.since = doc.at("since").get<int64_t>();
  } catch (const json::exception &) {
    return std::nullopt;
  }
  if (note.process <= 0) return std::nullopt;
  return note;
}

std::optional<JobOutcome> OutcomeOf(const json &doc) {
  const std::optional<JobNote> note = NoteOf(doc);
  if (!note) return std::nullopt;
  JobOutcome outcome;
  outcome.job = *note;
  try {
    outcome.told = doc.at("told").get<bool>();
    outcome.status = doc.at("status").get<int>();
    outcome.text = doc.at("text").get<std::vector<std::string>>();
    for (const json &object : doc.at("json")) {
      if (!object.is_object()) return std::nullopt;
      outcome.json.push_back(JsonText(object));
    }
  } catch (const json::exception &) {
    return std::nullopt;
  }
  return outcome;
}

void Remove(const std::filesystem::path &file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace

bool JobRuns(const JobNote &note) { return platform::ProcessRuns(note.process, note.started); }

std::filesystem::path JobsFolder() {
  std::filesystem::path folder;
  try {
    folder = platform::RuntimeFolder();
  } catch (const std::exception &e) {
    throw Failure(kExitSetup, std::string("no folder for the jobs' notes is known: ") + e.what());
  }
  if (const std::optional<std::string> why = platform::MakeOwnFolder(folder))
    throw Failure(kExitSetup, "the jobs' folder " + folder.string() + " cannot be used: " + *why);
  return folder;
}

std::optional<std::string> WriteJobNote(const JobNote &note) {
  try {
    const std::filesystem::path file = JobsFolder() / (Stem(note) + kNoteEnd);
    if (platform::WriteOwnFile(file, JsonText(NoteJson(note)) + "\n")) return std::nullopt;
    return file.string();
  } catch (const Failure &) {
    return std::nullopt;
  }
}

void RemoveJobNote(const std::string &file) { Remove(file); }

std::optional<std::string> KeepOutcome(const JobOutcome &outcome) {
  json doc = NoteJson(outcome.job);
  doc["told"] = outcome.told;
  doc["status"] = outcome.status;
  doc["text"] = outcome.text;
  json objects = json::array();
  for (const std::string &line : outcome.json) {
    json object = json::parse(line, nullptr, false);
    if (object.is_object()) objects.push_back(std::move(object));
  }
  doc["json"] = std::move(objects);
  try {
    return platform::WriteOwnFile(JobsFolder() / (Stem(outcome.job) + kOutcomeEnd), JsonText(doc) + "\n");
  } catch (const Failure &failure) {
    return std::string(failure.what());
  }
}

JobsFound FindJobs(bool take) {
  const std::filesystem::path folder = JobsFolder();
  std::vector<std::filesystem::path> notes, outcomes;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (EndsWith(name, kNoteEnd)) notes.push_back(it->path());
    if (EndsWith(name, kOutcomeEnd)) outcomes.push_back(it->path());
  }
  JobsFound found;
  std::map<std::string, bool> ended;  // the stems with an outcome
  for (const std::filesystem::path &file : outcomes) {
    const std::optional<int64_t> age = platform::FileAgeSeconds(file);
    const std::optional<json> doc = age && *age <= kWeekSeconds ? ReadObject(file, kMostOutcome) : std::nullopt;
    const std::optional<JobOutcome> outcome = doc ? OutcomeOf(*doc) : std::nullopt;
    // Past its week, or no outcome of this program's: gone.
    if (!outcome || take) Remove(file);
    if (!outcome) continue;
    ended[Stem(outcome->job)] = true;
    found.outcomes.push_back(*outcome);
  }
  for (const std::filesystem::path &file : notes) {
    const std::optional<json> doc = ReadObject(file, kMostNote);
    const std::optional<JobNote> note = doc ? NoteOf(*doc) : std::nullopt;
    if (note && ended.count(Stem(*note))) continue;  // its outcome is kept: the note is about to go
    if (note && JobRuns(*note)) {
      found.running.push_back(*note);
      continue;
    }
    // A background job whose process went without its outcome is told so
    // once; the notes of other processes gone are left out.
    if (note && note->background) {
      JobOutcome lost;
      lost.job = *note;
      lost.told = false;
      found.outcomes.push_back(lost);
      if (!take) continue;
    }
    Remove(file);
  }
  auto oldest_first = [](const auto &a, const auto &b) { return a.since < b.since; };
  std::sort(found.running.begin(), found.running.end(), oldest_first);
  std::sort(found.outcomes.begin(), found.outcomes.end(),
            [](const JobOutcome &a, const JobOutcome &b) { return a.job.since < b.job.since; });
  return found;
}

}  // namespace cli
