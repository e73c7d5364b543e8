/* A C host: the public headers compile as C99 and the shared library links
 * and answers. */
#include <stdio.h>

#include "discrobot/port.h"
#include "discrobot/robot.h"
#include "discrobot/vclock.h"

/* The signature, calling convention included, must match RobotOpenCloseCallback, because main
   hands the function over without a cast. The casts to void mark the parameters as unused on
   purpose. */
static void DISCROBOT_CALL on_tray(const char *robot, uint32_t zero1, uint32_t zero2,
                                   uint32_t close_flag) {
  (void)robot;
  (void)zero1;
  (void)zero2;
  (void)close_flag;
}

/* Each check that fails returns an exit code of its own, so the code alone names the call that
   went wrong. The codes do not run in order: 7 belongs to Robot_Destroy at the very end. A new
   check needs a number not yet taken. */
int main(void) {
  RobotStatusRecord status;
  RobotInfoRecord info;
  DriverFileRecord file;
  RobotInfo2Record info2;
  PrinterSettings settings = {600, 45, 10};
  uint32_t options = 0;
  discrobot_clock_port clock;
  if (discrobot_get_clock_port(&clock) != DISCROBOT_PORT_OK) return 1;
  if (Robot_Initialize(NULL, 0) != RES_SUCCESS) return 2;
  /* 1000 is the identifier for which Robot_GetRobotInfo does extra work at the robot, but the
     lookup of "none" fails before that point. */
  if (Robot_SetApplicationID(1000) != RES_SUCCESS) return 3;
  if (Robot_SetOpenCloseFunction(on_tray) != RES_SUCCESS) return 4;
  if (Robot_SetRoboticDrive(1, 2, 3, 4) != RES_SUCCESS) return 5;
  /* This has to come after Robot_Initialize: the library is then in use and refuses a clock, even
     the one it handed out itself. */
  if (discrobot_set_clock_port(&clock) != DISCROBOT_PORT_BUSY) return 6;
  /* The movement operations link and refuse a robot nobody found. */
  if (Robot_LoadDrive("none", 0, 0, LOCATION_DEFAULT, 0) != RES_ROBOT_NOT_IDLE) return 8;
  if (Robot_UnLoadDrive("none", 0, 0, LOCATION_DEFAULT) != RES_ROBOT_NOT_IDLE) return 9;
  if (Robot_LoadPrinter("none", LOCATION_DEFAULT) != RES_ROBOT_NOT_IDLE) return 10;
  if (Robot_LoadPrinterFromDrive("none", 0, 0) != RES_ROBOT_NOT_IDLE) return 11;
  if (Robot_UnLoadPrinter("none", LOCATION_REJECT) != RES_ROBOT_NOT_IDLE) return 12;
  if (Robot_MoveDiscBetweenLocations("none", LOCATION_LEFT_BIN, LOCATION_RIGHT_BIN) !=
      RES_ROBOT_NOT_IDLE)
    return 13;
  /* So do the queries, the system control and the printer settings. */
  if (Robot_GetRobotStatus("none", &status) != RES_INVALID_ROBOT) return 14;
  if (Robot_GetRobotInfo("none", &info, &file) != RES_INVALID_ROBOT) return 15;
  if (Robot_GetRobotInfo2("none", &info2) != RES_INVALID_ROBOT) return 16;
  if (Robot_SetRobotOptions("none", OPTION_KIOSK_MODE) != RES_INVALID_ROBOT) return 17;
  if (Robot_GetRobotOptions("none", &options) != RES_INVALID_ROBOT) return 18;
  /* The two setters answer an unknown robot with RES_GENERAL_ERROR, where the queries above answer
     RES_INVALID_ROBOT. */
  if (Robot_SetSystemState("none", SYSSTATE_IDLE) != RES_GENERAL_ERROR) return 19;
  if (Robot_SetSystemError("none", SYSERR_NONE) != RES_GENERAL_ERROR) return 20;
  if (Robot_WaitForPrinting("none") != RES_INVALID_ROBOT) return 21;
  /* A cancel succeeds even for an unknown name as long as no worker runs. */
  if (Robot_SystemAction("none", SYSACTION_CANCEL_JOB) != RES_SUCCESS) return 22;
  if (Robot_GetPrinterSettings("none", &settings) != RES_GENERAL_ERROR) return 23;
  if (Robot_SetPrinterSettings(NULL, &settings) != RES_GENERAL_ERROR) return 24;
  if (Robot_RestorePrinterDefaults(NULL) != RES_GENERAL_ERROR) return 25;
  /* With no worker running, Robot_Destroy returns at its first look, without sleeping. */
  if (Robot_Destroy() != RES_SUCCESS) return 7;
  puts("c host ok");
  return 0;
}
