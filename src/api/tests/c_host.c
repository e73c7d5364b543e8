/* A C host: the public headers compile as C99 and the shared library links
 * and answers. */
#include <stdio.h>

#include "discrobot/port.h"
#include "discrobot/robot.h"
#include "discrobot/vclock.h"

static void DISCROBOT_CALL on_tray(const char *robot, uint32_t zero1, uint32_t zero2,
                                   uint32_t close_flag) {
  (void)robot;
  (void)zero1;
  (void)zero2;
  (void)close_flag;
}

int main(void) {
  discrobot_clock_port clock;
  if (discrobot_get_clock_port(&clock) != DISCROBOT_PORT_OK) return 1;
  if (Robot_Initialize(NULL, 0) != RES_SUCCESS) return 2;
  if (Robot_SetApplicationID(1000) != RES_SUCCESS) return 3;
  if (Robot_SetOpenCloseFunction(on_tray) != RES_SUCCESS) return 4;
  if (Robot_SetRoboticDrive(1, 2, 3, 4) != RES_SUCCESS) return 5;
  if (discrobot_set_clock_port(&clock) != DISCROBOT_PORT_BUSY) return 6;
  if (Robot_Destroy() != RES_SUCCESS) return 7;
  puts("c host ok");
  return 0;
}
