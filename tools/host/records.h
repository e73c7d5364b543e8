// What the command line tells, as typed records. Every fact a command or
// the publishing run shows is built once, as one of these, and rendered in
// one place (host/render.cpp): as lines of text for people, or as one JSON
// object (docs/cli.md, "JSON output", lists them). A host other than the
// command line takes the same records from the publishing run.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "world/world.h"

namespace cli {

// How a library job the host followed ended.
enum class JobEnd {
  kDone,        // idle with no error
  kCancelled,   // ended by Ctrl-C, through the library's cancel
  kRobotError,  // the robot stopped in an error that was not cleared
  kGivenUp,     // the library gave the job up (SYSERR_COMMAND_NOT_SENT, _QUEUE_FULL)
  kTimedOut,
};

std::string JobEndWord(JobEnd end);

namespace record {

// ---- A library job, as the host follows it (job names it: "load-drive",
// "disc 3: load"); times are milliseconds since the session began.

struct JobStarted {  // a movement's job started
  std::string job, robot, what;
  uint64_t ms = 0;
};
struct CommandSent {
  std::string job, robot, command;
  uint64_t ms = 0;
};
struct TrayMoved {  // the host opened or closed the recorder's tray for the library
  std::string job, robot, what;
  uint64_t ms = 0;
};
struct Recovery {  // something the library did by itself to repair the job
  std::string job, what;
  uint64_t ms = 0;
};
struct Detail {  // what a recovery found on its way
  std::string job, what;
  uint64_t ms = 0;
};
struct JobState {  // the robot's state or error changed
  std::string job;
  uint64_t ms = 0;
  uint32_t state = 0, error = 0;
};
// The host clears a robot error: in the job (refused empty), after the
// step's call was refused because of it (refused names the call), or
// before the job, an error left from before that --clear-first clears.
struct ErrorClearing {
  std::string job;
  uint64_t ms = 0;
  uint32_t error = 0;
  std::string refused;
  bool before = false;
};
struct CoverWait {  // the robot waits for its cover to be closed
  std::string job;
  uint64_t ms = 0;
};
struct Cancelling {  // Ctrl-C: the host cancels the job
  std::string job;
  uint64_t ms = 0;
  std::string by;  // what asked: "Ctrl-C", "SIGTERM"; empty: not said
};
struct JobProgress {  // the progress line of a movement
  std::string job;
  uint32_t state = 0;
  uint64_t for_ms = 0;
};

// Where each disc of a simulated robot is, and whether all are accounted for.
struct DiscPlaces {
  DiscMap discs;
  bool accounted = true;
};
struct DiscMove {
  uint32_t disc = 0, from = 0, to = 0;
};
struct JobEnded {  // how a movement's job ended
  std::string job, robot;
  std::string number;  // the robot's number in the list, which the advice names it by
  JobEnd end = JobEnd::kDone;
  uint32_t error = 0;
  // A disc fell in the job (its error says so, or the world saw it on the
  // robot's floor); those the world saw fall, by number.
  bool dropped = false;
  std::vector<uint32_t> fell;
  // The error the robot's status shows once the job is over, when it is
  // another code than the job's: what every later command sees.
  uint32_t standing = 0;
  uint64_t ms = 0, took_ms = 0;
  std::vector<std::string> recoveries, cleared;
  std::vector<DiscMove> moved;
  std::optional<DiscPlaces> places;  // on the simulator
  // Why the simulated robots could not be kept as the job left them; the
  // command then fails (the job's end is no success of the command's).
  std::optional<std::string> state_lost;
};
struct BackgroundStarted {  // --no-wait: the job goes on in another process
  std::string job, robot;
  int64_t process = 0;
};
// cancel reached the job of another discrobot process: a background job,
// or a command in another terminal.
struct BackgroundCancelled {
  std::string robot;
  int64_t process = 0;
  std::string job, command;
  bool background = true;
  bool ended = true;  // its process ended in the time cancel waits
};
// The error line of a failure, as a background job's outcome keeps it.
struct Failed {
  int status = 0;
  std::string error;
};

// ---- Beside the command that holds the simulated robots

// Which process holds them and what it does: the robots shown are as it
// last saved them.
struct Holder {
  int64_t process = 0;  // 0: not known
  std::string command;
  std::string last_step;  // the step after which it saved them; empty: as it found them
  bool operator==(const Holder &) const = default;
};
// A watch beside the holder: the holder has let the robots go.
struct HolderGone {
  int64_t process = 0;
};

// ---- discrobot jobs

struct JobListed {
  std::string robot, job, command;
  int64_t process = 0;
  bool background = true;
  bool running = true;
  std::string last_step;  // running, holding the simulated robots: the last step it saved them after
  // Ended: its exit status, with what it printed at its end (text lines,
  // JSON objects as text); none when it ended without telling.
  std::optional<int> status;
  std::vector<std::string> text, json;
};
struct JobsListed {
  std::vector<JobListed> jobs;
};

// ---- discrobot replay

// One happening of a recorded session, as --story tells it.
struct StoryLine {
  uint64_t ms = 0;     // recorded time since the recording began
  std::string kind;    // "start", "robots", "call", "refused", "job", "command", "status", "error", "tray", "end"
  std::string robot, thread, text;
  uint32_t line = 0;   // the recording's line
};
// How a replay ended.
struct ReplayEnded {
  std::string file;
  std::string outcome;  // "no divergence", "diverged", "recording ended"
  uint32_t host_calls = 0, port_calls = 0;
  // A divergence, in words; or (recording ended) where the recording ends.
  uint32_t seq = 0, line = 0;
  std::string thread, recorded, came, after, last_status;
  std::string report;   // the whole report as the replay words it
};

// ---- The device and printer commands

struct ActionSent {  // reset, tray, or a cancel with nothing to cancel
  std::string command, robot, what;
  uint32_t result = 0;
};
struct ErrorCleared {
  std::string robot;
  uint32_t result = 0;
  bool reset = false;
  bool had_error = true;   // false: the robot was idle with no error, nothing to clear
  uint32_t error_before = 0;
  uint32_t state = 0, error = 0;
};
struct Bins {
  uint32_t right = 0, left = 0;
};
struct DiscsChecked {
  std::string robot;
  uint32_t result = 0;
  uint64_t took_ms = 0;
  uint32_t state = 0, error = 0;
  std::optional<Bins> bins;  // on the simulator
};
struct PrintingWaited {
  std::string robot;
  uint32_t result = 0;
  bool completed = false;
  uint64_t took_ms = 0;
  // No print was under way: the robot was idle with its printer tray out,
  // as a print leaves it (or a wait that ended at its bound), and the wait
  // had nothing to wait for. What the robot shows then.
  bool under_way = true;
  uint32_t tray = 0;                   // the tray's letter
  std::optional<uint32_t> in_printer;  // discs in the printer, on the simulator
};
struct PrintSent {
  std::string robot;
};

// A robot's condition at one moment, as the status command shows it.
struct StatusSnapshot {
  uint32_t state = 0, error = 0;
  bool counters = false;  // the status call filled its counters
  uint32_t counter_max = 0, counter4 = 0;
  bool raw = false;  // the raw status could be read
  RobotStatus2Record status2{};
  bool sim = false;
  discrobot_sim_robot_state sim_state{};
  bool operator==(const StatusSnapshot &o) const {
    return state == o.state && error == o.error && counters == o.counters && counter_max == o.counter_max &&
           counter4 == o.counter4 && raw == o.raw && std::memcmp(&status2, &o.status2, sizeof status2) == 0 &&
           std::memcmp(&sim_state, &o.sim_state, sizeof sim_state) == 0;
  }
};
struct StatusShown {
  std::string robot;
  StatusSnapshot snapshot;
  bool watch = false;   // one of a watch's redraws: stamped
  bool redraw = false;  // in place of the one before, on a terminal
  uint64_t ms = 0;
  std::optional<Holder> holder = std::nullopt;  // shown beside the command that holds the robots
  size_t lines_before = 0;       // the lines the redraw replaces (a redraw only)
};
// A watch between its redraws, on a terminal: the robot time now, a clock
// that ticks to show that the watch is live.
struct StatusLive {
  std::string robot;
  uint64_t ms = 0;        // now
  uint64_t since_ms = 0;  // the time of the status shown
  uint64_t until_ms = 0;  // where --for ends the watch; 0: at Ctrl-C
};
struct InfoShown {
  std::string robot, model, info_text, driver_file;
  uint32_t model_kind = 0;
  bool base_model = false;
  uint32_t capabilities[3] = {};
  char robot_type = '?';
  uint32_t status51 = 0;
  std::optional<Holder> holder = std::nullopt;
};
struct OptionsShown {
  std::string robot;
  uint32_t options = 0;
  bool kiosk = false;
  bool kept = false;     // kiosk mode as an operator set it, kept for the commands after
  bool set_now = false;  // set by this command
  std::string keeps;  // where a setting is kept (World::KeepsOptions); empty: nowhere
};
// The first command on a scenario whose robots it keeps, with none kept
// for it: a fresh simulated world.
struct FreshWorld {
  enum class Why { kNoneKept, kChanged, kOther };
  Why why = Why::kNoneKept;
  std::string scenario;    // "the built-in scenario", or its file
  std::string other;       // kChanged, kOther: the scenario of the robots that were kept
  std::string state_file;  // where this command's robots are kept
};
struct ListedRobot {
  int number = 0;
  std::string robot, model, input, output;
  uint32_t state = 0, error = 0;
  bool kiosk = false;
  std::optional<uint32_t> right, left, reject;  // the discs, on the simulator
};
// A queue whose driver the library took for a robot's, which it left out
// of the robots found: it gave no valid status.
struct SilentQueue {
  std::string queue;
  uint32_t attempts = 0;  // the library's tries to read its status
  std::string why;        // "no valid status after 3 attempts"
};
struct RobotList {
  std::string where;
  std::vector<ListedRobot> robots;
  std::vector<SilentQueue> silent;
  std::optional<Holder> holder = std::nullopt;
};
struct PrinterSettingsShown {
  std::string printer, action;  // action: "get", "set" or "restore"
  PrinterSettings before{}, after{};
};

// ---- The publishing run (host/publish_run.h)

struct PublishStarted {
  std::string robot, where, output, recording;  // recording: "by: CMD" or "simulated, 20.0 s each"
  uint32_t discs = 0;
  bool kiosk = false;
  std::vector<uint32_t> failed_recordings;
};
enum class DiscStep { kLoaded, kRecorded, kRecordingFailed, kPrinted, kInterrupted };
struct DiscEvent {
  DiscStep step = DiscStep::kLoaded;
  uint32_t disc = 0;
  uint64_t ms = 0;
  std::optional<int> exit;  // the recording command's exit status, when one recorded the disc
};
// Of the width of DiscRecord's other fields, so that they share one word
// under every compiler's layout of bit-fields.
enum class Fate : uint32_t { kUnfinished, kPublished, kRejected };
std::string FateWord(Fate fate);
struct DiscDone {
  uint32_t disc = 0;
  Fate fate = Fate::kPublished;
  uint64_t ms = 0, took_ms = 0;
};
// The run stopped short at a disc's step: what ended the step (the job's
// end, the robot's error, the library call that refused it) and the run's
// exit status. The summary's ending tells it in words.
struct RunStopped {
  uint32_t disc = 0;
  std::string step;      // "load", "print", "record", ...
  JobEnd end = JobEnd::kRobotError;
  // The cause: the first error the step met (SYSERR_*), 0 when the robot
  // stood in none.
  uint32_t error = 0;
  std::string error_name;
  // What stopped the step when no robot error did, or as well: the call
  // that refused it, with its result; the recording command that could
  // not run. Empty when a job's error ended it.
  std::string refusal;
  int status = 0;
  uint64_t ms = 0;
  // The error the robot's status shows once the step is over, when it is
  // another code than the cause: what every later command sees.
  uint32_t standing = 0;
  bool dropped = false;  // a disc fell: never cleared by the run
  std::string next;      // what the operator does next, in words
};
// Where the run stands, for a terminal's progress line.
struct RunProgress {
  uint32_t done = 0, discs = 0, published = 0, rejected = 0;
  size_t recovered = 0;
  std::string phase;
  uint64_t elapsed_ms = 0;  // since the first disc began
  bool virtual_time = false;
  double speed = 0;  // robot seconds per real second, on virtual time; 0: as fast as it goes
};
// A disc of the run, as small as it can be: a run of 100,000 discs keeps
// one each. Its number is its place in the run's list, from 1.
inline constexpr uint32_t kNoPlace = 0x0F;
inline constexpr uint32_t kLargestDiscId = (1u << 24) - 1;
struct DiscRecord {
  // The world's disc number (at most kLargestDiscId); 0 when not known.
  uint32_t id : 24 = 0;
  Fate fate : 2 = Fate::kUnfinished;
  // Whether the run's summary names it in its place's list: of two discs
  // of the run that the world saw as the same disc (one put back into the
  // input and taken again), only the later.
  uint32_t listed : 1 = 0;
  // Where it ended, once the run is over: an index into kDiscPlaces, or
  // kNoPlace when not known.
  uint32_t place : 4 = kNoPlace;
  uint32_t ms = 0;  // how long it took, once it got to its end
};
static_assert(sizeof(DiscRecord) == 8);
// The discs in one place at the end: how many of the run's (listed there,
// by their place index) and how many others.
struct PlaceCount {
  uint32_t place = 0;  // index into kDiscPlaces
  uint32_t run = 0, others = 0;
};
struct RunSummary {
  std::string robot, ending;
  bool ok = false;
  int status = 0;                    // the run's exit status
  std::optional<RunStopped> stop;    // when it stopped short
  std::string next;                  // what the operator does next, when the run did not finish its discs
  uint32_t discs = 0, published = 0, rejected = 0;
  std::vector<std::string> recoveries, cleared, repairs;
  const std::vector<DiscRecord> *records = nullptr;  // the run's, valid while it is rendered
  std::optional<std::vector<PlaceCount>> places;      // on the simulator, in kDiscPlaces order
  std::optional<bool> accounted;
  uint64_t total_ms = 0;
  bool virtual_time = false;
};

}  // namespace record

// "1 queue did not answer as a robot: NAME (no valid status after 3
// attempts)": what discovery left out, as list and "no robot found" say it.
std::string SilentQueuesText(const std::vector<record::SilentQueue> &silent);

using Record =
    std::variant<record::JobStarted, record::CommandSent, record::TrayMoved, record::Recovery, record::Detail,
                 record::JobState, record::ErrorClearing, record::CoverWait, record::Cancelling, record::JobProgress,
                 record::DiscPlaces, record::JobEnded, record::BackgroundStarted, record::BackgroundCancelled,
                 record::Failed, record::HolderGone, record::JobsListed,
                 record::ActionSent, record::ErrorCleared, record::DiscsChecked, record::PrintingWaited,
                 record::PrintSent, record::StatusShown, record::StatusLive, record::InfoShown, record::OptionsShown,
                 record::FreshWorld, record::RobotList,
                 record::PrinterSettingsShown, record::PublishStarted, record::DiscEvent, record::DiscDone,
                 record::RunStopped, record::RunProgress, record::RunSummary, record::StoryLine,
                 record::ReplayEnded>;

// Where records go: the command line's renderer, a test's list, a service's
// page. Take may be called from the thread that follows a job only.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void Take(const Record &record) = 0;
};

}  // namespace cli
