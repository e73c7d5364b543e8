// The replay's exported functions: loading, running the recorded host calls
// on threads of their own, the replayer a host drives itself, and the
// outcome in words.
#include <cstdio>
#include <cstring>
#include <latch>
#include <thread>

#include "replay_internal.h"

// The handle holds the Replay by value, so deleting the handle frees the recording and the queues
// with it.
struct discrobot_sim_replay {
  discrobot::replay::Replay replay;
};

namespace discrobot::replay {

namespace api {

// Text that is too long is cut and still terminated: "fault" into 4 bytes gives "fau". A null or
// zero-sized buffer is left alone, so callers may pass on optional buffers unchecked.
void CopyText(const std::string &text, char *out, size_t size) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text.c_str());
}

// *out is written only on success, when ownership passes to the caller. If parsing fails, the
// unique_ptr frees the half-filled replay and the reason goes to error.
int32_t Load(const std::string &text, discrobot_sim_replay **out, char *error, uint32_t error_size) {
  auto replay = std::make_unique<discrobot_sim_replay>();
  std::string why;
  if (!ParseRecording(text, replay->replay.rec, why)) {
    CopyText(why, error, error_size);
    return DISCROBOT_SIM_BAD_STATE;
  }
  *out = replay.release();
  return DISCROBOT_SIM_OK;
}

// Puts the replay's ports in place; false when the library is initialised.
bool Install(Replay &r) {
  // The virtual clock starts at the recording's own start tick, so that times the library reads
  // can agree with the recorded ones.
  r.clock = discrobot_vclock_create(r.rec.info.start_tick, nullptr);
  if (!r.clock) return false;
  discrobot_vclock_port(r.clock, &r.vclock_port);
  // The host's ports are saved before any is replaced. Uninstall puts back exactly these copies.
  discrobot_get_spooler_port(&r.old_spooler);
  discrobot_get_registry_port(&r.old_registry);
  discrobot_get_clock_port(&r.old_clock);
  discrobot_get_logfile_port(&r.old_logfile);
  discrobot_get_notice_port(&r.old_notice);
  discrobot_get_events_port(&r.old_events);
  discrobot_spooler_port spooler;
  discrobot_registry_port registry;
  discrobot_clock_port clock;
  discrobot_logfile_port logfile;
  discrobot_notice_port notice;
  discrobot_events_port events;
  ReplayPorts(r, spooler, registry, clock, logfile, notice, events);
  // The spooler port goes first because its refusal is the test for an initialised library. At
  // that point no port has been changed, so the clock is all there is to undo.
  if (discrobot_set_spooler_port(&spooler) != DISCROBOT_PORT_OK) {
    discrobot_vclock_destroy(r.clock);
    r.clock = nullptr;
    return false;
  }
  discrobot_set_registry_port(&registry);
  discrobot_set_clock_port(&clock);
  discrobot_set_logfile_port(&logfile);
  discrobot_set_notice_port(&notice);
  // Events are told only when the recorded host listened to them.
  bool listened = false;
  // Each matching entry overwrites the last, so the final one decides: a listener set and later
  // removed leaves the events port off.
  for (const Entry &e : r.rec.entries)
    if (e.kind == Kind::kHost && e.op == "discrobot_set_events_port") listened = Given(e.args, "port");
  discrobot_set_events_port(listened ? &events : nullptr);
  // One mark for each entry, all clear. They have to be sized before the End and Begin calls
  // below.
  r.begun.assign(r.rec.entries.size(), 0);
  r.ended.assign(r.rec.entries.size(), 0);
  // A thread's wait for a library lock is no call of the session's.
  for (uint32_t i = 0; i < r.rec.entries.size(); ++i)
    if (r.rec.entries[i].lock_wait) End(r, i);
  // Each recorded thread gets a queue under its recorded name, holding the indices of its entries
  // in r.rec.entries.
  for (const auto &[name, list] : r.rec.threads) {
    ThreadQueue &q = r.queues[name];
    q.name = name;
    q.entries = list;
  }
  // A host that makes its calls itself makes them when it likes: only the
  // library's calls out take turns.
  if (!r.hosts_call)
    for (uint32_t i = 0; i < r.rec.entries.size(); ++i)
      if (r.rec.entries[i].kind == Kind::kHost) {
        // Host entries are marked as begun and ended in advance, so that no library call waits for
        // a host call the replay will not make itself.
        Begin(r, i);
        End(r, i);
      }
  // These come last, once queues and marks are complete. Uninstall does nothing until installed is
  // set, which is why the failures above clean up after themselves.
  SetActiveReplay(&r);
  r.installed = true;
  return true;
}

// Calls the recording holds that never came, in a recording that ended
// cleanly, are the divergence: the first of them.
void CheckLeftOver(Replay &r) {
  std::lock_guard<std::mutex> lock(r.mutex);
  // A replay that has stopped already has its outcome, and a recording without a clean end may
  // well lack calls, so neither is checked.
  if (r.stopped || r.rec.info.ending != DISCROBOT_SIM_REPLAY_END_CLEAN) return;
  // The cursor counts places in by_seq. With 40 entries, a cursor of 40 means all were used, while
  // 37 makes by_seq[37] the first one that never came.
  if (r.cursor >= r.rec.by_seq.size()) return;
  const Entry &e = r.rec.entries[r.rec.by_seq[r.cursor]];
  auto it = r.queues.find(e.thread);
  Diverge(r, &e, it == r.queues.end() ? nullptr : &it->second, "nothing: the session ended without it");
}

void Uninstall(Replay &r) {
  if (!r.installed) return;
  // A library left initialised (a divergence, a recording cut short) is
  // torn down on the replay's ports, which answer as a failing spooler
  // once the replay has stopped.
  int32_t put_back = discrobot_set_spooler_port(&r.old_spooler);
  // A refusal here means the library is still initialised. It has to be destroyed while the
  // replay's ports are in place, and only then can the spooler port be put back.
  if (put_back == DISCROBOT_PORT_BUSY) {
    {
      // The lock is confined to this block. It must be free before the closer thread runs, because
      // Robot_Destroy calls out through the replay's ports.
      std::lock_guard<std::mutex> lock(r.mutex);
      if (!r.stopped && r.rec.info.ending == DISCROBOT_SIM_REPLAY_END_CLEAN) {
        Diverge(r, nullptr, nullptr, "the library still initialised after the recording's last call");
      } else if (!r.stopped) {
        // With a recording that was cut short, a library left running is expected, so this is no
        // divergence: ran_out makes Fill report DISCROBOT_SIM_REPLAY_ENDED.
        r.stopped = true;
        r.ran_out = true;
      }
    }
    // Robot_Destroy runs on a thread that joins the virtual clock just for this, so the caller's
    // own thread need not be attached. It is joined before the port is tried again.
    std::thread closer([&r] {
      discrobot_vclock_attach(r.clock);
      Robot_Destroy();
      discrobot_vclock_detach(r.clock);
    });
    closer.join();
    put_back = discrobot_set_spooler_port(&r.old_spooler);
  }
  if (put_back != DISCROBOT_PORT_OK) discrobot_set_spooler_port(nullptr);
  // A default port copied out may lack what an installed one needs (the
  // events port's callback): then the default itself goes back.
  if (discrobot_set_registry_port(&r.old_registry) != DISCROBOT_PORT_OK) discrobot_set_registry_port(nullptr);
  if (discrobot_set_clock_port(&r.old_clock) != DISCROBOT_PORT_OK) discrobot_set_clock_port(nullptr);
  if (discrobot_set_logfile_port(&r.old_logfile) != DISCROBOT_PORT_OK) discrobot_set_logfile_port(nullptr);
  if (discrobot_set_notice_port(&r.old_notice) != DISCROBOT_PORT_OK) discrobot_set_notice_port(nullptr);
  if (discrobot_set_events_port(&r.old_events) != DISCROBOT_PORT_OK) discrobot_set_events_port(nullptr);
  SetActiveReplay(nullptr);
  // The clock goes last, because the replay's clock port served the library until the old one was
  // put back above.
  discrobot_vclock_destroy(r.clock);
  r.clock = nullptr;
  r.installed = false;
}

std::string Ending(const discrobot_sim_replay_info &info) {
  const std::string last = "line " + std::to_string(info.last_line);
  switch (info.ending) {
    case DISCROBOT_SIM_REPLAY_END_LIMIT: return "it stops at its size limit, at " + last;
    case DISCROBOT_SIM_REPLAY_END_CUT:
      return "it ends at " + last + ", cut in the middle of line " + std::to_string(info.last_line + 1);
    case DISCROBOT_SIM_REPLAY_END_OPEN: return "it ends at " + last + " with no end line";
    default: return "it ends cleanly at " + last;
  }
}

// The order of the cases is their rank. A divergence outweighs a recording that ran out, and a
// recording without a clean end gives DISCROBOT_SIM_REPLAY_ENDED even if every call matched.
// DISCROBOT_SIM_REPLAY_SAME therefore needs both a clean end and no divergence.
void Fill(Replay &r, discrobot_sim_replay_result *out) {
  if (!out) return;
  std::lock_guard<std::mutex> lock(r.mutex);
  *out = discrobot_sim_replay_result{};
  out->host_calls = r.host_calls;
  out->port_calls = r.port_calls;
  if (r.divergence) {
    const Divergence &d = *r.divergence;
    out->outcome = DISCROBOT_SIM_REPLAY_DIVERGED;
    out->seq = d.seq;
    out->line = d.line;
    CopyText(d.thread, out->thread, sizeof out->thread);
    CopyText(d.recorded, out->recorded, sizeof out->recorded);
    CopyText(d.came, out->came, sizeof out->came);
    CopyText(d.host_call, out->host_call, sizeof out->host_call);
    CopyText(d.last_status, out->last_status, sizeof out->last_status);
  } else if (r.ran_out || r.rec.info.ending != DISCROBOT_SIM_REPLAY_END_CLEAN) {
    out->outcome = DISCROBOT_SIM_REPLAY_ENDED;
    CopyText(Ending(r.rec.info), out->came, sizeof out->came);
  } else {
    out->outcome = DISCROBOT_SIM_REPLAY_SAME;
  }
}

// Works through one recorded host thread. Each turn of the loop looks at the entry at q.next;
// MakeHostCall moves past it, and the library's calls out made during it use up the port entries
// that follow. The loop ends when the entries are used up or the replay stops.
void HostThread(Replay &r, ThreadQueue &q, std::latch &ready) {
  discrobot_vclock_attach(r.clock);
  SetCurrentQueue(&q);
  // Every host thread takes part before any makes a call, so that none
  // sees time pass while another has not yet joined.
  ready.arrive_and_wait();
  for (;;) {
    uint32_t index;
    {
      // The lock covers only the look at the queue. MakeHostCall takes the same mutex, which is
      // not recursive, so holding it across the call would deadlock.
      std::lock_guard<std::mutex> lock(r.mutex);
      if (r.stopped || q.next >= q.entries.size()) break;
      index = q.entries[q.next];
    }
    // Port entries are used up inside the host call that made them, so one found here, between
    // host calls, has no call to belong to.
    if (r.rec.entries[index].kind == Kind::kPort) {
      bool orphans;
      {
        std::lock_guard<std::mutex> lock(r.mutex);
        orphans = OrphanTail(r, q, q.next);
      }
      if (orphans) {
        // The calls of a host call the cut took the line of: this
        // thread's recording is over.
        EndOfThread(r, &q, "the rest of a host call the recording lost");
        break;
      }
      // A library call out with no host call around it to make it.
      if (AwaitTurn(r, index)) {
        std::lock_guard<std::mutex> lock(r.mutex);
        Diverge(r, &r.rec.entries[index], &q, "nothing: no host call on this thread made it");
      }
      break;
    }
    MakeHostCall(r, q, index, false);
  }
  // Every way out of the loop passes here, so the thread gives up its queue and its place on the
  // clock before it ends.
  SetCurrentQueue(nullptr);
  discrobot_vclock_detach(r.clock);
}

// After the host threads: the workers go on to the recording's end.
void AwaitWorkers(Replay &r) {
  // This queue has no entries and lives on the stack, so it must stop being the current one before
  // the function returns.
  ThreadQueue closing;
  closing.name = "closing";
  discrobot_vclock_attach(r.clock);
  SetCurrentQueue(&closing);
  // UINT32_MAX is no entry's index, so this waits for the end of the recording and not for a
  // particular call.
  AwaitTurn(r, UINT32_MAX);
  // Workers still alive get at most kStallMs virtual milliseconds, one at a time. The lock is let
  // go before each sleep so that they can move on and finish.
  for (uint64_t waited = 0; waited < kStallMs; ++waited) {
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      if (r.stopped || r.live_workers == 0) break;
    }
    discrobot_vclock_sleep(r.clock, 1);
  }
  SetCurrentQueue(nullptr);
  discrobot_vclock_detach(r.clock);
}

// A replay runs once. ran is set only after Install succeeds, so a run refused with
// DISCROBOT_SIM_BUSY can be tried again. hosts_call must be set before Install, which reads it to
// decide whether host entries wait for their turn.
int32_t Run(Replay &r, discrobot_sim_replay_result *out) {
  if (r.ran || r.installed) return DISCROBOT_SIM_INVALID;
  r.hosts_call = true;
  if (!Install(r)) return DISCROBOT_SIM_BUSY;
  r.ran = true;
  std::vector<ThreadQueue *> hosts;
  // A search for the prefix at position 0 only: "host 2" is taken, while a thread whose name
  // merely contains "host " further on is not.
  for (auto &[name, q] : r.queues)
    if (name.rfind("host ", 0) == 0) hosts.push_back(&q);
  {
    // The latch is declared before the threads and they are joined within this block, so it
    // outlives every thread that waits on it.
    std::latch ready(static_cast<std::ptrdiff_t>(hosts.size()));
    std::vector<std::thread> threads;
    try {
      threads.reserve(hosts.size());
      for (ThreadQueue *q : hosts) threads.emplace_back([&r, q, &ready] { HostThread(r, *q, ready); });
    } catch (const std::exception &) {
      // The system gave no more threads: those started go no further.
      {
        std::lock_guard<std::mutex> lock(r.mutex);
        Diverge(r, nullptr, nullptr, "no thread for every recorded host thread on this machine");
      }
      // Arrives in place of the threads that never started. With 5 hosts and 3 threads it counts
      // down 2; without that, the 3 would wait forever and so would the joins below. The
      // divergence is recorded first, so the threads released find the replay stopped.
      ready.count_down(static_cast<std::ptrdiff_t>(hosts.size() - threads.size()));
    }
    for (std::thread &t : threads) t.join();
  }
  std::thread([&r] { AwaitWorkers(r); }).join();
  // Left-over calls are looked for before Uninstall, which may record a divergence of its own for
  // a library still initialised. Fill comes last so that it sees whichever was found.
  CheckLeftOver(r);
  Uninstall(r);
  Fill(r, out);
  return DISCROBOT_SIM_OK;
}

}  // namespace api

}  // namespace discrobot::replay

namespace dr_api = discrobot::replay::api;

// The error text is cleared before anything else, so it is empty after success and after bad
// arguments. A file that can't be read gives DISCROBOT_SIM_IO and one that can't be parsed
// DISCROBOT_SIM_BAD_STATE.
DISCROBOT_SIM_API int32_t discrobot_sim_replay_load(const char *path, discrobot_sim_replay **out, char *error,
                                                    uint32_t error_size) {
  dr_api::CopyText("", error, error_size);
  if (!path || !out) return DISCROBOT_SIM_INVALID;
  *out = nullptr;
  try {
    std::string text, why;
    if (!discrobot::replay::ReadRecordingFile(path, DISCROBOT_SIM_REPLAY_MAX_BYTES, text, why)) {
      dr_api::CopyText(why, error, error_size);
      return DISCROBOT_SIM_IO;
    }
    return dr_api::Load(text, out, error, error_size);
  } catch (const std::bad_alloc &) {
    dr_api::CopyText("not enough memory for the recording", error, error_size);
    return DISCROBOT_SIM_IO;
  }
}

// The text is taken by length and needs no terminator. A null text is accepted with length 0 and
// goes to the parser as an empty recording.
DISCROBOT_SIM_API int32_t discrobot_sim_replay_load_text(const char *text, uint32_t length, discrobot_sim_replay **out,
                                                         char *error, uint32_t error_size) {
  dr_api::CopyText("", error, error_size);
  if ((!text && length) || !out) return DISCROBOT_SIM_INVALID;
  *out = nullptr;
  try {
    return dr_api::Load(std::string(text ? text : "", length), out, error, error_size);
  } catch (const std::bad_alloc &) {
    dr_api::CopyText("not enough memory for the recording", error, error_size);
    return DISCROBOT_SIM_IO;
  }
}

// An installed replay is refused because the library's ports still lead to it;
// discrobot_sim_replay_finish has to come first.
DISCROBOT_SIM_API int32_t discrobot_sim_replay_destroy(discrobot_sim_replay *replay) {
  if (!replay) return DISCROBOT_SIM_INVALID;
  if (replay->replay.installed) return DISCROBOT_SIM_BUSY;
  std::unique_ptr<discrobot_sim_replay> owned(replay);
  return DISCROBOT_SIM_OK;
}

DISCROBOT_SIM_API int32_t discrobot_sim_replay_get_info(discrobot_sim_replay *replay, discrobot_sim_replay_info *out) {
  if (!replay || !out) return DISCROBOT_SIM_INVALID;
  *out = replay->replay.rec.info;
  return DISCROBOT_SIM_OK;
}

DISCROBOT_SIM_API int32_t discrobot_sim_replay_run(discrobot_sim_replay *replay, discrobot_sim_replay_result *out) {
  if (!replay) return DISCROBOT_SIM_INVALID;
  return dr_api::Run(replay->replay, out);
}

// Begins a replay whose host calls come from the program itself. It can be done once for each
// replay and has to be ended by discrobot_sim_replay_finish, which restores the ports.
DISCROBOT_SIM_API int32_t discrobot_sim_replay_install(discrobot_sim_replay *replay) {
  if (!replay || replay->replay.ran || replay->replay.installed) return DISCROBOT_SIM_INVALID;
  discrobot::replay::Replay &r = replay->replay;
  r.hosts_call = false;
  if (!dr_api::Install(r)) return DISCROBOT_SIM_BUSY;
  r.ran = true;
  return DISCROBOT_SIM_OK;
}

// The calling thread takes the part of the recorded thread "host N". A number the recording
// doesn't have gets a new queue with no entries, and 0 is refused.
DISCROBOT_SIM_API int32_t discrobot_sim_replay_be_host(discrobot_sim_replay *replay, uint32_t host) {
  if (!replay || !replay->replay.installed || host == 0) return DISCROBOT_SIM_INVALID;
  discrobot::replay::Replay &r = replay->replay;
  discrobot::replay::ThreadQueue *q;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    const std::string name = "host " + std::to_string(host);
    q = &r.queues[name];
    if (q->name.empty()) q->name = name;
  }
  discrobot::replay::SetCurrentQueue(q);
  discrobot_vclock_attach(r.clock);
  return DISCROBOT_SIM_OK;
}

// For a program that drives the library itself: it leads to the same function that a replayed
// Robot_SetOpenCloseFunction installs.
DISCROBOT_SIM_API void DISCROBOT_CALL discrobot_sim_replay_open_close_callback(const char *robotName, uint32_t zero1,
                                                                              uint32_t zero2, uint32_t fClose) {
  discrobot::replay::RobotOpenClose(robotName, zero1, zero2, fClose);
}

// The wait is in the replay's virtual time, so it need not take ms real milliseconds.
DISCROBOT_SIM_API int32_t discrobot_sim_replay_sleep(discrobot_sim_replay *replay, uint32_t ms) {
  if (!replay || !replay->replay.installed) return DISCROBOT_SIM_INVALID;
  discrobot_vclock_sleep(replay->replay.clock, ms);
  return DISCROBOT_SIM_OK;
}

DISCROBOT_SIM_API int32_t discrobot_sim_replay_finish(discrobot_sim_replay *replay, discrobot_sim_replay_result *out) {
  if (!replay || !replay->replay.installed) return DISCROBOT_SIM_INVALID;
  discrobot::replay::Replay &r = replay->replay;
  // A caller that became a host gives that up before it blocks in the join below, where it would
  // be attached to the virtual clock without sleeping on it.
  if (discrobot::replay::CurrentQueue()) {
    discrobot::replay::SetCurrentQueue(nullptr);
    discrobot_vclock_detach(r.clock);
  }
  std::thread([&r] { dr_api::AwaitWorkers(r); }).join();
  dr_api::CheckLeftOver(r);
  dr_api::Uninstall(r);
  dr_api::Fill(r, out);
  return DISCROBOT_SIM_OK;
}

// Returns the full length without the terminator, even when the text was cut: a report of 300
// characters into 100 bytes copies 99 and returns 300. A null text therefore serves to ask for the
// size.
DISCROBOT_SIM_API uint32_t discrobot_sim_replay_report(const discrobot_sim_replay_result *result, char *text,
                                                       uint32_t size) {
  if (!result) return 0;
  const std::string report = discrobot::replay::Report(*result);
  dr_api::CopyText(report, text, size);
  return static_cast<uint32_t>(report.size());
}

// The story is made on request, here and in discrobot_sim_replay_story_item, so either may be
// called first.
DISCROBOT_SIM_API uint32_t discrobot_sim_replay_story_count(discrobot_sim_replay *replay) {
  if (!replay) return 0;
  discrobot::replay::MakeStory(replay->replay);
  return static_cast<uint32_t>(replay->replay.story.size());
}

DISCROBOT_SIM_API int32_t discrobot_sim_replay_story_item(discrobot_sim_replay *replay, uint32_t index,
                                                          discrobot_sim_story_item *out) {
  if (!replay || !out) return DISCROBOT_SIM_INVALID;
  discrobot::replay::MakeStory(replay->replay);
  // Valid indices run from 0 to the count less one; with 3 items, index 3 gives
  // DISCROBOT_SIM_NOT_FOUND.
  if (index >= replay->replay.story.size()) return DISCROBOT_SIM_NOT_FOUND;
  *out = replay->replay.story[index];
  return DISCROBOT_SIM_OK;
}
