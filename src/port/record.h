// The recording of a session: every call of the host into the library and
// every call of the library out through its ports, one JSON line each, in a
// file the host or its environment names (the format: docs/record-replay.md).
//
// The port wrappers record the port calls, the exported functions the host
// calls, the job worker names its thread. Recording never changes what the
// library does: nothing here throws, blocks on anything but its own short
// lock, or calls a port other than the recording's own file (and the clock
// once, for the head line).
#pragma once

#include <cstdint>
#include <string>

#include "port/record_json.h"

namespace discrobot::port::record {

// Whether a recording is being made.
bool On() noexcept;

// The file the next Start records into, in place of the environment's
// DISCROBOT_RECORD; null goes back to the environment. False for want of
// memory (nothing changed).
bool SetFile(const char *path) noexcept;

enum class Started { kOff, kRecording, kCannotOpen };
struct StartResult {
  Started what = Started::kOff;
  std::string path;  // the file, for the log line of one that cannot be opened
};
// Begins a recording when a file is named, with its head line and the host
// calls kept from before it. Called once the library is initialised, before
// any thread of its own runs. log_path is the log's file, which a recording
// must not share.
StartResult Start(const char *log_path) noexcept;
// Ends the recording with its end line and closes the file.
void End() noexcept;

// One recorded call: its number and thread are taken when it begins, its
// line is written when it returns. Inert when no recording was on at its
// start.
class Call {
 public:
  static Call Host(const char *fn) noexcept;
  static Call Port(const char *port, const char *op) noexcept;

  bool on() const { return on_; }
  Members &args() { return args_; }
  Members &out() { return out_; }
  void Write() noexcept;
  void Write(uint64_t result) noexcept;
  void WriteSigned(int64_t result) noexcept;

 private:
  void Finish(const char *result) noexcept;

  bool on_ = false;
  bool host_ = false;
  const char *name1_ = "";
  const char *name2_ = "";
  uint64_t seq_ = 0;
  std::string thread_;
  Members args_;
  Members out_;
};

// A host call made before the recording began (a port installer, the
// recording's file): written at once when a recording is on, otherwise
// kept, and written after the head line of the next recording. Robot_Destroy
// and a Robot_Initialize that records nothing forget what was kept.
void HostCallBeforeStart(const char *fn, const Members &args, int64_t result) noexcept;

// Printer handles and registry keys as small numbers: New on a successful
// open, Number for each use, Forget (which answers the number) before the
// close, so that the same value given again later gets a new number.
enum class Kind { kPrinter, kKey };
uint64_t NewHandle(Kind kind, const void *handle) noexcept;
uint64_t HandleNumber(Kind kind, const void *handle) noexcept;
uint64_t ForgetHandle(Kind kind, const void *handle) noexcept;

// Names the calling thread as the next job's worker of robot.
void NameWorker(const char *robot) noexcept;

}  // namespace discrobot::port::record
