/* A host's test on the simulator: one robot, an office printer and a
 * switched-off robot; two bad status replies scripted. The host finds its
 * robot, reads its status through the library, and the test checks what
 * the host did. */
#include <stdio.h>
#include <string.h>

#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "discrobot/vclock.h"

static const char *const scenario =
    "{\"robots\": ["
    "  {\"queue\": \"Disc Robot\", \"model\": \"Quillon Pro\", \"right\": 25,"
    "   \"faults\": [{\"kind\": \"bad_checksum\", \"count\": 2}]},"
    "  {\"queue\": \"Spare Robot\", \"model\": \"Tessival\", \"powered\": false}],"
    " \"printers\": [{\"queue\": \"Office\", \"driver\": \"LaserWriter 9\"}]}";

#define CHECK(cond)                                         \
  do {                                                      \
    if (!(cond)) {                                          \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                             \
    }                                                       \
  } while (0)

static int run(discrobot_sim *sim) {
  char names[4][100];
  uint32_t count = 4;
  RobotStatus2Record status;
  char line[256];
  uint32_t i, warnings = 0;

  /* What the host does. */
  CHECK(Robot_Initialize(NULL, 0) == RES_SUCCESS);
  Robot_SetOpenCloseFunction(discrobot_sim_open_close_callback);
  CHECK(Robot_EnumRobots(&names[0][0], sizeof names[0], &count) == RES_SUCCESS);
  CHECK(Robot_GetRobotStatus2("Disc Robot", &status) == RES_SUCCESS);
  CHECK(Robot_Destroy() == RES_SUCCESS);

  /* What the test checks. */
  CHECK(count == 1 && strcmp(names[0], "Disc Robot") == 0);
  CHECK(status.dwPrinterTray == 'I');
  CHECK(discrobot_sim_open_handles(sim) == 0);
  for (i = 0; i < discrobot_sim_trace_count(sim); ++i) {
    discrobot_sim_trace_line(sim, i, line, sizeof line);
    printf("%s\n", line);
    if (strstr(line, "reply fault")) ++warnings;
  }
  CHECK(warnings == 2); /* discovery's probe met both bad replies and tried again */
  return 0;
}

int main(void) {
  char error[200];
  int failed;
  discrobot_clock_port clock_port;
  discrobot_vclock *clock = discrobot_vclock_create(1000, NULL);
  discrobot_sim *sim;

  discrobot_vclock_port(clock, &clock_port);
  sim = discrobot_sim_create(&clock_port);
  if (!sim || discrobot_sim_load_scenario(sim, scenario, error, sizeof error) != DISCROBOT_SIM_OK) {
    fprintf(stderr, "scenario: %s\n", error);
    return 1;
  }
  /* Before Robot_Initialize: the ports cannot change while it runs. */
  if (discrobot_sim_install(sim) != DISCROBOT_SIM_OK) return 1;
  failed = run(sim);
  discrobot_sim_destroy(sim); /* uninstalls */
  discrobot_vclock_destroy(clock);
  printf(failed ? "example FAILED\n" : "example passed\n");
  return failed;
}
