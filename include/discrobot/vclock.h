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

/* An alarm: a participant waits for news that another will bring (a
 * robot's job changing) by looking every period_ms, as it would with a run
 * of sleeps, but the looks that find nothing wake no thread, so a wait of
 * many periods costs one hand-over, not one a period. Destroy every alarm
 * before its clock. */
typedef struct discrobot_vclock_alarm discrobot_vclock_alarm;

/* A new alarm on the clock, not rung. Null when clock is null, or memory
 * runs out. */
DISCROBOT_SIM_API discrobot_vclock_alarm *DISCROBOT_CALL
discrobot_vclock_alarm_create(discrobot_vclock *clock);

/* Frees the alarm. A wait on it at that moment ends at its next look. */
DISCROBOT_SIM_API void DISCROBOT_CALL discrobot_vclock_alarm_destroy(discrobot_vclock_alarm *alarm);

/* Rings the alarm, from any thread, taking part or not; it does not block
 * beyond the clock's own lock, and wakes nobody at once: the waiter finds
 * it at its next look. It stays rung until a wait on it ends. */
DISCROBOT_SIM_API void DISCROBOT_CALL discrobot_vclock_alarm_ring(discrobot_vclock_alarm *alarm);

/* Sleeps the calling thread period_ms at a time, up to most times, looking
 * at the alarm at the end of each period; returns after the first look that
 * finds it rung, or after the last period, with the number of periods slept
 * (1 to most). The alarm is not rung once the wait is over. Its time line
 * is that of as many sleeps of period_ms in a row, each look taking no time:
 * at a period's end the waiter takes its turn among those due then as a
 * sleeper would, and a look that finds nothing starts the next period as a
 * new sleep, after every sleeper that went to sleep before it. A period of
 * 0, or most 0, counts as 1; a null alarm returns 0 at once. A thread that
 * does not take part does so for the wait only, as for a sleep. */
DISCROBOT_SIM_API uint32_t DISCROBOT_CALL discrobot_vclock_alarm_wait(discrobot_vclock_alarm *alarm,
                                                                     uint32_t period_ms,
                                                                     uint32_t most);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DISCROBOT_VCLOCK_H */
