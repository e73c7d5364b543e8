/* A replay of a recording, as a host developer's test makes it: the
 * recording named on the command line comes back through the library, and
 * the test fails with the divergence in words. */
#include <stdio.h>

#include "discrobot/sim.h"

int main(int argc, char **argv) {
  discrobot_sim_replay *replay;
  discrobot_sim_replay_result result;
  char error[256], report[4096];

  if (argc != 2) return 2;
  if (discrobot_sim_replay_load(argv[1], &replay, error, sizeof error) != DISCROBOT_SIM_OK) {
    /* a newer format, a malformed line: the reason names the line */
    fprintf(stderr, "%s\n", error);
    return 1;
  }
  discrobot_sim_replay_run(replay, &result);
  discrobot_sim_replay_report(&result, report, sizeof report);
  printf("%s\n", report);
  /* result.outcome: DISCROBOT_SIM_REPLAY_SAME; _DIVERGED (result.seq,
   * .thread, .recorded, .came, .host_call, .last_status); or _ENDED (a
   * recording cut short, as recorded up to its end) */
  discrobot_sim_replay_destroy(replay);
  return result.outcome == DISCROBOT_SIM_REPLAY_DIVERGED;
}
