// The replay's inner records: a recording as loaded (its lines, by thread
// and in the order their calls began), the state of a replay under way, and
// the functions each replay file offers the others.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "discrobot/port.h"
#include "discrobot/sim.h"
#include "discrobot/vclock.h"

namespace discrobot::replay {

using json = nlohmann::json;

// The longest line a recording may hold: a discovery of many printers with
// their device modes in hex is the longest a recorder writes.
inline constexpr size_t kMaxLineBytes = 4u * 1024u * 1024u;
// The most bytes a host call's array may take in a replay (the names of
// Robot_EnumRobots): a recording asks for it, and it is input.
inline constexpr uint64_t kMaxHostArray = 16u * 1024u * 1024u;
// How long, in virtual milliseconds, a thread waits for its turn while no
// call begins anywhere before the replay gives up on the call it waits for.
inline constexpr uint64_t kStallMs = 20000;

enum class Kind { kHost, kPort };

// One call of the recording. Strings in args, out and result hold the
// recorded bytes (each \u00XX turned back into its byte).
struct Entry {
  uint32_t line = 0;  // from 1
  uint32_t seq = 0;
  std::string thread;
  Kind kind = Kind::kHost;
  std::string port;  // port lines: "spooler", "registry", "clock", "notice", "events", "open_close"
  std::string op;    // the host line's fn, the port line's op
  json args = json::object();
  json out = json::object();
  json result;       // null when the call returns nothing
  bool lock_wait = false;  // a clock sleep of 1 ms: a thread waiting for a library lock
};

struct Recording {
  discrobot_sim_replay_info info{};
  std::vector<Entry> entries;              // in the file's order
  std::vector<uint32_t> by_seq;            // entries to replay, in the order they began
  std::vector<uint32_t> rank;              // each entry's place in by_seq (lock waits: none)
  std::map<std::string, std::vector<uint32_t>> threads;  // each thread's entries, by seq
};

// Reads and checks a recording's text; false with a reason naming the line.
bool ParseRecording(const std::string &text, Recording &out, std::string &error);
// Reads a user's file: a regular file only, no link followed, no open that
// waits, at most `most` bytes.
bool ReadRecordingFile(const char *path, uint64_t most, std::string &text, std::string &error);

// Field readers that never throw: a missing or mistyped member reads as 0,
// an empty text or null.
uint32_t U32(const json &object, const char *key);
int32_t I32(const json &object, const char *key);
std::string Text(const json &object, const char *key);
bool Given(const json &object, const char *key);  // present and not null
std::string Hex(const uint8_t *data, size_t size);
std::vector<uint8_t> FromHex(const std::string &hex);

// ---- Words --------------------------------------------------------------

// A call as an operator reads it: the operation, its robot, and what it
// carried (frames by command name, status replies by their meaning).
std::string DescribeEntry(const Entry &entry, const std::map<uint32_t, std::string> &handles);
std::string DescribeFrames(const std::vector<uint8_t> &bytes);
std::string CommandName(uint32_t opcode);
// A status reply's meaning: state letter, error flags, last command, trays.
std::string DescribeStatus(const std::vector<uint8_t> &reply);
// What differs between two status replies, byte by byte, in words.
std::string DescribeStatusChange(const std::vector<uint8_t> &was, const std::vector<uint8_t> &now);
std::string DescribeFlags(uint32_t flags);
std::string DescribeResult(uint32_t result);
std::string Compact(const json &value);  // a value as short text (bytes as recorded)

// ---- A replay under way --------------------------------------------------

struct ThreadQueue {
  std::string name;
  std::vector<uint32_t> entries;  // into Recording::entries, by seq
  size_t next = 0;
  // The host call this thread is in (its entry), for the report; -1: none.
  int64_t host_call = -1;
  std::string robot;              // the robot that host call names
  std::string last_status;        // the last status reply it read, in words
  bool started = false;           // a worker: the library started it
};

struct Divergence {
  uint32_t seq = 0, line = 0;
  std::string thread, recorded, came, host_call, last_status;
};

// A worker's start: the clock's own token, and the thread it stands for.
struct SpawnToken {
  void *clock_token = nullptr;
  ThreadQueue *queue = nullptr;
};

struct Replay {
  Recording rec;

  // Guards everything below; taken for moments only, never across a call
  // into the library or a sleep.
  std::mutex mutex;
  std::map<std::string, ThreadQueue> queues;
  std::vector<uint8_t> begun;   // per entry
  size_t cursor = 0;            // into rec.by_seq: the first call not yet begun
  // Lines are written as calls end: a call that waits (a sleep) returns
  // only once every call whose line comes before its own has ended, so
  // that what a thread does after a sleep comes after what the others did
  // meanwhile, as it did when recorded.
  std::vector<uint8_t> ended;   // per entry
  size_t end_cursor = 0;        // into rec.entries: the first call not yet ended
  uint64_t progress = 0;        // calls begun so far
  uint64_t progress_ms = 0;     // the clock's time of the last one
  std::map<std::string, uint32_t> jobs_started;  // per robot: workers started
  std::deque<SpawnToken> tokens;
  std::map<uint32_t, std::string> handles;  // printer handle -> queue name
  bool stopped = false;
  bool ran_out = false;         // the recording ran out (cut or limit)
  std::optional<Divergence> divergence;
  uint32_t host_calls = 0, port_calls = 0;
  uint32_t live_workers = 0;
  // Threads whose part of a recording cut short is over, waiting for the
  // others to reach its end: a stall meanwhile is the recording's end.
  uint32_t ending_waiters = 0;

  bool hosts_call = true;       // run: the replay makes the host calls
  bool installed = false;
  bool ran = false;
  bool initialised = false;     // the library is initialised by a replayed call

  discrobot_vclock *clock = nullptr;
  discrobot_clock_port vclock_port{};
  // The ports in force before install, put back after.
  discrobot_spooler_port old_spooler{};
  discrobot_registry_port old_registry{};
  discrobot_clock_port old_clock{};
  discrobot_logfile_port old_logfile{};
  discrobot_notice_port old_notice{};
  discrobot_events_port old_events{};

  std::vector<discrobot_sim_story_item> story;
  bool story_made = false;
};

// The calling thread's queue in the replay (null: a thread it does not know).
ThreadQueue *CurrentQueue();
void SetCurrentQueue(ThreadQueue *queue);

// Waits (on the virtual clock) until entry `index` may begin; false when
// the replay stopped meanwhile. Called without the mutex.
bool AwaitTurn(Replay &r, uint32_t index);
// Marks an entry begun, or ended. Under the mutex.
void Begin(Replay &r, uint32_t index);
void End(Replay &r, uint32_t index);
// Waits (on the virtual clock) until every entry before `index` in the
// file has ended; false when the replay stopped meanwhile.
bool AwaitEnd(Replay &r, uint32_t index);
// Stops the replay at its first divergence (later ones are not kept).
// Under the mutex.
void Diverge(Replay &r, const Entry *recorded, const ThreadQueue *queue, const std::string &came);
// The recording ran out on a thread: as recorded up to its end (a recording
// that ended cleanly diverges instead). Under the mutex.
void RunOut(Replay &r, ThreadQueue *queue, const std::string &came);
std::string HostCallWords(const Replay &r, const ThreadQueue *queue);
// Whether a host thread's calls from `from` on are library calls of a host
// call whose own line the recording lost (a recording cut short, or at its
// limit). Under the mutex.
bool OrphanTail(const Replay &r, const ThreadQueue &queue, size_t from);
// A thread whose recording is over waits for the others to reach the
// recording's end, then the replay ends there. Called without the mutex.
void EndOfThread(Replay &r, ThreadQueue *queue, const std::string &came);

// Matches a library call out on the calling thread. Returns the recorded
// entry to answer from, or null when the replay has stopped (the caller
// then answers as a failing platform would). `came` holds the call as it
// came, in the recording's shape; `ignore` lists args not compared.
const Entry *Expect(Replay &r, const char *port, const char *op, const json &came_args,
                    std::initializer_list<const char *> ignore = {});
// Makes the host calls the recording holds next on this thread from within
// the callback that is its entry `callback`.
void MakeNestedHostCalls(Replay &r, const Entry &callback);
// Makes one recorded host call and compares what it gives.
// nested: from within a callback, whose thread goes on with the outer call.
void MakeHostCall(Replay &r, ThreadQueue &queue, uint32_t index, bool nested);

// What the ports share: the replay a port's user is, texts and handles in
// the recording's shape, a call's recorded result.
namespace ports_common {
inline Replay &R(void *user) { return *static_cast<Replay *>(user); }
inline json Str(const char *text) { return text ? json(std::string(text)) : json(); }
inline uint32_t HandleNumber(void *handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }
inline void *HandleOf(uint32_t number) { return reinterpret_cast<void *>(static_cast<uintptr_t>(number)); }
inline uint32_t Result32(const Entry &e) {
  return e.result.is_number() ? static_cast<uint32_t>(e.result.get<int64_t>()) : 0;
}
// Recorded bytes into the library's buffer, at most size of them.
inline void Copy(const std::vector<uint8_t> &bytes, uint8_t *buffer, uint32_t size) {
  if (buffer && !bytes.empty()) std::memcpy(buffer, bytes.data(), std::min<size_t>(bytes.size(), size));
}
}  // namespace ports_common

// The replay's spooler port (replay_spooler.cpp).
void SpoolerPort(Replay &r, discrobot_spooler_port &out);
// The ports the replay installs.
void ReplayPorts(Replay &r, discrobot_spooler_port &spooler, discrobot_registry_port &registry,
                 discrobot_clock_port &clock, discrobot_logfile_port &logfile, discrobot_notice_port &notice,
                 discrobot_events_port &events);
void DISCROBOT_CALL RobotOpenClose(const char *robot, uint32_t zero1, uint32_t zero2, uint32_t close);
Replay *ActiveReplay();
void SetActiveReplay(Replay *replay);

void MakeStory(Replay &r);
std::string Report(const discrobot_sim_replay_result &result);

}  // namespace discrobot::replay
