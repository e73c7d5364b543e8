// Sessions recorded on the simulator for the replay's tests, and the
// replay of a recording's text with its outcome and report.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#  include <unistd.h>
#endif

#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "discrobot/vclock.h"

namespace discrobot::replay_test {

namespace fs = std::filesystem;
using nlohmann::json;

// A name of this process's own in the temporary folder.
inline fs::path Scratch(const std::string &name) {
#ifdef _WIN32
  const unsigned long process = 0;
#else
  const unsigned long process = static_cast<unsigned long>(getpid());
#endif
  return fs::temp_directory_path() / ("discrobot_replay_" + std::to_string(process) + "_" + name);
}

inline std::string ReadAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteAll(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A host's session on the simulator, on a virtual clock, recorded.
using Session = std::function<void(discrobot_sim *, discrobot_vclock *)>;

inline void Follow(discrobot_vclock *clock, const char *robot) {
  RobotStatusRecord status{};
  for (int look = 0; look < 600; ++look) {
    discrobot_vclock_sleep(clock, 500);
    ASSERT_EQ(Robot_GetRobotStatus(robot, &status), RES_SUCCESS);
    if (status.dwSystemState != SYSSTATE_BUSY) return;
  }
  FAIL() << "the job did not end";
}

// Records the session into path and gives the recording's text.
// A host that listens to the library's events, and asks for the robot's
// status when it changes, from within the callback.
inline void ListenToEvents(void *, const discrobot_event *event) {
  if (event->kind != DISCROBOT_EVENT_STATUS_CHANGED) return;
  RobotStatusRecord status{};
  Robot_GetRobotStatus(event->robot, &status);
}

// A log file that keeps nothing: the session logs at level 3, as a host
// does, and each log line's clock reads are in the recording, so that what
// the library notices shows at once in a replay.
inline char g_log_file = 0;
inline void *LogOpen(void *, const char *) { return &g_log_file; }
inline int64_t LogSize(void *, void *) { return 0; }
inline int32_t LogTruncate(void *, void *) { return 1; }
inline int32_t LogAppend(void *, void *, const char *, uint32_t) { return 1; }
inline void LogClose(void *, void *) {}

inline std::string RecordTo(const std::string &path, const Session &session, const char *scenario = nullptr,
                            bool listen = false) {
  discrobot_vclock *clock = discrobot_vclock_create(1000, nullptr);
  discrobot_clock_port clock_port;
  discrobot_vclock_port(clock, &clock_port);
  discrobot_sim *sim = discrobot_sim_create(&clock_port);
  char error[256] = "";
  const char *robots = scenario ? scenario : R"({"robots": [{"queue": "Disc Robot", "model": "Quillon Pro", "right": 20}]})";
  EXPECT_EQ(discrobot_sim_load_scenario(sim, robots, error, sizeof error), DISCROBOT_SIM_OK) << error;
  EXPECT_EQ(discrobot_sim_install(sim), DISCROBOT_SIM_OK);
  EXPECT_EQ(discrobot_set_record_file(path.c_str()), RES_SUCCESS);
  if (listen) {
    const discrobot_events_port events{DISCROBOT_EVENTS_PORT_VERSION, nullptr, ListenToEvents};
    EXPECT_EQ(discrobot_set_events_port(&events), DISCROBOT_PORT_OK);
  }
  discrobot_vclock_attach(clock);
  const discrobot_logfile_port log{2u, nullptr, LogOpen, LogSize, LogTruncate, LogAppend, LogClose, nullptr, nullptr};
  EXPECT_EQ(discrobot_set_logfile_port(&log), DISCROBOT_PORT_OK);
  EXPECT_EQ(Robot_Initialize("session.log", 3), RES_SUCCESS);
  Robot_SetOpenCloseFunction(discrobot_sim_open_close_callback);
  char names[4][100];
  uint32_t count = 4;
  EXPECT_EQ(Robot_EnumRobots(&names[0][0], sizeof names[0], &count), RES_SUCCESS);
  session(sim, clock);
  EXPECT_EQ(Robot_Destroy(), RES_SUCCESS);
  discrobot_vclock_detach(clock);
  discrobot_set_record_file(nullptr);
  if (listen) discrobot_set_events_port(nullptr);
  discrobot_set_logfile_port(nullptr);
  discrobot_sim_destroy(sim);
  discrobot_vclock_destroy(clock);
  return ReadAll(path);
}

// A file of the test's own, gone when it goes.
struct ScratchFile {
  fs::path path;
  ScratchFile(const std::string &name, const std::string &text) : path(Scratch(name)) { WriteAll(path, text); }
  ~ScratchFile() {
    std::error_code ec;
    fs::remove(path, ec);
  }
  std::string str() const { return path.string(); }
};

// A session recorded in a scratch file, which is then gone: its text.
inline std::string Record(const std::string &name, const Session &session, const char *scenario = nullptr) {
  ScratchFile file(name + ".jsonl", "");
  return RecordTo(file.str(), session, scenario);
}

inline void LoadDriveAndBack(discrobot_sim *, discrobot_vclock *clock) {
  ASSERT_EQ(Robot_LoadDrive("Disc Robot", 0, 0, LOCATION_DEFAULT, 0), RES_SUCCESS);
  Follow(clock, "Disc Robot");
  ASSERT_EQ(Robot_UnLoadDrive("Disc Robot", 0, 0, LOCATION_LEFT_BIN), RES_SUCCESS);
  Follow(clock, "Disc Robot");
  RobotInfoRecord info{};
  DriverFileRecord file{};
  EXPECT_EQ(Robot_GetRobotInfo("Disc Robot", &info, &file), RES_SUCCESS);
  EXPECT_NE(Robot_LoadPrinter("No Robot", LOCATION_DEFAULT), RES_SUCCESS);
}

inline std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string Join(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  return text;
}

struct Replayed {
  int32_t loaded = -1;
  std::string error;
  discrobot_sim_replay_info info{};
  discrobot_sim_replay_result result{};
  std::string report;
};

inline Replayed ReplayText(const std::string &text) {
  Replayed r;
  discrobot_sim_replay *replay = nullptr;
  char error[512] = "";
  r.loaded = discrobot_sim_replay_load_text(text.data(), static_cast<uint32_t>(text.size()), &replay, error, sizeof error);
  r.error = error;
  if (r.loaded != DISCROBOT_SIM_OK) return r;
  discrobot_sim_replay_get_info(replay, &r.info);
  EXPECT_EQ(discrobot_sim_replay_run(replay, &r.result), DISCROBOT_SIM_OK);
  char report[4096];
  discrobot_sim_replay_report(&r.result, report, sizeof report);
  r.report = report;
  EXPECT_EQ(discrobot_sim_replay_destroy(replay), DISCROBOT_SIM_OK);
  return r;
}

// The status replies in a recording, by line index, that told a job its
// command was done: a worker's poll of an idle robot with no error, after
// one of it busy. A flag set there is news the job must act on (a reply
// read before a command, or while the robot is busy, is not judged by its
// flags).
inline std::vector<size_t> StatusReplies(const std::vector<std::string> &lines) {
  std::vector<size_t> found;
  std::map<std::string, std::string> state;  // per worker: its last reply's state letter
  for (size_t i = 0; i < lines.size(); ++i) {
    const json j = json::parse(lines[i]);
    const std::string thread = j.value("thread", "");
    if (j.value("op", "") != "get_printer_data" || j.value("result", 1) != 0 || thread.rfind("worker", 0) != 0)
      continue;
    const std::string data = j["out"].value("data", "");
    if (data.size() != 180) continue;
    // Byte 69 the error flags, byte 70 the state letter.
    if (data.substr(138, 2) == "00" && data.substr(140, 2) == "49" && state[thread] == "42") found.push_back(i);
    state[thread] = data.substr(140, 2);
  }
  return found;
}

// Sets flags in a 90-byte status reply and makes its checksum right again.
inline std::string WithFlags(const std::string &line, uint8_t flags) {
  json j = json::parse(line);
  std::string hex = j["out"]["data"];
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  bytes[69] |= flags;
  uint8_t sum = 0;
  for (size_t i = 1; i < 88; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  bytes[88] = sum;
  char out[3];
  hex.clear();
  for (uint8_t b : bytes) {
    std::snprintf(out, sizeof out, "%02x", b);
    hex += out;
  }
  j["out"]["data"] = hex;
  return j.dump();
}


}  // namespace discrobot::replay_test
