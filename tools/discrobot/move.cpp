// The movement commands: start the library's job, follow it to its end,
// and say how it ended, what the library recovered on the way and (on the
// simulator) which disc went where.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "codes.h"
#include "commands.h"
#include "discrobot/robot.h"

namespace cli {
namespace {

// Takes a disc movement from the words of the command line to an exit status. StartJob makes the
// library call and returns its result with a description, FollowJob sees the job to its end, and
// RunMove reports which discs changed place by comparing maps taken before and after. With no_wait
// the start and the following happen in a forked child instead, and the parent waits only for the
// call's result, sent through a pipe. While it works, the child keeps its process id in the
// robot's job file, where a later cancel looks for it.
struct Start {
  std::string call;
  uint32_t result;
  std::string what;
};

// The places are parsed before the library is called, so a bad word throws while the robot is
// still untouched. A refusal by the library is returned, not thrown, because the background child
// has to send that result to its parent.
Start StartJob(const MoveArgs &a, const std::string &robot) {
  const char *r = robot.c_str();
  if (a.command == "load-drive") {
    const uint32_t from = ParseLocation(a.from, "source");
    return {"Robot_LoadDrive", Robot_LoadDrive(r, 0, 0, from, a.clear_first ? 1 : 0),
            "a disc from the " + (from == LOCATION_DEFAULT ? std::string("input bin") : LocationWord(from)) +
                " into the recorder"};
  }
  if (a.command == "unload-drive") {
    const uint32_t to = ParseLocation(a.to, "destination");
    return {"Robot_UnLoadDrive", Robot_UnLoadDrive(r, 0, 0, to),
            "the disc in the recorder to the " +
                (to == LOCATION_DEFAULT ? std::string("default place") : LocationWord(to))};
  }
  if (a.command == "load-printer") {
    const uint32_t from = ParseLocation(a.from, "source");
    return {"Robot_LoadPrinter", Robot_LoadPrinter(r, from),
            "a disc from the " + (from == LOCATION_DEFAULT ? std::string("input bin") : LocationWord(from)) +
                " into the printer"};
  }
  if (a.command == "unload-printer") {
    const uint32_t to = ParseLocation(a.to, "destination");
    return {"Robot_UnLoadPrinter", Robot_UnLoadPrinter(r, to),
            "the disc in the printer to the " +
                (to == LOCATION_DEFAULT ? std::string("default place") : LocationWord(to))};
  }
  if (a.command == "load-printer-from-drive")
    return {"Robot_LoadPrinterFromDrive", Robot_LoadPrinterFromDrive(r, 0, 0),
            "the disc in the recorder into the printer"};
  if (a.command == "move") {
    // Both ends are the user's choice here, so the description names them as LocationWord gives
    // them, without the "input bin" or "default place" used above.
    const uint32_t from = ParseLocation(a.from, "source");
    const uint32_t to = ParseLocation(a.to, "destination");
    return {"Robot_MoveDiscBetweenLocations", Robot_MoveDiscBetweenLocations(r, from, to),
            "a disc from the " + LocationWord(from) + " to the " + LocationWord(to)};
  }
  throw Failure(kExitUsage, "unknown movement " + a.command);
}

// Which discs moved, "disc 15: right bin -> recorder".
std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> Moved(const DiscMap &before,
                                                                     const DiscMap &after) {
  // Only discs found in both maps can count as moved; one that is missing from either is passed
  // over. Two empty maps give an empty list.
  std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> moved;
  for (const auto &[disc, place] : after) {
    auto it = before.find(disc);
    if (it != before.end() && it->second != place) moved.push_back({disc, {it->second, place}});
  }
  return moved;
}

// --no-wait: the job runs in this process's library, so a process must stay
// to carry it on. A child does the call and follows the job on its own; the
// parent reports the call's result and leaves.
int StartInBackground(Session &s, Output &out, const MoveArgs &a, const std::string &robot) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw Failure(kExitSetup, "cannot start a background job (pipe)");
  // fork copies unwritten stdio buffers, and both processes would later write them out, so they
  // are emptied first.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw Failure(kExitSetup, "cannot start a background job (fork)");
  if (pid == 0) {
    // The child only writes. The parent likewise closes its writing end, so that the pipe reports
    // its end when the child is gone.
    close(pipe_fds[0]);
    // A session of its own takes the child off the terminal, so a Ctrl-C typed there later does
    // not reach the job.
    setsid();
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      // Besides silencing the child, this lets go of the caller's output. A shell that reads this
      // command through a pipe would otherwise wait until the whole job is over.
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
      close(null_fd);
    }
    const std::string pid_file = JobPidFile(robot);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(pid_file).parent_path(), ignored);
    // Written before the job starts, and so before the parent can report it as started: whoever
    // reads that message can already cancel.
    std::ofstream(pid_file) << getpid() << '\n';
    // Both values start as failures, so an exception leaves the child with a refusing exit status.
    uint32_t result = RES_GENERAL_ERROR;
    int status = kExitRefused;
    try {
      const uint64_t start = s.NowMs();
      const Start started = StartJob(a, robot);
      result = started.result;
      // Sent as soon as the call returns, because the parent is blocked until then; the following
      // of the job comes afterwards.
      if (write(pipe_fds[1], &result, sizeof result) != sizeof result) result = RES_GENERAL_ERROR;
      close(pipe_fds[1]);
      if (result == RES_SUCCESS) {
        Output quiet(false, false, out.stream());
        status = JobExitStatus(FollowJob(s, quiet, robot, a.command, a.policy, start));
      }
    } catch (...) {
    }
    // Reached after success, refusal and exceptions alike, since the catch above swallows them. A
    // file left behind would name a process that no longer carries a job.
    std::filesystem::remove(pid_file, ignored);
    // The child returns through RunMove like any other command, so this becomes its result there.
    return status;
  }
  // Must come before the read: while the parent itself holds a writing end, a child that dies
  // without sending anything would leave the read waiting forever.
  close(pipe_fds[1]);
  s.LeaveTraceToOthers();
  uint32_t result = RES_GENERAL_ERROR;
  // Blocks until the child has made the library call. Fewer bytes than a whole result mean that it
  // ended before it could send one.
  const bool got = read(pipe_fds[0], &result, sizeof result) == sizeof result;
  close(pipe_fds[0]);
  if (!got) {
    waitpid(pid, nullptr, 0);
    throw Failure(kExitRefused, "the background job could not be started");
  }
  if (result != RES_SUCCESS) {
    // After a refusal the child follows no job and soon ends, so it is waited for here and leaves
    // no zombie behind.
    waitpid(pid, nullptr, 0);
    throw Refused(a.command, result);
  }
  out.Object({{"event", "started"}, {"job", a.command}, {"robot", robot}, {"process", pid}});
  out.Line(robot + ": " + a.command + " started; it goes on in process " + std::to_string(pid) +
           " (discrobot cancel stops it)");
  return kExitOk;
}

}  // namespace

int RunMove(Session &s, Output &out, const MoveArgs &a) {
  const std::string robot = s.Resolve(a.robot);
  if (a.no_wait) {
    // Bad locations are refused here, before any process is started.
    if (a.command != "load-printer-from-drive") {
      // Called only for the exception on a bad word; the values are dropped, and the child parses
      // them again. The unload commands have no source and the load commands no destination, while
      // "move" has both checked.
      if (a.command != "unload-drive" && a.command != "unload-printer") ParseLocation(a.from, "source");
      if (a.command != "load-drive" && a.command != "load-printer") ParseLocation(a.to, "destination");
    }
    if (s.host().contained)
      throw Failure(kExitUsage, "--no-wait is not available in a contained run (simulator, virtual time, one process)");
    return StartInBackground(s, out, a, robot);
  }
  // Has to be read before the job starts, or a disc already under way would be compared with its
  // new place.
  const DiscMap before = s.Discs(robot);
  const uint64_t start = s.NowMs();
  const Start started = StartJob(a, robot);
  if (started.result != RES_SUCCESS) throw Refused(started.call, started.result);
  s.Pace();
  out.Line(Stamp(start) + a.command + ": " + robot + ": " + started.what);
  out.Object({{"event", "started"}, {"job", a.command}, {"robot", robot}, {"t", JsonSeconds(start)},
              {"what", started.what}});
  // A copy, because the arguments are const and the poll callback is added for this run. The
  // callback refers to local variables, so it must not be used after this function returns.
  JobPolicy policy = a.policy;
  policy.on_poll = [&] {
    RobotStatusRecord st{};
    // The result is not checked, since this only feeds the progress line and a failed reading
    // should not end a running job.
    Robot_GetRobotStatus(robot.c_str(), &st);
    out.Progress(a.command + ": " + SystemStateName(st.dwSystemState) + " for " +
                 Seconds(s.NowMs() - start));
  };
  const JobResult r = FollowJob(s, out, robot, a.command, policy, start);
  // Comes before the second map is taken, so that the comparison is made on the settled places.
  s.SettleSim(robot);
  const DiscMap after = s.Discs(robot);

  nlohmann::json moved = nlohmann::json::array();
  std::string moved_text;
  for (const auto &[disc, places] : Moved(before, after)) {
    moved.push_back({{"disc", disc}, {"from", SimLocationWord(places.first)},
                     {"to", SimLocationWord(places.second)}});
    moved_text += (moved_text.empty() ? "" : "; ") + ("disc " + std::to_string(disc) + " " +
                                                      SimLocationWord(places.first) + " -> " +
                                                      SimLocationWord(places.second));
  }
  // Measured to the end FollowJob recorded, so the settling afterwards is not counted: a start at
  // 2000 and an end at 9500 give 7500 ms.
  const uint64_t took = r.end_ms - start;
  std::string line = Stamp(r.end_ms) + a.command + ": " + JobEndWord(r.end) + " after " + Seconds(took);
  if (r.error) line += ", error " + std::to_string(r.error) + " " + SystemErrorName(r.error) + ": " +
                       SystemErrorMeaning(r.error);
  // Counts recoveries and cleared errors together. "No recovery needed" is said only if both lists
  // are empty and the job was done, so a failed job does not claim it.
  const size_t repairs = r.recoveries.size() + r.cleared.size();
  if (repairs) line += ", " + std::to_string(repairs) + (repairs == 1 ? " recovery" : " recoveries");
  else if (r.end == JobEnd::kDone) line += ", no recovery needed";
  out.Line(line);
  if (!moved_text.empty()) out.Line("  " + moved_text);
  if (r.end == JobEnd::kRobotError)
    out.Line("  the robot waits in its error: clear it with discrobot clear-error, or let --retry clear it");
  // A cancelled job can stop with a disc part of the way, so all places are listed and not only
  // those that changed.
  if (r.end == JobEnd::kCancelled) ShowDiscPlaces(s, out, robot);
  nlohmann::json end = {{"event", "end"},
                        {"job", a.command},
                        {"robot", robot},
                        {"end", JobEndWord(r.end)},
                        {"ok", r.end == JobEnd::kDone},
                        {"error", r.error},
                        {"error_name", SystemErrorName(r.error)},
                        {"seconds", JsonSeconds(took)},
                        {"recoveries", r.recoveries},
                        {"cleared", r.cleared},
                        {"moved", moved}};
  // The key is absent on a real robot, where the simulator has no places to tell.
  if (s.sim()) end["discs"] = DiscPlacesJson(s, robot);
  out.Object(end);
  return JobExitStatus(r);
}

}  // namespace cli
