/*
 * Holds the library's shared locks and kill event as function-local statics, and its flags,
 * callback and worker count as atomics that getters read without a lock. Workers are counted up
 * and down under the registry lock, and the last one out clears the kill event.
 */
#include "core/state.h"

#include "port/record.h"

namespace discrobot::core {
namespace {

std::atomic<bool> g_initialized{false};
std::atomic<uint32_t> g_app_id{0};
std::atomic<RobotOpenCloseCallback> g_callback{nullptr};
// Written only under the registry lock; read with or without it.
std::atomic<int32_t> g_workers{0};

}  // namespace

// Built on the first call, which C++ makes thread-safe, so static initialisers elsewhere may
// already use it.
ReentrantLock &DiscoveryLock() {
  static ReentrantLock lock(LockRank::kDiscovery);
  return lock;
}

ReentrantLock &PortLock() {
  static ReentrantLock lock(LockRank::kPort);
  return lock;
}

ReentrantLock &RegistryLock() {
  static ReentrantLock lock(LockRank::kRegistry);
  return lock;
}

ReentrantLock &SettingsLock() {
  static ReentrantLock lock(LockRank::kSettings);
  return lock;
}

Event &KillThreadEvent() {
  static Event event;
  return event;
}

bool IsInitialized() { return g_initialized.load(); }
void SetInitialized(bool initialized) { g_initialized.store(initialized); }

uint32_t AppId() { return g_app_id.load(std::memory_order_relaxed); }
void SetAppId(uint32_t app_id) { g_app_id.store(app_id); }

RobotOpenCloseCallback OpenCloseCallback() { return g_callback.load(); }
void SetOpenCloseCallback(RobotOpenCloseCallback callback) { g_callback.store(callback); }

bool CallOpenClose(const char *robot_name, uint32_t close_flag) {
  // Loaded once, so a callback cleared by another thread after the null test cannot turn this call
  // into a null one.
  const RobotOpenCloseCallback callback = g_callback.load();
  if (callback == nullptr) return false;
  port::record::Call call = port::record::Call::Port("open_close", "call");
  callback(robot_name, 0, 0, close_flag);
  if (call.on()) {
    call.args().Str("robotName", robot_name).Num("zero1", 0).Num("zero2", 0).Num("fClose", close_flag);
    call.Write();
  }
  return true;
}

void WorkerStarting() {
  LockHold hold(RegistryLock());
  g_workers.fetch_add(1);
}

void WorkerEnded() {
  LockHold hold(RegistryLock());
  // fetch_sub gives the count before the decrement: from 2 it returns 2 and the signal stays for
  // the other worker; from 1 it resets. At 0 nothing changes, so the count never goes negative.
  if (g_workers.load() > 0 && g_workers.fetch_sub(1) == 1) KillThreadEvent().Reset();
}

bool IsWorkerRunning() { return g_workers.load() > 0; }
int32_t RunningWorkers() { return g_workers.load(); }

}  // namespace discrobot::core
