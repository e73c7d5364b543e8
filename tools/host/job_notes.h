// The jobs of this user's discrobot processes, as each process notes them
// in the runtime folder (platform::RuntimeFolder): a job that discrobot
// cancel in another terminal can reach (a command's own, or a background
// job's, --no-wait), and what a background job left at its end, kept
// until discrobot jobs has shown it, or for a week. The folder is this
// user's alone; a link in it is never followed, and only regular files are
// read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace cli {

// A job of a discrobot process on a robot.
struct JobNote {
  std::string robot;
  std::string job;      // "load-drive", "publish"
  std::string command;  // the command line
  std::string state;    // the simulated robots' state file it runs on (absolute); empty on real robots
  platform::ProcessId process = 0;
  uint64_t started = 0;  // when that process began (platform::ProcessStartTime)
  bool background = false;
  int64_t since = 0;  // when the job began: seconds since 1970
};

// Whether the note's process still runs, and is the one that wrote it.
bool JobRuns(const JobNote &note);

// Writes the note; its file, or none when the runtime folder cannot be
// used (the job then goes on unreachable).
std::optional<std::string> WriteJobNote(const JobNote &note);
void RemoveJobNote(const std::string &file);

// The runtime folder made ready; a Failure (kExitSetup) when it cannot be
// used, saying why.
std::filesystem::path JobsFolder();

// How a background job ended, kept for discrobot jobs.
struct JobOutcome {
  JobNote job;
  // False: the process ended without leaving its outcome (it was killed,
  // or the machine stopped); the rest is then empty.
  bool told = true;
  int status = 0;                 // its exit status
  std::vector<std::string> text;  // its last records as text, line by line
  std::vector<std::string> json;  // the same as JSON objects, one a string
};

// Keeps a background job's outcome beside the notes; the reason when it
// cannot.
std::optional<std::string> KeepOutcome(const JobOutcome &outcome);

struct JobsFound {
  std::vector<JobNote> running;      // oldest first
  std::vector<JobOutcome> outcomes;  // of background jobs that ended, oldest first
};
// The jobs that run now and the outcomes not yet taken; with take, the
// outcomes found are removed (they have been read). Notes of processes
// that have gone, and outcomes more than a week old (by their files' own
// time), are removed either way. Throws a Failure (kExitSetup) when the
// runtime folder cannot be used.
JobsFound FindJobs(bool take);

}  // namespace cli
