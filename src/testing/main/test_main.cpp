// A test program's main on Windows.
//
// It fails when it ran no test: a filter that matches nothing, or a program
// whose tests were not linked in, must not pass as green.
//
// It also lets the process end only while no other thread is starting or
// ending. Wine stops a process's other threads with a signal as it ends;
// under 32-bit Wine a thread that has not finished starting cannot take that
// signal and the whole process crashes (exit code 139), and one that is
// ending just then now and again gets the process killed (exit code 137),
// after every test passed. Two kinds of thread would meet that end:
//  - GoogleTest's watcher of the main thread, which GoogleTest starts the
//    first time the main thread uses its per-thread state (a SCOPED_TRACE,
//    a failure), and which then waits for the main thread as long as the
//    process lives. Started by the last test, it is still starting when
//    the process ends. It is started here, before the tests, and waited for
//    until it runs.
//  - a thread a test started that is still on its way out when the last
//    test ends: a detached worker of the library past its last step,
//    GoogleTest's watcher of a test's own thread. Each is waited for until
//    it is gone.
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Long enough for a loaded machine; a thread that takes longer is reported
// and left to the process's end.
constexpr uint64_t kPatienceMs = 10000;

// The threads that have begun to run their own code: the loader tells each
// image's thread callbacks of a new thread once the system has set the
// thread up. Noted only until the tests begin, which is all that is needed.
constexpr size_t kNotedCapacity = 64;
std::atomic<DWORD> g_noted[kNotedCapacity];
std::atomic<size_t> g_noted_count{0};
std::atomic<bool> g_noting{true};

void NTAPI NoteThread(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_ATTACH || !g_noting.load()) return;
  const size_t slot = g_noted_count.fetch_add(1);
  if (slot < kNotedCapacity) g_noted[slot].store(GetCurrentThreadId());
}

bool Noted(DWORD id) {
  const size_t count = std::min(g_noted_count.load(), kNotedCapacity);
  for (size_t i = 0; i < count; ++i) {
    if (g_noted[i].load() == id) return true;
  }
  return false;
}

}  // namespace

// In the image's list of thread callbacks, which the loader calls in every
// thread as it starts.
extern "C" {
extern const PIMAGE_TLS_CALLBACK discrobot_note_thread;
__attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK discrobot_note_thread =
    NoteThread;
}

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The threads of this process other than the calling one, as the system
// lists them: those starting and those ending included.
std::vector<DWORD> OtherThreads() {
  std::vector<DWORD> ids;
  const HANDLE raw = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (raw == INVALID_HANDLE_VALUE) return ids;
  const Handle snapshot(raw);
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(raw, &entry); more; more = Thread32Next(raw, &entry)) {
    if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) {
      ids.push_back(entry.th32ThreadID);
    }
    entry.dwSize = sizeof entry;
  }
  return ids;
}

bool Ended(DWORD id) {
  const Handle thread(OpenThread(SYNCHRONIZE, FALSE, id));
  return !thread || WaitForSingleObject(thread.get(), 0) == WAIT_OBJECT_0;
}

// Polls until done() or the patience runs out; false then.
template <class Done>
bool PatientlyUntil(Done done) {
  const uint64_t deadline = GetTickCount64() + kPatienceMs;
  while (!done()) {
    if (GetTickCount64() >= deadline) return false;
    // The system's own wait: the command line's tests link the library's
    // DLL, not its insides.
    Sleep(1);
  }
  return true;
}

bool Among(const std::vector<DWORD> &ids, DWORD id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Has GoogleTest start its watcher of this thread, and waits until the
// watcher runs its own code. Answers the threads there are now: they stay
// for the life of the process, at rest.
std::vector<DWORD> StartResidentThreads() {
  const std::vector<DWORD> before = OtherThreads();
  { const testing::ScopedTrace first_use(__FILE__, __LINE__, "start-up"); }
  const std::vector<DWORD> resident = OtherThreads();
  const bool running = PatientlyUntil([&] {
    return std::all_of(resident.begin(), resident.end(),
                       [&](DWORD id) { return Among(before, id) || Noted(id); });
  });
  g_noting.store(false);
  if (!running) std::fprintf(stderr, "test main: a thread of GoogleTest did not start\n");
  return resident;
}

// Waits until every other thread but the resident ones is gone.
void AwaitOtherThreads(const std::vector<DWORD> &resident) {
  size_t left = 0;
  const bool gone = PatientlyUntil([&] {
    left = 0;
    for (DWORD id : OtherThreads()) {
      if (!Among(resident, id) && !Ended(id)) ++left;
    }
    return left == 0;
  });
  if (!gone) std::fprintf(stderr, "test main: %zu threads still running at exit\n", left);
}

int RunTests() {
  const int result = RUN_ALL_TESTS();
  if (GTEST_FLAG_GET(list_tests)) return result;
  const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
  // Skipped cases do not count: a run that only skipped tested nothing.
  if (unit.successful_test_count() + unit.failed_test_count() == 0) {
    std::fprintf(stderr, "no test ran\n");
    return 1;
  }
  return result;
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::vector<DWORD> resident = StartResidentThreads();
  const int result = RunTests();
  AwaitOtherThreads(resident);
  return result;
}
