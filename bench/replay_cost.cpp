// What a replay costs: the kept recording of a three-disc publishing run
// (src/sim/tests/recordings/publish_three.jsonl: 20 minutes of robot time,
// every poll and log line of it) loaded and replayed through the library.
//
//   Replay/PublishThree     the time of one load and replay; its counters:
//                           us_per_call (per recorded call, load included)
//                           and day_seconds, what a day of such a session
//                           (72 runs in a row) would take to replay
//
// On virtual time: nothing waits in real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "discrobot/sim.h"
#include "registrations.h"

namespace discrobot::bench {
namespace {

const std::string kRecording = std::string(DISCROBOT_RECORDINGS) + "/publish_three.jsonl";

void ReplayOnce(benchmark::State &state) {
  uint64_t calls = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    discrobot_sim_replay *replay = nullptr;
    char error[256] = "";
    if (discrobot_sim_replay_load(kRecording.c_str(), &replay, error, sizeof error) != DISCROBOT_SIM_OK) {
      state.SkipWithError(error);
      NoteFailure();
      return;
    }
    discrobot_sim_replay_result result{};
    discrobot_sim_replay_run(replay, &result);
    discrobot_sim_replay_destroy(replay);
    if (result.outcome != DISCROBOT_SIM_REPLAY_SAME) {
      state.SkipWithError("the kept recording diverged");
      NoteFailure();
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    calls += result.host_calls + result.port_calls;
  }
  if (calls == 0) return;
  state.counters["us_per_call"] = seconds * 1e6 / static_cast<double>(calls);
  // A run of three discs takes about 20 minutes of robot time: 72 a day.
  state.counters["day_seconds"] = seconds / static_cast<double>(state.iterations()) * 72.0;
}

}  // namespace

void RegisterReplayCost() {
  benchmark::RegisterBenchmark("Replay/PublishThree", ReplayOnce)->Unit(benchmark::kMillisecond)->Iterations(5);
}

}  // namespace discrobot::bench
