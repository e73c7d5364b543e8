// What recording a session costs, in one run of this binary (ratios and
// differences against the same calls unrecorded, measured here and now):
//
//   Record/PerLine          status calls against the stub robot with no
//                           delay, recorded and not: the difference per
//                           line the recording wrote (ns_per_line)
//   Record/SlowSpooler      the same status call against a spooler that
//                           takes 1 ms per exchange, as a real one does:
//                           the recorded call's time over the unrecorded
//                           one's (recorded_over_plain; goal: under 1.02)
//
// The real clock, the library's log off; the recording goes to a file in
// the system's temporary folder, removed afterwards.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "discrobot/port.h"
#include "discrobot/robot.h"
#include "registrations.h"
#include "stub_robot.h"

namespace discrobot::bench {
namespace {

// The stub's spooler with each status request taking delay_us.
struct SlowSpooler {
  discrobot_spooler_port inner{};
  uint32_t delay_us = 0;
};
SlowSpooler g_slow;

uint32_t SlowSetData(void *, discrobot_printer_handle handle, const char *name, uint32_t type,
                     const uint8_t *data, uint32_t size) {
  if (g_slow.delay_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(g_slow.delay_us));
  return g_slow.inner.set_printer_data(g_slow.inner.user, handle, name, type, data, size);
}

uint64_t LinesOf(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  uint64_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

struct Round {
  double seconds_per_call = 0;
  uint64_t lines = 0;
  bool ok = false;
};

// calls status reads in one session, recorded into path or not.
Round Session(int calls, const std::string &path) {
  Round round;
  if (!path.empty()) discrobot_set_record_file(path.c_str());
  Robot_Initialize(nullptr, 0);
  char name[100];
  uint32_t count = 1;
  round.ok = Robot_EnumRobots(name, sizeof name, &count) == RES_SUCCESS && count == 1;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls && round.ok; ++i) {
    RobotStatus2Record record{};
    round.ok = Robot_GetRobotStatus2(kStubQueue, &record) == RES_SUCCESS;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  Robot_Destroy();
  discrobot_set_record_file(nullptr);
  round.seconds_per_call = took.count() / calls;
  if (!path.empty()) {
    round.lines = LinesOf(path);
    std::filesystem::remove(path);
  }
  return round;
}

// Rounds of plain and recorded sessions in turn, so that a drift of the
// machine's speed meets both alike; the best round of each.
void Compare(benchmark::State &state, uint32_t delay_us, int calls) {
  StubRobot robot;
  discrobot_get_clock_port(&robot.clock);
  g_slow.inner = StubSpooler(robot);
  g_slow.delay_us = delay_us;
  discrobot_spooler_port spooler = g_slow.inner;
  spooler.set_printer_data = SlowSetData;
  if (discrobot_set_spooler_port(&spooler) != DISCROBOT_PORT_OK) {
    NoteFailure();
    state.SkipWithError("the spooler port could not be installed");
    return;
  }
  const std::string path =
      (std::filesystem::temp_directory_path() / "discrobot-bench-record.jsonl").string();
  Round plain{1e9}, recorded{1e9};
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) {
      const Round p = Session(calls, "");
      const Round r = Session(calls, path);
      if (!p.ok || !r.ok) {
        NoteFailure();
        state.SkipWithError("a status call against the stub robot failed");
        discrobot_set_spooler_port(nullptr);
        return;
      }
      if (p.seconds_per_call < plain.seconds_per_call) plain = p;
      if (r.seconds_per_call < recorded.seconds_per_call) recorded = r;
    }
  }
  discrobot_set_spooler_port(nullptr);
  state.counters["plain_us_per_call"] = plain.seconds_per_call * 1e6;
  state.counters["recorded_us_per_call"] = recorded.seconds_per_call * 1e6;
  state.counters["recorded_over_plain"] = recorded.seconds_per_call / plain.seconds_per_call;
  const double lines_per_call = static_cast<double>(recorded.lines) / calls;
  state.counters["lines_per_call"] = lines_per_call;
  if (lines_per_call > 0) {
    state.counters["ns_per_line"] =
        (recorded.seconds_per_call - plain.seconds_per_call) * 1e9 / lines_per_call;
  }
}

}  // namespace

void RegisterRecordCost() {
  benchmark::RegisterBenchmark("Record/PerLine", [](benchmark::State &s) { Compare(s, 0, 5000); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Record/SlowSpooler", [](benchmark::State &s) { Compare(s, 1000, 200); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace discrobot::bench
