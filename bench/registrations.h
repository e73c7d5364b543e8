// The benchmarks of each file, registered by the benchmark binary's main.
#pragma once

#include <cstdint>

namespace discrobot::bench {

// One benchmark per movement operation's job, on virtual time, each timed
// over `runs` runs (0: as many as fit in 50 ms of timed work).
void RegisterJobTimings(uint32_t runs);

// A worker's CPU time on the real clock against a stub robot that stays
// busy for busy_ms, and a sleeping thread's in the same run.
void RegisterWorkerCpu(uint32_t busy_ms);

// The virtual clock's hand-overs spread over the CPUs against the same on
// one CPU, as a ratio of the two in one run.
void RegisterClockHandOver();

// The command line's publishing run as a whole program: three ratios
// against baselines of the same run (publish_ratios.cpp). Not on Windows.
void RegisterPublishRatios();

// What recording a session costs: per line written, and a status call
// against a spooler of 1 ms per exchange recorded over unrecorded.
void RegisterRecordCost();

// What replaying a kept recording costs, per call and for a day's session.
void RegisterReplayCost();

// A benchmark that could not do what it measures says so here (besides
// skipping with its error), so that the binary ends in failure.
void NoteFailure();
bool AnyFailure();

}  // namespace discrobot::bench
