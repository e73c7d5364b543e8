/*
 * discrobot virtual clock: a clock port on which time moves only when every
 * participating thread is waiting.
 *
 * Participants are the threads that attached themselves and the threads the
 * library starts while the clock is installed. A participant waits by
 * sleeping through the clock (the library's contended locks do so too).
 * When every participant is waiting, the clock jumps to the earliest wake-up
 * and wakes exactly that one sleeper; sleepers due at the same time wake one
 * after the other in the order they went to sleep. A thread the library
 * starts runs only once its creator waits. So at most one participant runs
 * at a time and a run is the same on every machine: a test of a 10-minute
 * wait takes microseconds and can assert exact sequences.
 *
 * A thread that sleeps without being attached takes part for that sleep
 * only.
 *
 * While it takes part, a thread is held to one CPU, the same for all of a
 * clock's participants: the one its first participant ran on as it joined.
 * As only one runs at a time nothing waits for it, and handing over is a
 * switch on that CPU instead of waking another. A thread gets its own set of
 * CPUs back as it stops taking part; one whose set leaves that CPU out (its
 * user pinned it elsewhere) stays where it is, and so does everyone where
 * the system refuses. On Linux a thread or process that a participant
 * starts inherits that one CPU, as it inherits any affinity.
 *
 * The clock is test kit: it lives in the simulator's library discrobot_sim,
 * beside the simulator, not in the shipped library.
 */
#ifndef DISCROBOT_VCLOCK_H
#define DISCROBOT_VCLOCK_H

#include <stdint.h>

#include "port.h"
#include "sim_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct discrobot_vclock discrobot_vclock;

/* A new clock reading start_tick, with the local time given for the moment
 * of creation (null: 01/01/2026 00:00:00). Null when the start time is not
 * a valid date and time, or memory runs out. */
DISCROBOT_SIM_API discrobot_vclock *DISCROBOT_CALL
discrobot_vclock_create(uint32_t start_tick,
                        const discrobot_local_time *start_time);

/* Frees the clock. No thread may take part in it any more. */
DISCROBOT_SIM_API void DISCROBOT_CALL discrobot_vclock_destroy(discrobot_vclock *clock);

/* The clock as a port, for discrobot_set_clock_port. */
DISCROBOT_SIM_API void DISCROBOT_CALL discrobot_vclock_port(discrobot_vclock *clock,
                                                        discrobot_clock_port *out);

/* The calling thread takes part (attach) or stops taking part (detach). */
DISCROBOT_SIM_API void DISCROBOT_CALL discrobot_vclock_attach(discrobot_vclock *clock);
DISCROBOT_SIM_API void DISCROBOT_CALL discrobot_vclock_detach(discrobot_vclock *clock);

/* Milliseconds of virtual time since the clock was created. */
DISCROBOT_SIM_API uint64_t DISCROBOT_CALL discrobot_vclock_elapsed(discrobot_vclock *clock);

/* Sleeps the calling thread; the same as the port's sleep. */
DISCROBOT_SIM_API void DISCROBOT_CALL discrobot_vclock_sleep(discrobot_vclock *clock,
                                                         uint32_t ms);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DISCROBOT_VCLOCK_H */
