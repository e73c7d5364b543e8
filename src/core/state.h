// Library-wide state: what exists once per loaded library.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/sync.h"
#include "discrobot/robot.h"

namespace discrobot::core {

// The locks and the kill event live as long as the library does, so no
// call, however early or late, can meet a lock that is gone. Initialise and
// destroy mark the library usable or not.
//
// What each lock guards, and the one order in which they may be taken
// (discovery lock, then settings lock, then port lock, then registry lock), is written down
// beside the lock itself in core/sync.h; each lock is made with its rank,
// so a lock taken out of order is caught.
ReentrantLock &DiscoveryLock();
ReentrantLock &PortLock();
ReentrantLock &RegistryLock();
Event &KillThreadEvent();
// Serialises the changes of printers' settings and their backups, so that
// two host threads changing one printer go one after the other.
ReentrantLock &SettingsLock();

// Between Robot_Initialize and Robot_Destroy.
bool IsInitialized();
void SetInitialized(bool initialized);

uint32_t AppId();
void SetAppId(uint32_t app_id);  // caller holds the registry lock

RobotOpenCloseCallback OpenCloseCallback();
void SetOpenCloseCallback(RobotOpenCloseCallback callback);

// Calls the host's recorder-tray callback if one is set; false when none is.
bool CallOpenClose(const char *robot_name, uint32_t close_flag);

// Job workers. Several robots may run jobs at once, so the library counts
// its workers: "a worker is running" means at least one is. A worker is
// counted from just before its thread is created (WorkerStarting, by the
// thread that starts it) until its last library step (WorkerEnded), both
// under the registry lock. When the count returns to 0 the kill event is
// reset, so a kill reaches every running worker and none outlives it.
void WorkerStarting();
void WorkerEnded();
bool IsWorkerRunning();
int32_t RunningWorkers();

}  // namespace discrobot::core
