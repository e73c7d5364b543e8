/* A host that finds the robots and prints each one's raw status, here on
 * the simulator: two robots and an office printer. */
#include <stdio.h>

#include "discrobot/robot.h"
#include "discrobot/sim.h"

int main(void) {
  char names[8][100];
  /* count goes in as the number of slots in names and comes back as the number of names written. */
  uint32_t count = 8, i;
  discrobot_sim *sim = discrobot_sim_create(NULL);

  discrobot_sim_add_robot(sim, "Quillon Pro on USB001", NULL);
  discrobot_sim_add_printer(sim, "Office", "LaserWriter 9");
  {
    discrobot_sim_robot_config old;
    discrobot_sim_robot_config_default(DISCROBOT_SIM_MODEL_QUILLON, &old);
    discrobot_sim_add_robot(sim, "Quillon on USB002", &old);
  }
  discrobot_sim_install(sim);

  Robot_Initialize(NULL, 0);
  if (Robot_EnumRobots(&names[0][0], sizeof names[0], &count) != RES_SUCCESS) return 1;
  printf("%u robots\n", (unsigned)count);
  for (i = 0; i < count; ++i) {
    RobotStatus2Record s;
    if (Robot_GetRobotStatus2(names[i], &s) != RES_SUCCESS) return 2;
    /* The tray letter arrives in a 32-bit field, hence the cast to char for %c. */
    printf("%s: tray '%c', levels %u/%u, counters %u %u\n", names[i], (char)s.dwPrinterTray,
           (unsigned)s.dwLevel1, (unsigned)s.dwLevel2, (unsigned)s.dwCounter5,
           (unsigned)s.dwCounter6);
  }
  /* Must precede the uninstall: ports can be changed only while the library is not initialised. */
  Robot_Destroy();

  discrobot_sim_uninstall(sim);
  discrobot_sim_destroy(sim);
  /* The office printer is no robot, so exactly two names are expected. */
  return count == 2 ? 0 : 3;
}
