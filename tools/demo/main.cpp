// The demo host: the library at work against simulated robots, on virtual
// time. It sets up a simulated spooler with two robots and an office
// printer, finds the robots, reads their status, drives a printer tray out
// and in, clears a scripted pick error, then shows what the robots received
// and the log the library wrote.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "discrobot/vclock.h"
#include "protocol/commands.h"
#include "protocol/status.h"
#include "protocol/writer.h"
#include "registry/registry.h"

using namespace discrobot;

namespace {

// One status read: the raw record, as the library's own steps see it.
void PrintStatus(const char *robot) {
  RoboStatus raw{};
  if (!QueryRobotStatus(robot, &raw, 0)) {
    std::printf("  %-24s no status\n", robot);
    return;
  }
  std::printf("  %-24s state '%c', error flags 0x%02X, printer tray '%c', last command %s\n",
              robot, raw.bSystemState(), unsigned{raw.bErrorFlags()}, raw.bPrinterTray(),
              CommandNameOf(raw.bLastCmdReq()).data());
}

// The host's view of the same record, through the exported call.
void PrintHostStatus(const char *robot) {
  RobotStatus2Record s{};
  const uint32_t result = Robot_GetRobotStatus2(robot, &s);
  std::printf("  %-24s Robot_GetRobotStatus2: result %u, tray '%c', levels %u/%u\n", robot,
              result, char(s.dwPrinterTray), s.dwLevel1, s.dwLevel2);
}

void PrintReceived(discrobot_sim *sim, const char *robot) {
  const uint32_t count = discrobot_sim_command_count(sim, robot);
  std::printf("  %s received %u commands:\n", robot, count);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t frame[8] = {};
    uint32_t at = 0;
    discrobot_sim_get_command(sim, robot, i, frame, &at);
    std::printf("    at %6u ms: %s\n", at, CommandNameOf(frame[2]).data());
  }
}

}  // namespace

int main(int argc, char **argv) {
  const std::filesystem::path log_path =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::temp_directory_path() / "discrobot-demo.log";
  std::filesystem::remove(log_path);

  discrobot_vclock *clock = discrobot_vclock_create(100000, nullptr);
  discrobot_clock_port clock_port{};
  discrobot_vclock_port(clock, &clock_port);
  discrobot_set_clock_port(&clock_port);
  discrobot_vclock_attach(clock);

  discrobot_sim *sim = discrobot_sim_create(&clock_port);
  const char *pro = "Quillon Pro on USB001";
  const char *old = "Quillon on USB002";
  discrobot_sim_add_robot(sim, pro, nullptr);
  discrobot_sim_robot_config old_config{};
  discrobot_sim_robot_config_default(DISCROBOT_SIM_MODEL_QUILLON, &old_config);
  old_config.left_discs = 10;
  discrobot_sim_add_robot(sim, old, &old_config);
  discrobot_sim_add_printer(sim, "Office", "LaserWriter 9");
  // The next pick on the older robot finds nothing.
  discrobot_sim_fault miss{};
  miss.kind = DISCROBOT_SIM_FAULT_NOT_PICKED;
  miss.count = 1;
  discrobot_sim_add_fault(sim, old, &miss);
  discrobot_sim_install(sim);

  Robot_Initialize(log_path.c_str(), 5);
  Robot_SetOpenCloseFunction(discrobot_sim_open_close_callback);

  char names[8][100];
  uint32_t count = 8;
  const uint32_t found = Robot_EnumRobots(&names[0][0], sizeof names[0], &count);
  std::printf("Robot_EnumRobots: result %u, %u robots\n", found, count);
  for (uint32_t i = 0; i < count; ++i) PrintHostStatus(names[i]);

  std::printf("\nmoving the printer tray of %s out and in\n", pro);
  MovePrinterTray(pro, 'O');
  PrintStatus(pro);
  MovePrinterTray(pro, 'I');
  PrintStatus(pro);

  std::printf("\na pick on %s that finds nothing, then the error cleared\n", old);
  PortWrite(old, MOVE_LEFTBIN_TO_PRINTER.data(), 8, 1);
  discrobot_vclock_sleep(clock, 20000);
  PrintStatus(old);
  KillError(old);
  PrintStatus(old);

  std::printf("\nafter %llu ms of virtual time:\n",
              static_cast<unsigned long long>(discrobot_vclock_elapsed(clock)));
  for (uint32_t i = 0; i < count; ++i) PrintReceived(sim, names[i]);
  std::printf("  printer handles left open: %u\n", discrobot_sim_open_handles(sim));

  Robot_Destroy();
  discrobot_sim_uninstall(sim);
  discrobot_sim_destroy(sim);
  discrobot_vclock_detach(clock);
  discrobot_set_clock_port(nullptr);
  discrobot_vclock_destroy(clock);

  std::printf("\nlog written to %s:\n", log_path.c_str());
  std::ifstream log(log_path, std::ios::binary);
  std::stringstream text;
  text << log.rdbuf();
  std::string s = text.str();
  std::string shown;
  for (char c : s) {
    if (c != '\r') shown += c;
  }
  std::cout << shown;
  return count == 2 ? 0 : 1;
}
