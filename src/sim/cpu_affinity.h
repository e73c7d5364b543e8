// Holding a thread to one CPU for the virtual clock, and letting it go.
//
// Only one participant of a virtual clock runs at a time, and every hand-over
// wakes the next one. A thread woken on another CPU costs that CPU's wake-up
// (often from an idle state), which made a run spread over many cores several
// times slower than the same run on one. Held to one CPU, the hand-over is a
// plain switch between two threads there.
//
// The platform's calls are all in cpu_affinity.cpp. Every failure is silent:
// a thread that cannot be held runs where it may, which is slower, not wrong.
#pragma once

namespace discrobot::sim {

// The CPU the calling thread runs on at this moment, or -1 when the system
// does not say.
int CurrentCpu();

// Holds the calling thread to `cpu` on behalf of `holder` and remembers the
// thread's own set of CPUs. Does nothing when the thread is held already (by
// any holder), when its own set leaves `cpu` out (a thread its user pinned
// elsewhere keeps its place) or is that one CPU alone, or when the system
// refuses. True when it held the thread.
bool HoldToCpu(int cpu, const void *holder);

// Gives the calling thread its own set of CPUs back, if `holder` held it.
void LetGo(const void *holder);

}  // namespace discrobot::sim
