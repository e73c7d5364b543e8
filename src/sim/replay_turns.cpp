// Whose turn it is. Each recorded call begins in the order the calls began
// when the recording was made (their seq), and a call that comes is matched
// against its own thread's next recorded call, never the file's next line:
// two threads whose calls overlap in another way on this machine diverge
// only when one of them does something else.
//
// A thread waits for its turn by sleeping on the virtual clock a
// millisecond at a time, so the clock sees it waiting and lets the thread
// whose turn it is run; the library never sees that time (its clock shows
// the recorded ticks). A wait in which no call begins anywhere for
// kStallMs ends the replay: the call it waits for never came.
#include "replay_internal.h"

namespace discrobot::replay {

namespace turns {
thread_local ThreadQueue *t_queue = nullptr;

// The next entry of a queue that the replay matches: in a replay that
// leaves the host calls to the host, the host lines are passed over.
int64_t NextEntry(Replay &r, ThreadQueue &q) {
  while (q.next < q.entries.size()) {
    const uint32_t index = q.entries[q.next];
    if (r.hosts_call || r.rec.entries[index].kind == Kind::kPort) return index;
    Begin(r, index);
    End(r, index);
    ++q.next;
  }
  return -1;
}

bool Same(const json &recorded, const json &came, std::initializer_list<const char *> ignore) {
  if (!came.is_object()) return recorded == came;
  for (auto it = came.begin(); it != came.end(); ++it) {
    bool skip = false;
    for (const char *key : ignore) skip = skip || it.key() == key;
    if (skip) continue;
    const auto there = recorded.find(it.key());
    const json missing;
    if ((there == recorded.end() ? missing : *there) != it.value()) return false;
  }
  return true;
}

std::string CameWords(Replay &r, const char *port, const char *op, const json &args) {
  Entry e;
  e.kind = Kind::kPort;
  e.port = port;
  e.op = op;
  e.args = args;
  return DescribeEntry(e, r.handles);
}
}  // namespace turns

ThreadQueue *CurrentQueue() { return turns::t_queue; }
void SetCurrentQueue(ThreadQueue *queue) { turns::t_queue = queue; }

void Begin(Replay &r, uint32_t index) {
  if (r.begun[index]) return;
  r.begun[index] = 1;
  r.progress += 1;
  r.progress_ms = discrobot_vclock_elapsed(r.clock);
  while (r.cursor < r.rec.by_seq.size() && r.begun[r.rec.by_seq[r.cursor]]) ++r.cursor;
}

void End(Replay &r, uint32_t index) {
  if (r.ended[index]) return;
  r.ended[index] = 1;
  r.progress += 1;
  r.progress_ms = discrobot_vclock_elapsed(r.clock);
  while (r.end_cursor < r.ended.size() && r.ended[r.end_cursor]) ++r.end_cursor;
}

std::string HostCallWords(const Replay &r, const ThreadQueue *queue) {
  if (!queue || queue->host_call < 0) return {};
  const Entry &e = r.rec.entries[static_cast<size_t>(queue->host_call)];
  return "line " + std::to_string(e.line) + ", " + DescribeEntry(e, r.handles);
}

void Diverge(Replay &r, const Entry *recorded, const ThreadQueue *queue, const std::string &came) {
  if (r.stopped) return;
  r.stopped = true;
  Divergence d;
  if (recorded) {
    d.seq = recorded->seq;
    d.line = recorded->line;
    d.thread = recorded->thread;
    d.recorded = DescribeEntry(*recorded, r.handles);
  } else {
    d.recorded = "no more calls on this thread";
  }
  if (queue) {
    if (d.thread.empty()) d.thread = queue->name;
    d.last_status = queue->last_status;
  }
  d.came = came;
  d.host_call = HostCallWords(r, queue);
  r.divergence = std::move(d);
}

void RunOut(Replay &r, ThreadQueue *queue, const std::string &came) {
  if (r.rec.info.ending == DISCROBOT_SIM_REPLAY_END_CLEAN) {
    Diverge(r, nullptr, queue, came + ", which the recording does not hold");
    return;
  }
  if (r.stopped) return;
  r.stopped = true;
  r.ran_out = true;
}

namespace turns {
// Waits until `ready` holds (asked under the mutex), or the replay stops,
// or no call begins or ends anywhere for kStallMs: then the call the
// replay waits for first never came.
// `ending`: the wait is a thread's that ran out of a recording cut short;
// if the others stall meanwhile (one may wait for a lock that thread
// holds), the recording has simply ended there.
template <typename Ready>
bool Await(Replay &r, Ready ready, bool ending = false) {
  uint64_t seen = 0, since = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      if (r.stopped) return false;
      if (ready()) return true;
      const uint64_t now = discrobot_vclock_elapsed(r.clock);
      if (r.progress != seen) {
        seen = r.progress;
        since = now;
      } else if (now - since > kStallMs && (ending || r.ending_waiters > 0)) {
        r.stopped = true;
        r.ran_out = true;
        return false;
      } else if (now - since > kStallMs) {
        // The first call that neither began nor ended as recorded.
        const Entry &waited = r.cursor < r.rec.by_seq.size() ? r.rec.entries[r.rec.by_seq[r.cursor]]
                              : r.end_cursor < r.rec.entries.size() ? r.rec.entries[r.end_cursor]
                                                                    : r.rec.entries.back();
        auto it = r.queues.find(waited.thread);
        const ThreadQueue *q = it == r.queues.end() ? nullptr : &it->second;
        const bool never = waited.thread.rfind("worker", 0) == 0 && (!q || !q->started);
        Diverge(r, &waited, q,
                "nothing: " + waited.thread + " made no call for " + std::to_string(kStallMs / 1000) +
                    " s of waiting (its thread " + (never ? "was never started" : "went another way") + ")");
        return false;
      }
    }
    discrobot_vclock_sleep(r.clock, 1);
  }
}
}  // namespace turns

bool AwaitTurn(Replay &r, uint32_t index) {
  return turns::Await(r, [&] {
    return index == UINT32_MAX ? r.cursor >= r.rec.by_seq.size() : r.cursor == r.rec.rank[index];
  });
}

bool AwaitEnd(Replay &r, uint32_t index) {
  return turns::Await(r, [&] { return r.end_cursor >= index; });
}

bool OrphanTail(const Replay &r, const ThreadQueue &queue, size_t from) {
  // A host call's line is written when it returns: the lines of a call the
  // cut took are gone, and so is every later call of the thread, which
  // began after it returned. The host lines left after it on the thread
  // are those made within its callbacks.
  return r.rec.info.ending != DISCROBOT_SIM_REPLAY_END_CLEAN && from < queue.entries.size() &&
         r.rec.entries[queue.entries[from]].kind == Kind::kPort;
}

void EndOfThread(Replay &r, ThreadQueue *queue, const std::string &came) {
  if (r.rec.info.ending != DISCROBOT_SIM_REPLAY_END_CLEAN) {
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      ++r.ending_waiters;
    }
    const bool reached = turns::Await(r, [&] { return r.cursor >= r.rec.by_seq.size(); }, true);
    std::lock_guard<std::mutex> lock(r.mutex);
    --r.ending_waiters;
    if (!reached) return;
  }
  std::lock_guard<std::mutex> lock(r.mutex);
  RunOut(r, queue, came);
}

const Entry *Expect(Replay &r, const char *port, const char *op, const json &came_args,
                    std::initializer_list<const char *> ignore) {
  ThreadQueue *q = turns::t_queue;
  int64_t index = -1;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.stopped) return nullptr;
    if (!q) {
      Diverge(r, nullptr, nullptr, turns::CameWords(r, port, op, came_args) + " on a thread the recording does not know");
      return nullptr;
    }
    index = turns::NextEntry(r, *q);
  }
  if (index < 0) {
    // Nothing more is recorded on this thread: the others go on to the
    // recording's end first.
    EndOfThread(r, q, turns::CameWords(r, port, op, came_args));
    return nullptr;
  }
  const auto at = static_cast<uint32_t>(index);
  if (!AwaitTurn(r, at)) return nullptr;
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.stopped) return nullptr;
  const Entry &e = r.rec.entries[at];
  if (e.kind != Kind::kPort || e.port != port || e.op != op || !turns::Same(e.args, came_args, ignore)) {
    Diverge(r, &e, q, turns::CameWords(r, port, op, came_args));
    return nullptr;
  }
  Begin(r, at);
  // A sleep ends when its caller has waited for its end (SleepMs).
  if (!(e.port == "clock" && e.op == "sleep_ms")) End(r, at);
  ++q->next;
  ++r.port_calls;
  return &e;
}

void MakeNestedHostCalls(Replay &r, const Entry &callback) {
  ThreadQueue *q = turns::t_queue;
  if (!q || !r.hosts_call) return;
  for (;;) {
    int64_t index;
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      if (r.stopped) return;
      index = turns::NextEntry(r, *q);
      if (index < 0) return;
      // A call made from within the callback began after it and ended
      // before it, so its line comes first; the host's next call of its
      // own comes after the callback's line.
      const Entry &next = r.rec.entries[static_cast<size_t>(index)];
      if (next.kind != Kind::kHost || next.line > callback.line) return;
    }
    MakeHostCall(r, *q, static_cast<uint32_t>(index), true);
  }
}

}  // namespace discrobot::replay
