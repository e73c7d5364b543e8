#include "engine/worker.h"

#include <array>
#include <cstdio>
#include <functional>

#include "core/events.h"
#include "core/log.h"
#include "core/state.h"
#include "engine/evaluate.h"
#include "engine/postcommand.h"
#include "engine/precommand.h"
#include "port/ports.h"
#include "port/record.h"
#include "protocol/commands.h"
#include "protocol/status.h"
#include "protocol/writer.h"
#include "registry/registry.h"

namespace discrobot {
namespace {

constexpr uint32_t kAfterWriteMs = 2000;  // before the first status read of a command
constexpr uint32_t kPollMs = 500;
// Consecutive running verdicts after which the busy state is written again.
constexpr uint8_t kBusyPolls = 3;
// Writes of one command, each of PortWrite's six attempts, before the job
// gives up on it with SYSERR_COMMAND_NOT_SENT.
constexpr int kCommandWrites = 3;
// A command the robot reports it did not take is sent again, up to this
// many times in a row; then the job gives up on it with
// SYSERR_COMMAND_NOT_TAKEN rather than send it on and on with no error in
// sight. Only sendings the robot did not take count: a command it took, or
// an error cleared (by the host or by a recovery) or the robotics reset
// since the command went out, starts the count again. After a clear the
// robot shows the clear, or still the command that failed, and neither says
// it refused anything; an operator who clears a mispick nine times has a
// robot that took every command.
constexpr int kRepeats = 8;
// A robot whose driver gives no answer for this long while its command
// runs is reported lost (SYSERR_STATUS_LOST); the job keeps polling, and
// goes on as after any other error once the robot answers again. A printing
// robot's one-byte answers are answers: a label print takes minutes.
constexpr uint32_t kStatusLostMs = 60000;

thread_local bool t_on_worker = false;

using RobotName = std::array<char, kRobotNameSize>;

RobotName CopyName(const char *name) {
  RobotName own{};
  std::snprintf(own.data(), own.size(), "%s", LogText(name));
  return own;
}

bool KillSignalled() { return core::KillThreadEvent().IsSet(); }

// Sets the robot's own job flag, under the registry lock.
void SetJobRunning(const char *name, uint32_t flag) {
  UpdateRobot(name, [&](RobotContext &c) { c.fJobRunning = flag; });
}

// Resets the robot's cancel event if it is signalled, after writing line
// (if any); true if it was.
bool ResetCancel(const char *name, const char *line = nullptr) {
  RobotContext copy;
  if (!LookupRobotContext(name, &copy, nullptr) || !copy.hCancelCmdEvent) return false;
  if (!copy.hCancelCmdEvent->IsSet()) return false;
  if (line != nullptr) WriteLog(kLogCall, "%s", line);
  copy.hCancelCmdEvent->Reset();
  return true;
}

// A worker stays counted from its start until it is gone; should anything
// escape the worker's body, the count is still put right, so Robot_Destroy
// never waits for a worker that is gone. The count drops only after the
// events of the job's end have been told (they wait for the registry lock
// to be let go), so that no event reaches the host after Robot_Destroy.
class CountedWorker {
 public:
  explicit CountedWorker(const char *name) : name_(name) {}
  ~CountedWorker() {
    if (!ended_) End();
    core::WorkerEnded();
  }
  CountedWorker(const CountedWorker &) = delete;
  CountedWorker &operator=(const CountedWorker &) = delete;

  // The job's last step: the robot is free for another job. The caller may
  // hold the registry lock (it is re-entrant).
  void End() {
    LockHold hold(core::RegistryLock());
    SetJobRunning(name_, 0);
    ended_ = true;
  }

 private:
  const char *name_;
  bool ended_ = false;
};

// Kill: queue, state and error stay as they are; the last worker to end
// resets the kill event (core::WorkerEnded).
void KillExit(CountedWorker &worker, const char *name, const char *line) {
  WriteLog(kLogCall, "%s", line);
  events::Emit(DISCROBOT_EVENT_JOB_ENDED, name, {.detail = DISCROBOT_JOB_KILLED});
  worker.End();
}

// Queue exhausted or job cancelled: the robot is idle with no error.
void CompletionExit(CountedWorker &worker, const char *name, uint32_t how) {
  WriteLog(kLogCall, "SendingQueue: %s Thread complete resetting robot queue", name);
  ResetRobotQueue(name);
  // One holding of the lock from the cancel test to the job flag, so a
  // cancel aimed at this job cannot be left behind for the next one.
  LockHold hold(core::RegistryLock());
  ResetCancel(name, "SendingQueue: Queue ending but cancel event still active, resetting it.");
  WriteLog(kLogCall, "SendingQueue: %s Setting system state to idle", name);
  SetSystemState(name, SYSSTATE_IDLE);
  SetSystemError(name, SYSERR_NONE, 0);
  events::Emit(DISCROBOT_EVENT_JOB_ENDED, name, {.detail = how});
  worker.End();
}

// The job cannot go on: the queue is emptied and the robot is left in
// error with the reason, which stays until the host clears it.
void AbortExit(CountedWorker &worker, const char *name, uint32_t code) {
  ResetRobotQueue(name);
  LockHold hold(core::RegistryLock());
  ResetCancel(name);
  WriteLog(kLogCall, "SendingQueue: %s Setting system state to error", name);
  SetSystemState(name, SYSSTATE_ERROR);
  SetSystemError(name, code, 0);
  events::Emit(DISCROBOT_EVENT_JOB_ENDED, name, {.detail = DISCROBOT_JOB_ERROR});
  worker.End();
}

// Whether an error clear or a robotics reset went to the robot since its
// last recorded command.
bool ClearedSinceSent(const char *name) {
  RobotContext copy;
  return PeekRobotContext(name, &copy) && copy.fClearedSinceSent != 0;
}

// Takes a pending cancel of the job; true when the job is to end.
bool CancelRequested(const char *name) {
  return ResetCancel(name, "SendingQueue: Queue ending from CancelCmd Event");
}

// Times the robot's silence while a command runs: once no query has got an
// answer for kStatusLostMs the host is told, in the state and error it
// polls, instead of seeing a busy robot for ever. Only an exchange with no
// reply at all (the printer not opened, the request not written, the value
// not read) is silence: the driver answers one byte for as long as the
// printer prints, and a robot that answers so is printing, not lost. The
// evaluation of the next status read clears the error as it clears any
// other.
class StatusWatch {
 public:
  explicit StatusWatch(const char *name) : name_(name), since_(port::TickMs()) {}
  void Answered() {
    since_ = port::TickMs();
    reported_ = false;
  }
  void Silent() {
    if (reported_ || port::TickMs() - since_ < kStatusLostMs) return;
    WriteLog(kLogError, "SendingQueue: Error no status from %s for %u ms; the job waits for the robot",
             name_, static_cast<unsigned>(kStatusLostMs));
    {
      LockHold hold(core::RegistryLock());
      SetSystemState(name_, SYSSTATE_ERROR);
      SetSystemError(name_, SYSERR_STATUS_LOST, 0);
    }
    reported_ = true;
  }

 private:
  const char *name_;
  uint32_t since_;        // tick of the last answer, or of the command's write
  bool reported_ = false;  // the current silence has been reported
};

enum class WriteOutcome { kSent, kNotSent, kKilled, kCancelled };

// A command whose write failed never counts as carried out: it is written
// again, 2000 ms later, up to kCommandWrites writes in all, unless the job
// is killed or cancelled in between.
WriteOutcome WriteCommand(const char *name, const uint8_t *entry, uint8_t index) {
  for (int write = 1;; ++write) {
    if (PortWrite(name, entry, kQueueEntrySize, 1)) return WriteOutcome::kSent;
    if (write >= kCommandWrites) {
      WriteLog(kLogError, "SendingQueue: Error %s command %s could not be written; ending the job", name,
               CommandNameOf(entry[2]).data());
      return WriteOutcome::kNotSent;
    }
    WriteLog(kLogError, "SendingQueue: Error %s command %s was not written; writing it again", name,
             CommandNameOf(entry[2]).data());
    events::Emit(DISCROBOT_EVENT_COMMAND_REPEATED, name,
                 {.detail = DISCROBOT_REPEAT_NOT_WRITTEN, .opcode = entry[2], .index = index});
    port::SleepMs(kAfterWriteMs);
    if (KillSignalled()) return WriteOutcome::kKilled;
    if (CancelRequested(name)) return WriteOutcome::kCancelled;
  }
}

// What a job starts from: no bin switches counted, and nothing an earlier
// job left that says nothing about this one.
void StartFresh(const char *name) {
  SetEmptyBinCount(name, 0);
  SetResetEmptyBinCount(name, 0);
  // A printer-reset recovery of an earlier job: kept, it would have a
  // finished disc found in the recorder put back into the input bin instead
  // of the reject.
  SetRecoverFromReset(name, 0);
  // The places of an earlier job's last move between two places: a printer
  // reset that loses a pick or drop of this job would send the arm to look
  // where that move went, and the job's next drop would then pick a disc out
  // of the reject. With no places of its own the job sends its lost command
  // again.
  ForgetLastPlaces(name);
}

enum class PollOutcome { kFinished, kKilled, kCancelled };

// Reads the robot's status every 500 ms while its command runs, until the
// evaluation declares it finished or the job is killed or cancelled. The
// robot's errors hold the job here, in SYSSTATE_ERROR on every poll;
// SYSSTATE_BUSY is written again on every fourth running verdict in a row.
PollOutcome PollCommand(const char *name, uint32_t *fPostProcess, uint8_t *bQueueIndex) {
  uint8_t busy_polls = 0;
  StatusWatch watch(name);
  for (;;) {
    if (KillSignalled()) return PollOutcome::kKilled;
    if (CancelRequested(name)) return PollOutcome::kCancelled;
    RoboStatus status{};
    const StatusReply reply = ExchangeRobotStatus(name, &status, 0);
    if (reply == StatusReply::kNoReply) {
      watch.Silent();
    } else {
      watch.Answered();
    }
    if (reply == StatusReply::kValid) {
      events::Emit(DISCROBOT_EVENT_STATUS_POLLED, name);
      const EvalResult verdict = EvaluateJobStatus(name, status, fPostProcess, bQueueIndex);
      if (verdict == EvalResult::kFinished) return PollOutcome::kFinished;
      if (verdict == EvalResult::kError) {
        WriteLog(kLogDetail, "SendingQueue: %s is idle and in an error condition.", name);
        busy_polls = 0;
        SetSystemState(name, SYSSTATE_ERROR);
      } else if (verdict == EvalResult::kRunning) {
        if (busy_polls < kBusyPolls) {
          ++busy_polls;
        } else {
          WriteLog(kLogDetail, "SendingQueue: %s is BUSY.", name);
          busy_polls = 0;
          SetSystemState(name, SYSSTATE_BUSY);
        }
      }
    }
    port::SleepMs(kPollMs);
  }
}

}  // namespace

bool OnWorkerThread() { return t_on_worker; }

bool LaunchSendingQueue(const char *name) {
  if (name == nullptr) return false;
  // Everything that can fail for want of memory happens before the robot
  // is marked, so a failure leaves nothing to undo.
  const RobotName own = CopyName(name);
  std::function<void()> body = [own] { SendingQueue(own.data()); };

  LockHold hold(core::RegistryLock());
  if (core::KillThreadEvent().IsSet()) {
    // Robot_Destroy has stopped every job and not all have ended yet (it
    // was called from a job's callback): a job started now would be
    // stopped at its first step and leave its robot busy with no worker.
    ResetRobotQueue(name);
    WriteLog(kLogError, "StartSendingQueue: Error %s: the library is stopping its jobs; no job started",
             name);
    return false;
  }
  if (!SetSystemState(name, SYSSTATE_BUSY)) return false;  // not in the registry
  // A cancel meant for an earlier job must not end this one.
  ResetCancel(name);
  SetJobRunning(name, 1);
  // Counted before the thread exists, so Robot_Destroy cannot miss it.
  core::WorkerStarting();
  if (port::SpawnDetached(std::move(body))) return true;

  ResetRobotQueue(name);
  SetSystemState(name, SYSSTATE_IDLE);
  SetJobRunning(name, 0);
  core::WorkerEnded();
  WriteLog(kLogError, "StartSendingQueue: Error unable to create the worker thread for %s", name);
  return false;
}

bool StartSendingQueue(const char *name) {
  if (!LaunchSendingQueue(name)) return false;
  port::SleepMs(kAfterWriteMs);
  return true;
}

void SendingQueue(const char *worker_name) {
  const RobotName own = CopyName(worker_name);
  const char *name = own.data();
  t_on_worker = true;
  // Named before its first port call, so that a replay finds every call of
  // this job on the thread it gives the job.
  port::record::NameWorker(name);
  CountedWorker worker(name);

  WriteLog(kLogCall, "Sending Queue for robot %s", name);
  events::Emit(DISCROBOT_EVENT_JOB_STARTED, name);
  StartFresh(name);
  uint8_t bQueueIndex = 0;
  int repeats = 0;  // of the entry at bQueueIndex, in a row

  for (;;) {
    if (KillSignalled()) {
      return KillExit(worker, name, "SendingQueue: Thread ended from killthreadevent");
    }

    uint8_t entry[kQueueEntrySize] = {};
    if (!GetQueueCmd(name, bQueueIndex, entry)) {
      WriteLog(kLogCall, "SendingQueue: %s no more commands remaining.", name);
      return CompletionExit(worker, name, DISCROBOT_JOB_DONE);
    }
    if (PreCommandProcess(name, entry)) {
      switch (WriteCommand(name, entry, bQueueIndex)) {
        case WriteOutcome::kSent:
          events::Emit(DISCROBOT_EVENT_COMMAND_SENT, name,
                       {.opcode = entry[2], .index = bQueueIndex});
          break;
        case WriteOutcome::kNotSent:
          return AbortExit(worker, name, SYSERR_COMMAND_NOT_SENT);
        case WriteOutcome::kKilled:
          return KillExit(worker, name, "SendingQueue: Thread ended from killthreadevent");
        case WriteOutcome::kCancelled:
          return CompletionExit(worker, name, DISCROBOT_JOB_CANCELLED);
      }
    }
    port::SleepMs(kAfterWriteMs);

    uint32_t fPostProcess = 1;
    switch (PollCommand(name, &fPostProcess, &bQueueIndex)) {
      case PollOutcome::kFinished:
        break;
      case PollOutcome::kKilled:
        return KillExit(worker, name, "SendingQueue: Thread ended from killthreadevent in error loop");
      case PollOutcome::kCancelled:
        return CompletionExit(worker, name, DISCROBOT_JOB_CANCELLED);
    }

    // Advance, then step back when the post-command stage asks for the
    // same entry again. A retry of the evaluation has already lowered the
    // index and skips the stage; it cleared the robot's error, so the entry
    // it sends again is a first sending.
    ++bQueueIndex;
    if (fPostProcess != 1) {
      repeats = 0;
    } else {
      const PostResult post = PostCommandProcess(name, bQueueIndex);
      // The stage has said why at level 1.
      if (post == PostResult::kAbort) return AbortExit(worker, name, SYSERR_QUEUE_FULL);
      if (post == PostResult::kNoStatus) return AbortExit(worker, name, SYSERR_STATUS_LOST);
      if (post == PostResult::kContinue) {
        repeats = 0;
      } else {
        repeats = ClearedSinceSent(name) ? 0 : repeats + 1;
        if (repeats > kRepeats) {
          WriteLog(kLogError, "SendingQueue: Error %s did not take command %s in %d sendings; ending the job",
                   name, CommandNameOf(entry[2]).data(), kRepeats + 1);
          return AbortExit(worker, name, SYSERR_COMMAND_NOT_TAKEN);
        }
        --bQueueIndex;
        events::Emit(
            DISCROBOT_EVENT_COMMAND_REPEATED, name,
            {.detail = DISCROBOT_REPEAT_NOT_TAKEN, .opcode = entry[2], .index = bQueueIndex});
      }
    }
  }
}

}  // namespace discrobot
