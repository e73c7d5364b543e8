// A thread the library starts keeps discrobot.dll loaded until its very last
// step, so a host may let the library go as soon as Robot_Destroy returns.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "discrobot/port.h"
#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "discrobot/vclock.h"

namespace {

// Holds the library's worker in its last clock hook, after it has left
// virtual time, until the test lets it go.
struct ExitGate {
  discrobot_clock_port inner{};
  HANDLE reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~ExitGate() {
    CloseHandle(reached);
    CloseHandle(release);
  }
};
// Outlives the test: a thread left behind by a failed test still finds it.
ExitGate g_gate;

void HeldExiting(void *user) {
  g_gate.inner.thread_exiting(user);
  SetEvent(g_gate.reached);
  // Bounded, so that a failed test never leaves the thread behind for good.
  WaitForSingleObject(g_gate.release, 30000);
}

bool Loaded() { return GetModuleHandleA("discrobot.dll") != nullptr; }

template <class Fn>
Fn Find(HMODULE dll, const char *name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
}

using SetSpoolerFn = int32_t(DISCROBOT_CALL *)(const discrobot_spooler_port *);
using SetRegistryFn = int32_t(DISCROBOT_CALL *)(const discrobot_registry_port *);
using SetClockFn = int32_t(DISCROBOT_CALL *)(const discrobot_clock_port *);
using InitializeFn = uint32_t(DISCROBOT_CALL *)(const char *, uint32_t);
using EnumFn = uint32_t(DISCROBOT_CALL *)(char *, uint32_t, uint32_t *);
using MoveFn = uint32_t(DISCROBOT_CALL *)(const char *, uint32_t, uint32_t);
using DestroyFn = uint32_t(DISCROBOT_CALL *)();

TEST(WindowsLibraryThread, HoldsTheDllUntilItsLastStep) {
  ASSERT_FALSE(Loaded());
  HMODULE dll = LoadLibraryA("discrobot.dll");
  ASSERT_NE(dll, nullptr) << GetLastError();
  const auto set_spooler = Find<SetSpoolerFn>(dll, "discrobot_set_spooler_port");
  const auto set_registry = Find<SetRegistryFn>(dll, "discrobot_set_registry_port");
  const auto set_clock = Find<SetClockFn>(dll, "discrobot_set_clock_port");
  const auto initialize = Find<InitializeFn>(dll, "Robot_Initialize");
  const auto enum_robots = Find<EnumFn>(dll, "Robot_EnumRobots");
  const auto move = Find<MoveFn>(dll, "Robot_MoveDiscBetweenLocations");
  const auto destroy = Find<DestroyFn>(dll, "Robot_Destroy");
  ASSERT_TRUE(set_spooler && set_registry && set_clock && initialize && enum_robots && move &&
              destroy);

  // The DLL is served by this program's simulator on virtual time; the
  // simulator's and the clock's code stay here, not in the DLL.
  discrobot_vclock *time = discrobot_vclock_create(1000, nullptr);
  ASSERT_NE(time, nullptr);
  ExitGate &gate = g_gate;
  ResetEvent(gate.reached);
  ResetEvent(gate.release);
  discrobot_vclock_port(time, &gate.inner);
  discrobot_sim *sim = discrobot_sim_create(&gate.inner);
  ASSERT_NE(sim, nullptr);
  discrobot_sim_robot_config config{};
  ASSERT_EQ(discrobot_sim_robot_config_default(DISCROBOT_SIM_MODEL_QUILLON, &config),
            DISCROBOT_SIM_OK);
  ASSERT_EQ(discrobot_sim_add_robot(sim, "Robot One", &config), DISCROBOT_SIM_OK);
  discrobot_spooler_port spooler{};
  discrobot_registry_port registry{};
  ASSERT_EQ(discrobot_sim_spooler_port(sim, &spooler), DISCROBOT_SIM_OK);
  ASSERT_EQ(discrobot_sim_registry_port(sim, &registry), DISCROBOT_SIM_OK);
  discrobot_clock_port clock = gate.inner;
  clock.thread_exiting = HeldExiting;
  ASSERT_EQ(set_spooler(&spooler), DISCROBOT_PORT_OK);
  ASSERT_EQ(set_registry(&registry), DISCROBOT_PORT_OK);
  ASSERT_EQ(set_clock(&clock), DISCROBOT_PORT_OK);

  char log[MAX_PATH];
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  std::snprintf(log, sizeof log, "%sdiscrobot_thread_test_%lu.log", temp,
           static_cast<unsigned long>(GetCurrentProcessId()));
  discrobot_vclock_attach(time);
  ASSERT_EQ(initialize(log, 3), RES_SUCCESS);
  char names[4][100] = {};
  uint32_t count = 4;
  enum_robots(&names[0][0], 100, &count);
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(move("Robot One", LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN), RES_SUCCESS);
  // Robot_Destroy stops the job and returns once it counts no worker; the
  // worker's thread is still on its way out through the DLL.
  EXPECT_EQ(destroy(), RES_SUCCESS);
  discrobot_vclock_detach(time);
  // Waits of up to a minute: a loaded machine under Wine can be slow.
  const bool reached = WaitForSingleObject(gate.reached, 60000) == WAIT_OBJECT_0;
  EXPECT_TRUE(reached);

  // The host lets the library go: the thread's own reference keeps it.
  FreeLibrary(dll);
  EXPECT_TRUE(Loaded());
  SetEvent(gate.release);
  // The last reference goes as the thread ends.
  for (const ULONGLONG end = GetTickCount64() + 60000; Loaded() && GetTickCount64() < end;) Sleep(1);
  EXPECT_FALSE(Loaded());

  DeleteFileA(log);
  discrobot_sim_destroy(sim);
  if (reached && !Loaded()) discrobot_vclock_destroy(time);
}

}  // namespace
