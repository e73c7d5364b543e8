// The simulator's C interface for setting it up and asking it what happened:
// argument checks, the simulator's lock, and the translation to the
// simulator's own calls. What a call means is decided in the files behind it
// (queues, robot, faults, scenario, spooler, winreg); making, installing and
// freeing a simulator is install.cpp's.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

#include "discrobot/sim.h"
#include "sim/faults.h"
#include "sim/sim_internal.h"

namespace discrobot::sim {
namespace {

// Runs the body of a C entry point and turns whatever it throws into a result code, since an
// exception must not cross into a C caller. Locks taken inside the body are released by unwinding
// before the catch clause picks the code, so a throw never leaves the simulator locked.
template <typename F>
int32_t Guard(F &&f) {
  try {
    return f();
  } catch (const std::bad_alloc &) {
    // Running out of memory shares the code used for file failures; every other exception is
    // reported as a bad argument.
    return DISCROBOT_SIM_IO;
  } catch (...) {
    return DISCROBOT_SIM_INVALID;
  }
}

// Copies as much text as fits and ends it with a zero: with size 4, "folder" arrives as "fol". A
// null buffer or a size of 0 writes nothing, which also keeps size - 1 from wrapping. Passing ""
// clears the buffer, and discrobot_sim_trace_line uses this for ordinary text too.
void CopyError(const std::string &text, char *error, uint32_t size) {
  if (!error || !size) return;
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(error, text.data(), n);
  error[n] = '\0';
}

bool ValidLocation(uint32_t loc) { return IsPlace(loc); }

// A robot queue brought up to the present, or null.
Queue *RobotQueue(Sim &s, const char *queue) {
  // The caller must hold s.mutex. An unknown queue and a plain printer without a robot both give
  // null, so callers answer both the same way.
  Queue *q = FindQueue(s, queue);
  if (!q || !q->robot) return nullptr;
  // The clock is read first because s.now is the moment the robot is advanced to. A caller that
  // then changes the robot does so after everything already due has happened under the old
  // settings.
  Now(s);
  Advance(s, *q, s.now);
  return q;
}

}  // namespace

}  // namespace discrobot::sim

using namespace discrobot::sim;

extern "C" {

// Works on the caller's struct alone, so it needs no simulator and no lock. The model is checked
// before it is looked up in the model table, and fields not set below keep the zero they get from
// the fresh struct.
DISCROBOT_SIM_API int32_t discrobot_sim_robot_config_default(uint32_t model, discrobot_sim_robot_config *out) {
  if (!out || model > DISCROBOT_SIM_MODEL_TESSIVAL) return DISCROBOT_SIM_INVALID;
  *out = discrobot_sim_robot_config{};
  out->model = model;
  out->firmware_form = Model(model).firmware_form;
  out->right_discs = 30;
  // The settings tests show 368 as the smallest private part the settings calls accept: 367 bytes
  // are refused, 368 work.
  out->private_size = 368;
  out->print_ms = kDefaultPrintMs;
  out->recorder_closed_letter = 'X';
  out->reset_last_command = DISCROBOT_SIM_RESET_LAST_RESET;
  out->reset_arm = DISCROBOT_SIM_ARM_STAY;
  out->printer_reset_arm = DISCROBOT_SIM_ARM_HOME;
  out->clear_error_recorded = 1;
  out->printer_tray_after_load = DISCROBOT_SIM_TRAY_IN;
  out->busy_frames = DISCROBOT_SIM_BUSY_QUEUE;
  out->delivery_delay_ms = 0;
  out->two_frame_recorded = 1;
  out->motion_refused_in_error = 1;
  return DISCROBOT_SIM_OK;
}

DISCROBOT_SIM_API int32_t discrobot_sim_add_printer(discrobot_sim *sim, const char *queue, const char *driver) {
  // The queue name must not be empty, while the driver only has to be non-null.
  if (!sim || !queue || !*queue || !driver) return DISCROBOT_SIM_INVALID;
  return Guard([&] {
    Sim &s = *SimOf(sim);
    std::lock_guard<std::mutex> lock(s.mutex);
    return AddPrinter(s, queue, driver);
  });
}

// Queue and driver are not checked here but handed to AddRobot as they are. The configuration is
// copied into a local first, so the caller's struct is only read during the call.
DISCROBOT_SIM_API int32_t discrobot_sim_add_robot_driver(discrobot_sim *sim, const char *queue, const char *driver,
                                                         const discrobot_sim_robot_config *config) {
  if (!sim) return DISCROBOT_SIM_INVALID;
  return Guard([&] {
    discrobot_sim_robot_config c;
    if (config) {
      c = *config;
    } else {
      discrobot_sim_robot_config_default(DISCROBOT_SIM_MODEL_QUILLON_PRO, &c);
    }
    Sim &s = *SimOf(sim);
    std::lock_guard<std::mutex> lock(s.mutex);
    return AddRobot(s, queue, driver, c);
  });
}

// Takes the driver name from the model table and leaves the rest, including the check for a null
// simulator, to discrobot_sim_add_robot_driver.
DISCROBOT_SIM_API int32_t discrobot_sim_add_robot(discrobot_sim *sim, const char *queue,
                                                  const discrobot_sim_robot_config *config) {
  // This fallback must name the same model as the one in discrobot_sim_add_robot_driver, because a
  // null config is passed on as null. If they differed, a queue would get one model's driver name
  // with another model's configuration.
  const uint32_t model = config ? config->model : DISCROBOT_SIM_MODEL_QUILLON_PRO;
  if (model > DISCROBOT_SIM_MODEL_TESSIVAL) return DISCROBOT_SIM_INVALID;
  return discrobot_sim_add_robot_driver(sim, queue, Model(model).driver, config);
}

DISCROBOT_SIM_API int32_t discrobot_sim_remove_queue(discrobot_sim *sim, const char *queue) {
  if (!sim || !queue) return DISCROBOT_SIM_INVALID;
  return Guard([&] {
    Sim &s = *SimOf(sim);
    std::lock_guard<std::mutex> lock(s.mutex);
    return RemoveQueue(s, queue);
  });
}

DISCROBOT_SIM_API int32_t discrobot_sim_set_power(discrobot_sim *sim, const char *queue, int32_t on) {
  if (!sim) return DISCROBOT_SIM_INVALID;
  return Guard([&] {
    Sim &s = *SimOf(sim);
    std::lock_guard<std::mutex> lock(s.mutex);
    // Brings the robot up to the present first, so what was due before the switch happens with the
    // old power state.
    Queue *q = RobotQueue(s, queue);
    if (!q) return DISCROBOT_SIM_NOT_FOUND;
    q->robot->powered = on != 0;
    Trace(s, "%s: switched %s", q->name.c_str(), on ? "on" : "off");
    // Advances again to the same moment, now with the new power state, so that effects due at once
    // are in place before the call returns.
    Advance(s, *q, s.now);
    return DISCROBOT_SIM_OK;
  });
}

DISCROBOT_SIM_API int32_t discrobot_sim_set_cover(discrobot_sim *sim, const char *queue, int32_t open) {
  if (!sim) return DISCROBOT_SIM_INVALID;
  return Guard([&] {
    Sim &s = *SimOf(sim);
    std::lock_guard<std::mutex> lock(s.mutex);
    Queue *q = RobotQueue(s, queue);
    if (!q) return DISCROBOT_SIM_NOT_FOUND;
    SetCover(s, *q, open != 0);
    return DISCROBOT_SIM_OK;
  });
}

DISCROBOT_SIM_API int32_t discrobot_sim_set_driver_directory(discrobot_sim *sim, const char *path) {
  if (!sim || !path) return DISCROBOT_SIM_INVALID;
  return Guard([&] {
    Sim &s = *SimOf(sim);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.driver_directory = path;
    return DISCROBOT_SIM_OK;
  });
}

DISCROBOT_SIM_API int32_t discrobot_sim_load_scenario(discrobot_sim *sim, const char *json, char *error,
                                                      uint32_t error_size) {
  // Cleared before the argument check, so that a refused call does not leave an earlier call's
  // message in the buffer.
  CopyError("", error, error_size);
  if (!sim || !json) return DISCROBOT_SIM_INVALID;
  // Lives outside the guarded body, so a reason written before an exception is still there to be
  // copied once the lock has been released.
  std::string why;
  const int32_t r = Guard([&] {
    Sim &s = *SimOf(sim);
    std::lock_guard<std::mutex> lock(s.mutex);
    return LoadScenario(s, json, why);
  });
  CopyError(why, error, error_size);
  return r;
}

// Reads the whole file without holding the lock, then passes the text to
// discrobot_sim_load_scenario, which locks and parses.
DISCROBOT_SIM_API int32_t discrobot_sim_load_scenario_file(discrobot_sim *sim, const char *path, char *error,
                                                           uint32_t error_size) {
  CopyError("", error, error_size);
  if (!sim || !path) return DISCROBOT_SIM_INVALID;
  // A folder opens as a file that reads as nothing: say what it is.
  std::error_code ec;
  // The error_code form does not throw. A path that cannot be examined, such as a missing one,
  // counts as no folder and is reported by the failed open below.
  if (std::filesystem::is_directory(path, ec)) {
    CopyError(std::string("cannot read ") + path + ": it is a folder", error, error_size);
    return DISCROBOT_SIM_IO;
  }
  // Streams are not bound to set errno, so it is zeroed to keep an older error out of the message;
  // if it is still 0 after a failed open, EIO stands in.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    CopyError(std::string("cannot read ") + path + ": " + std::strerror(errno ? errno : EIO), error, error_size);
    return DISCROBOT_SIM_IO;
  }
  std::stringstream text;
  // An empty file inserts nothing and puts the string stream into a failed state, but str() still
  // returns an empty string, so the loader is given "" to judge.
  text << in.rdbuf();
  return discrobot_sim_load_scenario(sim, text.str().c_str(), error, error_size);
}

// The queue need not have a robot: the settings tests put faults on a plain printer. Looking the
// queue up is left to AddFault.
DISCROBOT_SIM_API int32_t discrobot_sim_add_fault(discrobot_sim *sim, const char *queue,
                                                  const discrobot_sim_fault *fault) {
  if (!sim || !fault) return DISCROBOT_SIM_INVALID;
  return Guard([&] {
    Sim &s = *SimOf(sim);
    std::lock_guard<std::mutex> lock(s.mutex);
    return AddFault(s, queue, *fault);
  });
}

DISCROBOT_SIM_API int32_t discrobot_sim_clear_faults(discrobot_sim *sim) {
  if (!sim) return DISCROBOT_SIM_INVALID;
  Sim &s = *SimOf(sim);
  std::lock_guard<std::mutex> lock(s.mutex);
  Now(s);
  // Every robot is brought up to the present while the faults are still in force, so an event
  // already due meets them. Cleared first, the faults would vanish from the past as well. The
  // random rate is set to 0 only after that, for the same reason.
  for (auto &q : s.queues)
    if (q->robot) {
      Advance(s, *q, s.now);
      q->robot->random_ppm = 0;
    }
  // This empties the list that discrobot_sim_fault_counts indexes, so indexes obtained earlier no
  // longer refer to the same faults.
  s.faults.clear();
  return DISCROBOT_SIM_OK;
}

DISCROBOT_SIM_API int32_t discrobot_sim_fault_counts(discrobot_sim *sim, uint32_t index, uint32_t *seen,
                                                     uint32_t *fired) {
  // Both outputs are optional and are zeroed before any check, so they hold 0 on every failure.
  if (seen) *seen = 0;
  if (fired) *fired = 0;
  if (!sim) return DISCROBOT_SIM_INVALID;
  Sim &s = *SimOf(sim);
  std::lock_guard<std::mutex> lock(s.mutex);
  Now(s);
  // A fault may belong to any queue, so all robots are advanced before its counters are read.
  for (auto &q : s.queues)
    if (q->robot) Advance(s, *q, s.now);  // events that are due have happened
  if (index >= s.faults.size()) return DISCROBOT_SIM_NOT_FOUND;
  if (seen) *seen = s.faults[index].seen;
  if (fired) *fired = s.faults[index].fired;
  return DISCROBOT_SIM_OK;
}

DISCROBOT_SIM_API int32_t discrobot_sim_set_seed(discrobot_sim *sim, uint64_t seed) {
  if (!sim) return DISCROBOT_SIM_INVALID;
  Sim &s = *SimOf(sim);
  std::lock_guard<std::mutex> lock(s.mutex);
  s.rng.seed(seed);
  return DISCROBOT_SIM_OK;
}

// The rate is in parts per million: 250000 is one in four, 1000000 is the highest accepted and 0
// turns random faults off. RobotQueue advances the robot first, so events already due still use
// the old rate.
DISCROBOT_SIM_API int32_t discrobot_sim_random_faults(discrobot_sim *sim, const char *queue, uint32_t rate_ppm) {
  if (!sim || rate_ppm > 1000000) return DISCROBOT_SIM_INVALID;
  Sim &s = *SimOf(sim);
  std::lock_guard<std::mutex> lock(s.mutex);
  Queue *q = RobotQueue(s, queue);
  if (!q) return DISCROBOT_SIM_NOT_FOUND;
  q->robot->random_ppm = rate_ppm;
  return DISCROBOT_SIM_OK;
}

DISCROBOT_SIM_API int32_t discrobot_sim_operator_move(discrobot_sim *sim, const char *queue, uint32_t from,
                                                      uint32_t to, uint32_t count, uint32_t *moved) {
  if (moved) *moved = 0;
  // The arm is a valid location elsewhere, for instance in discrobot_sim_discs_at, but here it is
  // refused both as source and as target.
  if (!sim || !ValidLocation(from) || !ValidLocation(to) || from == DISCROBOT_SIM_LOC_ARM ||
      to == DISCROBOT_SIM_LOC_ARM)
    return DISCROBOT_SIM_INVALID;
  Sim &s = *SimOf(sim);
  std::lock_guard<std::mutex> lock(s.mutex);
  Queue *q = RobotQueue(s, queue);
  if (!q) return DISCROBOT_SIM_NOT_FOUND;
  // The call succeeds whatever number comes back, even 0, so a caller that needs the discs to have
  // moved must look at moved.
  const uint32_t n = OperatorMove(s, *q, from, to, count);
  if (moved) *moved = n;
  return DISCROBOT_SIM_OK;
}

DISCROBOT_SIM_API int32_t discrobot_sim_get_robot_state(discrobot_sim *sim, const char *queue,
                                                        discrobot_sim_robot_state *out) {
  if (!sim || !out) return DISCROBOT_SIM_INVALID;
  Sim &s = *SimOf(sim);
  std::lock_guard<std::mutex> lock(s.mutex);
  Queue *q = RobotQueue(s, queue);
  if (!q) return DISCROBOT_SIM_NOT_FOUND;
  RobotState(s, *q, *out);
  return DISCROBOT_SIM_OK;
}

// The array bound in the parameter is not enforced by the language; the caller must supply room
// for 90 bytes.
DISCROBOT_SIM_API int32_t discrobot_sim_status_record(discrobot_sim *sim, const char *queue, uint8_t record[90]) {
  if (!sim || !record) return DISCROBOT_SIM_INVALID;
  Sim &s = *SimOf(sim);
  std::lock_guard<std::mutex> lock(s.mutex);
  Queue *q = RobotQueue(s, queue);
  if (!q) return DISCROBOT_SIM_NOT_FOUND;
  StatusRecord(s, *q, record);
  return DISCROBOT_SIM_OK;
}

DISCROBOT_SIM_API int32_t discrobot_sim_disc_location(discrobot_sim *sim, const char *queue, uint32_t disc,
                                                      uint32_t *location) {
  if (!sim || !location) return DISCROBOT_SIM_INVALID;
  *location = DISCROBOT_SIM_LOC_NONE;
  Sim &s = *SimOf(sim);
  std::lock_guard<std::mutex> lock(s.mutex);
  Queue *q = RobotQueue(s, queue);
  if (!q) return DISCROBOT_SIM_NOT_FOUND;
  // Searches place by place. An unknown queue and a disc that is nowhere both end in NOT_FOUND
  // with the location left at NONE.
  for (uint32_t loc : kPlaces) {
    const auto &place = q->robot->places[loc];
    if (std::find(place.begin(), place.end(), disc) != place.end()) {
      *location = loc;
      return DISCROBOT_SIM_OK;
    }
  }
  return DISCROBOT_SIM_NOT_FOUND;
}

// The count is the full number of discs, even when fewer ids fit: with 30 discs and max 10, ten
// ids are written and count is 30. Calling with null ids and max 0 asks for the number alone. When
// the queue is not found, count is left untouched.
DISCROBOT_SIM_API int32_t discrobot_sim_discs_at(discrobot_sim *sim, const char *queue, uint32_t location,
                                                 uint32_t *ids, uint32_t max, uint32_t *count) {
  if (!sim || !count || !ValidLocation(location) || (!ids && max)) return DISCROBOT_SIM_INVALID;
  Sim &s = *SimOf(sim);
  std::lock_guard<std::mutex> lock(s.mutex);
  Queue *q = RobotQueue(s, queue);
  if (!q) return DISCROBOT_SIM_NOT_FOUND;
  const auto &place = q->robot->places[location];
  *count = static_cast<uint32_t>(place.size());
  for (uint32_t i = 0; i < max && i < place.size(); ++i) ids[i] = place[i];
  return DISCROBOT_SIM_OK;
}

DISCROBOT_SIM_API int32_t discrobot_sim_check_discs(discrobot_sim *sim, const char *queue) {
  if (!sim) return DISCROBOT_SIM_INVALID;
  Sim &s = *SimOf(sim);
  std::lock_guard<std::mutex> lock(s.mutex);
  Queue *q = RobotQueue(s, queue);
  if (!q) return DISCROBOT_SIM_NOT_FOUND;
  // A failed check gives the same code as a null simulator, so a caller that wants to tell them
  // apart must know its pointer is good.
  return CheckDiscs(*q->robot) ? DISCROBOT_SIM_OK : DISCROBOT_SIM_INVALID;
}

DISCROBOT_SIM_API uint32_t discrobot_sim_open_handles(discrobot_sim *sim) {
  if (!sim) return 0;
  std::lock_guard<std::mutex> lock(SimOf(sim)->mutex);
  return static_cast<uint32_t>(SimOf(sim)->handles.size());
}

DISCROBOT_SIM_API uint32_t discrobot_sim_open_keys(discrobot_sim *sim) {
  if (!sim) return 0;
  std::lock_guard<std::mutex> lock(SimOf(sim)->mutex);
  return static_cast<uint32_t>(SimOf(sim)->key_handles.size());
}

// Counts the commands received since the history was last cleared, whether or not they have been
// carried out. A null simulator, an unknown queue and a plain printer all give 0.
DISCROBOT_SIM_API uint32_t discrobot_sim_command_count(discrobot_sim *sim, const char *queue) {
  if (!sim) return 0;
  Sim &s = *SimOf(sim);
  std::lock_guard<std::mutex> lock(s.mutex);
  Queue *q = RobotQueue(s, queue);
  return q ? static_cast<uint32_t>(q->robot->received.size()) : 0;
}

DISCROBOT_SIM_API int32_t discrobot_sim_get_command(discrobot_sim *sim, const char *queue, uint32_t index,
                                                    uint8_t frame[8], uint32_t *time_ms) {
  if (!sim) return DISCROBOT_SIM_INVALID;
  Sim &s = *SimOf(sim);
  std::lock_guard<std::mutex> lock(s.mutex);
  Queue *q = RobotQueue(s, queue);
  if (!q || index >= q->robot->received.size()) return DISCROBOT_SIM_NOT_FOUND;
  const auto &rec = q->robot->received[index];
  if (frame) std::memcpy(frame, rec.frame.data(), 8);
  // The cast keeps only the low 32 bits of the time.
  if (time_ms) *time_ms = static_cast<uint32_t>(rec.at);
  return DISCROBOT_SIM_OK;
}

DISCROBOT_SIM_API int32_t discrobot_sim_command_carried_out(discrobot_sim *sim, const char *queue,
                                                            uint32_t index, uint32_t *carried_out) {
  if (!sim || !carried_out) return DISCROBOT_SIM_INVALID;
  Sim &s = *SimOf(sim);
  std::lock_guard<std::mutex> lock(s.mutex);
  Now(s);
  Queue *q = RobotQueue(s, queue);
  if (!q || index >= q->robot->received.size()) return DISCROBOT_SIM_NOT_FOUND;
  Advance(s, *q, s.now);  // a command due by now has been taken up
  *carried_out = q->robot->received[index].carried_out ? 1 : 0;
  return DISCROBOT_SIM_OK;
}

DISCROBOT_SIM_API uint32_t discrobot_sim_job_count(discrobot_sim *sim, const char *queue) {
  if (!sim) return 0;
  Sim &s = *SimOf(sim);
  std::lock_guard<std::mutex> lock(s.mutex);
  // Plain printers have jobs too, so this uses FindQueue rather than RobotQueue, and no robot is
  // advanced.
  Queue *q = FindQueue(s, queue);
  return q ? static_cast<uint32_t>(q->jobs.size()) : 0;
}

DISCROBOT_SIM_API int32_t discrobot_sim_get_job(discrobot_sim *sim, const char *queue, uint32_t index,
                                                discrobot_sim_job *job, uint8_t *data, uint32_t data_size) {
  if (!sim || !job) return DISCROBOT_SIM_INVALID;
  Sim &s = *SimOf(sim);
  std::lock_guard<std::mutex> lock(s.mutex);
  Queue *q = FindQueue(s, queue);
  if (!q || index >= q->jobs.size()) return DISCROBOT_SIM_NOT_FOUND;
  const Job &j = q->jobs[index];
  *job = discrobot_sim_job{};
  job->job_id = j.id;
  job->pages = j.pages;
  // The full size of the data, however little of it is copied below: 1000 bytes read into a buffer
  // of 256 give 256 bytes and a size of 1000. A first call with null data therefore tells how much
  // room is needed.
  job->size = static_cast<uint32_t>(j.data.size());
  job->start_ms = static_cast<uint32_t>(j.start);
  job->end_ms = static_cast<uint32_t>(j.end);
  job->complete = j.complete ? 1 : 0;
  // Names longer than the fixed arrays are cut and still end in a zero.
  std::snprintf(job->doc_name, sizeof job->doc_name, "%s", j.doc_name.c_str());
  std::snprintf(job->datatype, sizeof job->datatype, "%s", j.datatype.c_str());
  if (data && data_size) std::memcpy(data, j.data.data(), std::min<size_t>(data_size, j.data.size()));
  return DISCROBOT_SIM_OK;
}

// Forgets finished jobs and commands that have been taken up, but keeps what is still in use. Open
// handles and pending commands refer to their entries by index, so those indexes must be rewritten
// together with the lists.
DISCROBOT_SIM_API int32_t discrobot_sim_clear_history(discrobot_sim *sim) {
  if (!sim) return DISCROBOT_SIM_INVALID;
  Sim &s = *SimOf(sim);
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const auto &queue : s.queues) {
    Queue &q = *queue;
    // The jobs that handles are still writing, at their new places.
    std::vector<Job> open;
    for (auto &[id, h] : s.handles) {
      // Compares the queue the handle's name resolves to, not the text of the name.
      if (!h.doc_open || FindQueue(s, h.queue.c_str()) != &q) continue;
      // The kept jobs end up in the order the handles are visited, not the order they were started
      // in. Moving a job out relies on each open job belonging to a single handle.
      open.push_back(std::move(q.jobs[h.job]));
      h.job = open.size() - 1;
    }
    q.jobs = std::move(open);
    if (!q.robot) continue;
    // The commands from the first that waits to be taken up on.
    Robot &r = *q.robot;
    // Starting at the full size means that with no command waiting, the whole list is erased. With
    // ten received and commands 7 and 8 waiting, first becomes 7, entries 0 to 6 go, and the
    // waiting ones become 0 and 1. Label prints are left out here and in the renumbering below.
    size_t first = r.received.size();
    for (const Pending &p : r.pending)
      if (!p.label_print) first = std::min(first, p.received);
    r.received.erase(r.received.begin(), r.received.begin() + static_cast<std::ptrdiff_t>(first));
    for (Pending &p : r.pending)
      if (!p.label_print) p.received -= first;
  }
  return DISCROBOT_SIM_OK;
}

DISCROBOT_SIM_API uint32_t discrobot_sim_trace_count(discrobot_sim *sim) {
  if (!sim) return 0;
  std::lock_guard<std::mutex> lock(SimOf(sim)->mutex);
  return static_cast<uint32_t>(SimOf(sim)->trace.size());
}

// Returns the line's full length, so a result of size or more means the copy was cut. 0 stands for
// a missing line as well as an empty one, so loops should be bounded by discrobot_sim_trace_count.
DISCROBOT_SIM_API uint32_t discrobot_sim_trace_line(discrobot_sim *sim, uint32_t index, char *line, uint32_t size) {
  if (line && size) line[0] = '\0';
  if (!sim) return 0;
  std::lock_guard<std::mutex> lock(SimOf(sim)->mutex);
  const auto &trace = SimOf(sim)->trace;
  if (index >= trace.size()) return 0;
  CopyError(trace[index], line, size);
  return static_cast<uint32_t>(trace[index].size());
}

DISCROBOT_SIM_API int32_t discrobot_sim_clear_trace(discrobot_sim *sim) {
  if (!sim) return DISCROBOT_SIM_INVALID;
  std::lock_guard<std::mutex> lock(SimOf(sim)->mutex);
  SimOf(sim)->trace.clear();
  return DISCROBOT_SIM_OK;
}

DISCROBOT_SIM_API int32_t discrobot_sim_set_trace_limit(discrobot_sim *sim, uint32_t lines) {
  if (!sim) return DISCROBOT_SIM_INVALID;
  std::lock_guard<std::mutex> lock(SimOf(sim)->mutex);
  auto &trace = SimOf(sim)->trace;
  SimOf(sim)->trace_limit = lines;
  while (trace.size() > lines) trace.pop_front();
  // Popping lines need not give the container's memory back, so at a limit of 0 it is replaced by
  // a fresh one.
  if (lines == 0) trace = {};
  return DISCROBOT_SIM_OK;
}

DISCROBOT_SIM_API uint64_t discrobot_sim_elapsed(discrobot_sim *sim) {
  if (!sim) return 0;
  std::lock_guard<std::mutex> lock(SimOf(sim)->mutex);
  return Now(*SimOf(sim));
}

DISCROBOT_SIM_API int32_t discrobot_sim_registry_file(discrobot_sim *sim, const char *path) {
  if (!sim) return DISCROBOT_SIM_INVALID;
  return Guard([&] {
    Sim &s = *SimOf(sim);
    std::lock_guard<std::mutex> lock(s.mutex);
    // A null path ends the link to the file; the keys in memory stay.
    if (!path) {
      s.registry_path.clear();
      return DISCROBOT_SIM_OK;
    }
    // The path is taken over only after a successful load, so a failed load keeps the former one.
    // It must be set before SaveRegistry, which is given nothing but the simulator. Saving at once
    // shows right away whether the file can be written.
    if (!LoadRegistry(s, path)) return DISCROBOT_SIM_IO;
    s.registry_path = path;
    return SaveRegistry(s) ? DISCROBOT_SIM_OK : DISCROBOT_SIM_IO;
  });
}

DISCROBOT_SIM_API int32_t discrobot_sim_registry_get_dword(discrobot_sim *sim, const char *key, const char *name,
                                                           uint32_t *value) {
  if (!sim || !key || !name || !value) return DISCROBOT_SIM_INVALID;
  return Guard([&] {
    Sim &s = *SimOf(sim);
    std::lock_guard<std::mutex> lock(s.mutex);
    // Keys and values are stored under lower-case names, so lookups ignore case.
    auto it = s.keys.find(Lower(NormalKey(key)));
    if (it == s.keys.end()) return DISCROBOT_SIM_NOT_FOUND;
    auto v = it->second.values.find(Lower(name));
    // Only the length is checked, not the stored type: any four-byte value is returned, and any
    // other length counts as not found. The output is written only on success.
    if (v == it->second.values.end() || v->second.bytes.size() != 4) return DISCROBOT_SIM_NOT_FOUND;
    std::memcpy(value, v->second.bytes.data(), 4);
    return DISCROBOT_SIM_OK;
  });
}

DISCROBOT_SIM_API int32_t discrobot_sim_registry_set_dword(discrobot_sim *sim, const char *key, const char *name,
                                                           uint32_t value) {
  if (!sim || !key || !name) return DISCROBOT_SIM_INVALID;
  return Guard([&] {
    Sim &s = *SimOf(sim);
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string path = NormalKey(key);
    const std::string k = Lower(path);
    // A new key remembers the path as it was spelled here, while the map uses the lower-case form.
    // An existing key keeps the spelling it already has.
    if (s.keys.find(k) == s.keys.end()) s.keys[k].path = path;
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    return RegSet(s, k, name, DISCROBOT_REG_DWORD, bytes, 4) == 0 ? DISCROBOT_SIM_OK : DISCROBOT_SIM_IO;
  });
}

DISCROBOT_SIM_API int32_t discrobot_sim_save_state(discrobot_sim *sim, char *text, uint32_t size,
                                                   uint32_t *length) {
  // Length is required even though it is tested for null here: this line only makes sure that a
  // refused call leaves 0 in it.
  if (length) *length = 0;
  if (!sim || !length || (!text && size)) return DISCROBOT_SIM_INVALID;
  return Guard([&] {
    Sim &s = *SimOf(sim);
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string state = SaveState(s);
    // Leaves room in 32 bits for the length plus the closing zero; at 0xFFFFFFFF the buffer size a
    // caller computes would wrap to 0.
    if (state.size() >= 0xFFFFFFFFu) return DISCROBOT_SIM_IO;
    *length = static_cast<uint32_t>(state.size());
    // Copies all or nothing: a state of 100 characters needs a size of 101. With 100 the buffer is
    // left alone and the call still succeeds, so the caller must compare length with size. Size 0
    // with null text asks for the length alone.
    if (state.size() < size) std::memcpy(text, state.c_str(), state.size() + 1);
    return DISCROBOT_SIM_OK;
  });
}

// The sink runs while the simulator's lock is held, and std::mutex is not recursive, so the sink
// must not call back into functions that lock this simulator.
DISCROBOT_SIM_API int32_t discrobot_sim_write_state(discrobot_sim *sim, discrobot_sim_text_sink write, void *user) {
  if (!sim || !write) return DISCROBOT_SIM_INVALID;
  return Guard([&] {
    Sim &s = *SimOf(sim);
    std::lock_guard<std::mutex> lock(s.mutex);
    bool going = true;
    // Once the sink returns 0, going stays false: the remaining pieces are skipped without another
    // call to the sink, and the result becomes IO.
    WriteState(s, [&](const char *data, size_t length) {
      // Pieces are small; a longer one goes in parts a 32-bit length holds.
      while (going && length > 0) {
        // A piece of 2.5 MiB would reach the sink as 1 MiB, 1 MiB and 0.5 MiB.
        const uint32_t part = static_cast<uint32_t>(std::min<size_t>(length, 1u << 20));
        going = write(user, data, part) != 0;
        data += part;
        length -= part;
      }
    });
    return going ? DISCROBOT_SIM_OK : DISCROBOT_SIM_IO;
  });
}

DISCROBOT_SIM_API int32_t discrobot_sim_load_state(discrobot_sim *sim, const char *text, char *error,
                                                   uint32_t error_size) {
  CopyError("", error, error_size);
  if (!sim || !text) return DISCROBOT_SIM_INVALID;
  // As in discrobot_sim_load_scenario, the reason is kept outside the guarded body and copied to
  // the caller after the lock is released.
  std::string why;
  const int32_t r = Guard([&] {
    Sim &s = *SimOf(sim);
    std::lock_guard<std::mutex> lock(s.mutex);
    return LoadState(s, text, why);
  });
  CopyError(why, error, error_size);
  return r;
}

}  // extern "C"
