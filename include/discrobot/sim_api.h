/*
 * discrobot test kit: how the simulator's and the virtual clock's functions
 * are declared. Both sim.h and vclock.h belong to the static library
 * discrobot_sim (or a shared build of it with DISCROBOT_SIM_SHARED).
 */
#ifndef DISCROBOT_SIM_API_H
#define DISCROBOT_SIM_API_H

#ifndef DISCROBOT_SIM_API
#  if defined(_WIN32)
#    if defined(DISCROBOT_SIM_SHARED) && defined(DISCROBOT_SIM_BUILDING)
#      define DISCROBOT_SIM_API __declspec(dllexport)
#    elif defined(DISCROBOT_SIM_SHARED)
#      define DISCROBOT_SIM_API __declspec(dllimport)
#    else
#      define DISCROBOT_SIM_API
#    endif
#  elif defined(DISCROBOT_SIM_BUILDING)
#    define DISCROBOT_SIM_API __attribute__((visibility("default")))
#  else
#    define DISCROBOT_SIM_API
#  endif
#endif

#endif /* DISCROBOT_SIM_API_H */
