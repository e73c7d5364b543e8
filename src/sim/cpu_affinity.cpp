// The platform's side of cpu_affinity.h: Linux's thread affinity calls, and
// Windows' affinity masks. Elsewhere a thread is never held.
#ifdef _WIN32
#include <windows.h>
#elif defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include "sim/cpu_affinity.h"

namespace discrobot::sim {
namespace {

#ifdef _WIN32
using CpuSet = DWORD_PTR;
#elif defined(__linux__)
using CpuSet = cpu_set_t;
#endif

#if defined(_WIN32) || defined(__linux__)
// Who holds the calling thread, and the set it had before. Plain data, so
// that the thread-local needs no destructor (mingw's emulated thread-locals
// run one after freeing its storage).
struct Held {
  const void *holder;
  CpuSet own;
};
thread_local Held t_held{};
#endif

#ifdef _WIN32

// Windows reads a thread's mask only by replacing it: the old one comes back.
bool Replace(CpuSet with, CpuSet *old) {
  *old = SetThreadAffinityMask(GetCurrentThread(), with);
  return *old != 0;
}

bool Narrow(int cpu, CpuSet *own) {
  if (cpu >= static_cast<int>(sizeof(CpuSet) * 8)) return false;  // beyond this mask's group
  const CpuSet one = CpuSet{1} << cpu;
  if (!Replace(one, own)) return false;
  if ((*own & one) != 0 && *own != one) return true;
  CpuSet ignored = 0;
  if (*own != one) Replace(*own, &ignored);  // pinned elsewhere: back where it was
  return false;
}

void Widen(const CpuSet &own) {
  CpuSet ignored = 0;
  Replace(own, &ignored);
}

#elif defined(__linux__)

bool Narrow(int cpu, CpuSet *own) {
  // A machine of more CPUs than cpu_set_t holds fails here: not held.
  if (pthread_getaffinity_np(pthread_self(), sizeof *own, own) != 0) return false;
  if (cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, own) || CPU_COUNT(own) == 1) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
}

void Widen(const CpuSet &own) {
  // Refused (a cgroup that shrank meanwhile): the thread stays where it is.
  pthread_setaffinity_np(pthread_self(), sizeof own, &own);
}

#endif

}  // namespace

#if defined(_WIN32) || defined(__linux__)

int CurrentCpu() {
#ifdef _WIN32
  return static_cast<int>(GetCurrentProcessorNumber());
#else
  return sched_getcpu();
#endif
}

bool HoldToCpu(int cpu, const void *holder) {
  if (cpu < 0 || holder == nullptr || t_held.holder != nullptr) return false;
  CpuSet own{};
  if (!Narrow(cpu, &own)) return false;
  t_held = Held{holder, own};
  return true;
}

void LetGo(const void *holder) {
  if (holder == nullptr || t_held.holder != holder) return;
  Widen(t_held.own);
  t_held.holder = nullptr;
}

#else

int CurrentCpu() { return -1; }
bool HoldToCpu(int, const void *) { return false; }
void LetGo(const void *) {}

#endif

}  // namespace discrobot::sim
