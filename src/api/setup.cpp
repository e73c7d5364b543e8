// Set-up and tear-down of the library.
#include "api/guard.h"
#include "api/record_call.h"
#include "core/log.h"
#include "core/state.h"
#include "discrobot/robot.h"
#include "engine/worker.h"
#include "port/ports.h"
#include "port/record.h"
#include "registry/registry.h"

using namespace discrobot;

extern "C" {

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_Initialize(const char *logPath, uint32_t logLevel) {
  const uint32_t result = Guarded([&] {
    // Written under the log settings in force before this call.
    WriteLog(kLogCall, "Robot_Initialize(%s, %lu)", LogText(logPath), static_cast<unsigned long>(logLevel));
    // The locks and the kill event outlive every call, so a second
    // initialisation only takes the new log settings: a lock in use is never
    // made anew.
    const bool starting = !core::IsInitialized();
    if (starting) core::KillThreadEvent().Reset();
    SetLogSettings(logPath, logLevel);
    core::SetInitialized(true);
    // A recording begins with the session; a second initialisation goes on
    // recording into the file it has.
    if (starting) {
      const port::record::StartResult started = port::record::Start(logPath);
      if (started.what == port::record::Started::kCannotOpen) {
        WriteLog(kLogError, "Recording: Error cannot open %s", started.path.c_str());
      }
    }
    return RES_SUCCESS;
  });
  // The line of this call is the recording's first host call, so its number
  // is taken once the recording has begun.
  HostCall rec("Robot_Initialize");
  return rec.Done(result, [&](Members &a, Members &, uint32_t) {
    a.Str("logPath", logPath).Num("logLevel", logLevel);
  });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_Destroy(void) {
  HostCall rec("Robot_Destroy");
  const uint32_t result = Guarded([&] {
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
  rec.Done(result, [](Members &, Members &, uint32_t) {});
  // Torn down: the recording ends here. A call from a job's callback left
  // the library initialised, and the session goes on being recorded.
  if (!core::IsInitialized()) port::record::End();
  return result;
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_SetApplicationID(uint32_t appId) {
  HostCall rec("Robot_SetApplicationID");
  return rec.Done(Guarded([&] {
    LockHold hold(core::RegistryLock());
    core::SetAppId(appId);
    return RES_SUCCESS;
  }), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Num("appId", appId);
      });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_SetOpenCloseFunction(RobotOpenCloseCallback callback) {
  HostCall rec("Robot_SetOpenCloseFunction");
  return rec.Done(Guarded([&] {
    core::SetOpenCloseCallback(callback);
    WriteLog(kLogCall, "Robot_SetOpenCloseFunction(%p)", reinterpret_cast<void *>(callback));
    return RES_SUCCESS;
  }), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Given("callback", reinterpret_cast<const void *>(callback));
      });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_SetRoboticDrive(uint32_t value1, uint32_t value2,
                                                            uint32_t value3, uint32_t value4) {
  HostCall rec("Robot_SetRoboticDrive");
  return rec.Done(RES_SUCCESS, [&](Members &a, Members &, uint32_t) {
    a.Num("value1", value1).Num("value2", value2).Num("value3", value3).Num("value4", value4);
  });
}

DISCROBOT_API const char *DISCROBOT_CALL discrobot_library_version(void) {
  return DISCROBOT_LIBRARY_VERSION;
}

DISCROBOT_API uint32_t DISCROBOT_CALL discrobot_set_record_file(const char *path) {
  // The file of a recording in progress stays as it is.
  const bool taken = !core::IsInitialized() && port::record::SetFile(path);
  const uint32_t result = taken ? RES_SUCCESS : RES_GENERAL_ERROR;
  Members args;
  args.Str("path", path);
  port::record::HostCallBeforeStart("discrobot_set_record_file", args, result);
  return result;
}

}  // extern "C"
