// Set-up and tear-down of the library.
#include "api/guard.h"
#include "core/log.h"
#include "core/state.h"
#include "discrobot/robot.h"
#include "engine/worker.h"
#include "port/ports.h"
#include "registry/registry.h"

using namespace discrobot;

extern "C" {

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_Initialize(const char *logPath, uint32_t logLevel) {
  return Guarded([&] {
    // Written under the log settings in force before this call.
    WriteLog(kLogCall, "Robot_Initialize(%s, %lu)", LogText(logPath), static_cast<unsigned long>(logLevel));
    // The locks and the kill event outlive every call, so a second
    // initialisation only takes the new log settings: a lock in use is never
    // made anew.
    if (!core::IsInitialized()) core::KillThreadEvent().Reset();
    SetLogSettings(logPath, logLevel);
    core::SetInitialized(true);
    return RES_SUCCESS;
  });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_Destroy(void) {
  return Guarded([&] {
    WriteLog(kLogCall, "Robot_Destroy()");
    if (!core::IsInitialized()) return RES_SUCCESS;  // nothing to stop or empty
    if (OnWorkerThread()) {
      // Called from the host's open/close callback: waiting for every
      // worker would wait for this one forever. Stop every job and leave
      // the tearing down to a call from a host thread.
      {
        LockHold hold(core::RegistryLock());
        if (core::IsWorkerRunning()) core::KillThreadEvent().Set();
      }
      WriteLog(kLogError, "Robot_Destroy: Error called from a job's worker; jobs stopped, library left initialized");
      return RES_GENERAL_ERROR;
    }
    bool announced = false;
    for (;;) {
      {
        // The last look and the tearing down are one step, so a job that
        // starts meanwhile is either stopped and waited for, or never starts.
        LockHold hold(core::RegistryLock());
        if (!core::IsWorkerRunning()) {
          WriteLog(kLogCall, "The Thread is killed");
          core::SetInitialized(false);
          EmptyRobotRegistry();
          return RES_SUCCESS;
        }
        if (!announced) {
          WriteLog(kLogCall, "A Thread is still running, attempting to kill it");
          announced = true;
        }
        // Every worker sees the kill at its next poll; the last one to end
        // resets the event.
        core::KillThreadEvent().Set();
      }
      port::SleepMs(1000);
    }
  });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_SetApplicationID(uint32_t appId) {
  return Guarded([&] {
    LockHold hold(core::RegistryLock());
    core::SetAppId(appId);
    return RES_SUCCESS;
  });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_SetOpenCloseFunction(RobotOpenCloseCallback callback) {
  return Guarded([&] {
    core::SetOpenCloseCallback(callback);
    WriteLog(kLogCall, "Robot_SetOpenCloseFunction(%p)", reinterpret_cast<void *>(callback));
    return RES_SUCCESS;
  });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_SetRoboticDrive(uint32_t, uint32_t, uint32_t, uint32_t) {
  return RES_SUCCESS;
}

}  // extern "C"
