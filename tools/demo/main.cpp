// A small host that shows the library frame at work: it initialises the
// library with a log, registers a robot by hand, queues a job of command
// frames and pseudo-commands, changes the robot's fields through the
// setters, tears the library down and prints the log it wrote.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "discrobot/robot.h"
#include "protocol/commands.h"
#include "registry/registry.h"

using namespace discrobot;

namespace {

void PrintQueue(const char *robot) {
  RobotContext context;
  if (!LookupRobotContext(robot, &context, nullptr)) return;
  std::printf("queue of %s (%d entries):\n", robot, static_cast<int>(context.dwQueueCount));
  for (uint8_t i = 0; i < context.dwQueueCount; ++i) {
    uint8_t entry[8];
    GetQueueCmd(robot, i, entry);
    std::printf("  %2u:", unsigned{i});
    for (uint8_t b : entry) std::printf(" %02X", unsigned{b});
    if (entry[0] == 0x1B) {
      std::printf("  %s\n", CommandNameOf(entry[2]).data());
    } else {
      std::printf("  \"%.7s\" (pseudo-command)\n", reinterpret_cast<const char *>(entry));
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  const std::filesystem::path log_path =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::temp_directory_path() / "discrobot-demo.log";
  std::filesystem::remove(log_path);

  Robot_Initialize(log_path.c_str(), 5);
  Robot_SetApplicationID(1000);
  Robot_SetOpenCloseFunction([](const char *, uint32_t, uint32_t, uint32_t) {});

  const char *robot = "Quillon Pro on USB001";
  RobotContext context;
  InitRobotContext(robot, &context);
  context.fExtendedModel = 1;
  context.dwModelKind = 4;
  AppendRobotContext(context);

  // The job a "load the drive from the input bin, clearing it first" makes.
  QueueCmd(robot, MOVE_TO_RECORDER.data(), 0);
  QueueCmd(robot, QUICK_PICK.data(), 0);
  QueueCmd(robot, reinterpret_cast<const uint8_t *>(PSEUDO_INTOREC.data()), 1);
  // A recovery inserting a check right after the first entry.
  InsertQueueCmd(robot, PICK_DROP_DISC.data(), 1, 8);
  PrintQueue(robot);

  SetSystemState(robot, SYSSTATE_BUSY);
  SetLastCommand(robot, OP_MOVE_RIGHTBIN_TO_RECORDER);
  SetBinPosition(robot, 0, LOC_LEFT_BIN);
  SetSystemError(robot, 8, 0x04);
  LookupRobotContext(robot, &context, nullptr);
  std::printf("state %u, error %u (flags 0x%02X), input bin %u, last command %s from %u to %u\n",
              context.dwSystemState, context.dwSystemError, unsigned{context.bLastErrorFlags},
              context.dwInputBin, CommandNameOf(context.bLastCommandSent).data(),
              unsigned{context.bLastSource}, unsigned{context.bLastDestination});

  // A robot the registry does not know: the failure is logged, nothing changes.
  SetSystemState("no such robot", SYSSTATE_IDLE);
  ResetRobotQueue(robot);

  Robot_Destroy();

  std::printf("\nlog written to %s:\n", log_path.c_str());
  std::ifstream log(log_path, std::ios::binary);
  std::stringstream text;
  text << log.rdbuf();
  std::string s = text.str();
  for (char &c : s) {
    if (c == '\r') c = ' ';
  }
  std::cout << s;
  return 0;
}
