/*
 * discrobot simulator: a simulated print spooler with simulated robots
 * behind its queues, and an in-memory Windows registry, on the clock port.
 *
 * A host (or a test) creates a simulator, sets up printer queues and robots
 * from code or from a JSON scenario, installs it behind the spooler,
 * registry and clock ports, and then drives the library as it would on a
 * real machine. Afterwards it asks the simulator what happened: the jobs
 * written, the trace of every call, where every disc is, and whether a
 * printer handle was left open.
 *
 * The simulator starts no thread and never sleeps: a robot's mechanical
 * work is modelled as state that completes once the clock has passed its
 * end, evaluated on every call. So on a virtual clock a robot runs for
 * simulated hours in milliseconds.
 *
 * Every function is safe to call from any thread. Every function accepts
 * null or unknown arguments and answers them with an error result.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef DISCROBOT_SIM_H
#define DISCROBOT_SIM_H

#include <stdint.h>

#include "port.h"
#include "sim_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results. */
#define DISCROBOT_SIM_OK         0
#define DISCROBOT_SIM_INVALID    1 /* null or out-of-range argument */
#define DISCROBOT_SIM_NOT_FOUND  2 /* no such queue, robot, disc, job or line */
#define DISCROBOT_SIM_EXISTS     3 /* a queue of that name exists already */
#define DISCROBOT_SIM_BUSY       4 /* the library is initialised: ports cannot change now */
#define DISCROBOT_SIM_SCENARIO   5 /* the scenario text is not valid (see the error text) */
#define DISCROBOT_SIM_IO         6 /* a file could not be read or written */
#define DISCROBOT_SIM_BAD_STATE  7 /* a saved state is malformed, of another version or inconsistent (see the error text) */

typedef struct discrobot_sim discrobot_sim;

/* ---- Life and installation ---------------------------------------------- */

/* A new, empty simulator reading time from clock (copied), or from the clock
 * port in force when clock is null. Null when memory runs out. */
DISCROBOT_SIM_API discrobot_sim *discrobot_sim_create(const discrobot_clock_port *clock);

/* Frees the simulator; uninstalls it first if it is installed. Refused with
 * DISCROBOT_SIM_BUSY (and nothing freed) while the library is initialised
 * with this simulator behind its ports. */
DISCROBOT_SIM_API int32_t discrobot_sim_destroy(discrobot_sim *sim);

/* Installs the simulator's spooler and registry ports and its clock as the
 * library's ports, and makes it the simulator that
 * discrobot_sim_open_close_callback drives. The ports in force before are
 * kept and put back by discrobot_sim_uninstall. One simulator at a time. */
DISCROBOT_SIM_API int32_t discrobot_sim_install(discrobot_sim *sim);
DISCROBOT_SIM_API int32_t discrobot_sim_uninstall(discrobot_sim *sim);

/* The ports themselves, for a host that installs or wraps them itself. */
DISCROBOT_SIM_API int32_t discrobot_sim_spooler_port(discrobot_sim *sim, discrobot_spooler_port *out);
DISCROBOT_SIM_API int32_t discrobot_sim_registry_port(discrobot_sim *sim, discrobot_registry_port *out);

/* The host's recorder-tray function for Robot_SetOpenCloseFunction: opens
 * (fClose 0) or closes (fClose 1) the recorder tray of the named robot of
 * the installed simulator. Unknown names are traced and ignored. */
/* With the library's calling convention, so that it is a RobotOpenCloseCallback. */
DISCROBOT_SIM_API void DISCROBOT_CALL discrobot_sim_open_close_callback(const char *robotName,
                                                                       uint32_t zero1, uint32_t zero2,
                                                                       uint32_t fClose);

/* ---- Queues and robots ---------------------------------------------------- */

/* Models. */
#define DISCROBOT_SIM_MODEL_QUILLON       0 /* driver "Quillon", 77-byte firmware, type 'A' */
#define DISCROBOT_SIM_MODEL_QUILLON_PLUS  1 /* driver "Quillon Plus" */
#define DISCROBOT_SIM_MODEL_QUILLON_PRO   2 /* driver "Quillon Pro" */
#define DISCROBOT_SIM_MODEL_TESSIVAL      3 /* driver "Tessival" */

/* The device mode of a queue: no device mode at all. */
#define DISCROBOT_SIM_NO_DEVMODE 0xFFFFFFFFu

typedef struct discrobot_sim_robot_config {
  uint32_t model;              /* DISCROBOT_SIM_MODEL_* */
  uint32_t firmware_form;      /* 90 or 77: size of the status reply */
  uint32_t left_discs;         /* discs in the left bin at the start */
  uint32_t right_discs;        /* discs in the right bin at the start */
  uint32_t spare_discs;        /* discs outside the robot, for the operator */
  uint32_t option_byte;        /* bOptions at the start (low 8 bits) */
  uint32_t private_size;       /* bytes of the device mode's private part, or DISCROBOT_SIM_NO_DEVMODE */
  uint32_t print_ms;           /* length of a label print */
  char recorder_closed_letter; /* status byte 72 while the recorder tray is not open: 'X' or 'I' */
  char robot_type;             /* status byte 67; 0: the model's letter */
  char info_text[16];          /* status bytes 52..66; empty: the model's text */
  /* What the robot's protocol leaves open, one field each (docs/simulator.md,
   * "Open choices"; each is also a key of a robot in a scenario). Start from
   * discrobot_sim_robot_config_default, which sets each to its default. */
  uint32_t reset_last_command;      /* DISCROBOT_SIM_RESET_LAST_*: last command after RESET_ROBOTICS */
  uint32_t reset_arm;               /* DISCROBOT_SIM_ARM_*: the arm after RESET_ROBOTICS (default STAY) */
  uint32_t printer_reset_arm;       /* DISCROBOT_SIM_ARM_*: the arm after a printer reset (default HOME) */
  uint32_t clear_error_recorded;    /* 1 (default): CLEAR_ERROR becomes the last command; 0: not */
  uint32_t printer_tray_after_load; /* DISCROBOT_SIM_TRAY_*: the tray after a drop into the printer */
  uint32_t busy_frames;             /* DISCROBOT_SIM_BUSY_*: frames that arrive while the robot is busy */
  uint32_t delivery_delay_ms;       /* from EndDocPrinter to the robot taking the job (default 0) */
  uint32_t two_frame_recorded;      /* 1 (default): the two-frame sequence becomes the last command */
  uint32_t motion_refused_in_error; /* 1 (default): motion commands are refused while flags are set */
} discrobot_sim_robot_config;

/* Values of the open choices. */
#define DISCROBOT_SIM_RESET_LAST_RESET 0 /* 0x05, RESET_ROBOTICS itself (default) */
#define DISCROBOT_SIM_RESET_LAST_KEPT  1 /* the command that was running or last taken */
#define DISCROBOT_SIM_RESET_LAST_ZERO  2 /* 0 */
#define DISCROBOT_SIM_ARM_STAY 0 /* the arm stays where it was */
#define DISCROBOT_SIM_ARM_HOME 1 /* the arm goes home: to no known position */
#define DISCROBOT_SIM_TRAY_IN  0 /* the tray comes back in ('D') (default) */
#define DISCROBOT_SIM_TRAY_OUT 1 /* the tray stays out ('O') */
#define DISCROBOT_SIM_BUSY_QUEUE 0 /* wait for the robot (default) */
#define DISCROBOT_SIM_BUSY_DROP  1 /* dropped: traced, not received */

/* The model's defaults (30 discs in the right bin, none in the left). */
DISCROBOT_SIM_API int32_t discrobot_sim_robot_config_default(uint32_t model,
                                                             discrobot_sim_robot_config *out);

/* A plain printer queue with no robot behind it (any driver name). */
DISCROBOT_SIM_API int32_t discrobot_sim_add_printer(discrobot_sim *sim, const char *queue,
                                                    const char *driver);
/* A robot queue; config null: the Quillon Pro defaults. The driver name is
 * the model's. */
DISCROBOT_SIM_API int32_t discrobot_sim_add_robot(discrobot_sim *sim, const char *queue,
                                                  const discrobot_sim_robot_config *config);
/* Same, with a driver name of the caller's (for names that are not quite a
 * model name, which the library must not take for a robot). */
DISCROBOT_SIM_API int32_t discrobot_sim_add_robot_driver(discrobot_sim *sim, const char *queue,
                                                         const char *driver,
                                                         const discrobot_sim_robot_config *config);
DISCROBOT_SIM_API int32_t discrobot_sim_remove_queue(discrobot_sim *sim, const char *queue);

/* A switched-off robot does not answer status requests and ignores jobs. */
DISCROBOT_SIM_API int32_t discrobot_sim_set_power(discrobot_sim *sim, const char *queue, int32_t on);
/* Opens (1) or closes (0) the robot's cover now. */
DISCROBOT_SIM_API int32_t discrobot_sim_set_cover(discrobot_sim *sim, const char *queue, int32_t open);

/* The printer-driver directory (default "C:\\Windows\\System32\\spool\\drivers\\x64"). */
DISCROBOT_SIM_API int32_t discrobot_sim_set_driver_directory(discrobot_sim *sim, const char *path);

/* Loads a JSON scenario (text or file); see docs/simulator.md. On failure
 * error (if given) holds a NUL-terminated reason, cut to error_size. */
DISCROBOT_SIM_API int32_t discrobot_sim_load_scenario(discrobot_sim *sim, const char *json,
                                                      char *error, uint32_t error_size);
DISCROBOT_SIM_API int32_t discrobot_sim_load_scenario_file(discrobot_sim *sim, const char *path,
                                                           char *error, uint32_t error_size);

/* ---- Faults ----------------------------------------------------------- */

/* Fault kinds. Spooler and reply faults act on calls of the spooler port;
 * robot faults on what the robot does; timed faults on a window of time. */
#define DISCROBOT_SIM_FAULT_FAIL            1  /* the operation `op` fails with error `value` */
#define DISCROBOT_SIM_FAULT_SHORT_WRITE     2  /* WritePrinter takes only `value` bytes */
#define DISCROBOT_SIM_FAULT_REPLY_SIZE      3  /* the status reply is `value` bytes long */
#define DISCROBOT_SIM_FAULT_BAD_CHECKSUM    4  /* the reply's checksum is off by one */
#define DISCROBOT_SIM_FAULT_BAD_START       5  /* the reply's first byte is not 0x01 */
#define DISCROBOT_SIM_FAULT_BAD_END         6  /* the reply's last byte is not 0x04 */
#define DISCROBOT_SIM_FAULT_BAD_STATE       7  /* the reply's state letter is `value` (0: 'X'), checksum kept right */
#define DISCROBOT_SIM_FAULT_FAIL_AFTER_DELIVERY 8 /* EndDocPrinter hands the job to the robot, then fails with error `value` */
#define DISCROBOT_SIM_FAULT_NOT_PICKED      10 /* a pick finds nothing: flags `value` (0: 0x04) */
#define DISCROBOT_SIM_FAULT_MULTI_PICK      11 /* a pick takes two discs and lets both go: 0x40 */
#define DISCROBOT_SIM_FAULT_DROP            12 /* the carried disc falls: 0x20 with 0x08 */
#define DISCROBOT_SIM_FAULT_CARRIAGE_STALL  13 /* 0x08 before the command moves anything */
#define DISCROBOT_SIM_FAULT_ARM_ERROR       14 /* 0x40 before the command moves anything */
#define DISCROBOT_SIM_FAULT_CARRIER         15 /* 0x80 before the command moves anything */
#define DISCROBOT_SIM_FAULT_TRAY_MOVEMENT   16 /* 0x01; the printer tray's position becomes unknown */
#define DISCROBOT_SIM_FAULT_CARTRIDGE_CODE  17 /* 0x02 */
#define DISCROBOT_SIM_FAULT_CARTRIDGE_EMPTY 18 /* 0x10, cartridge `value` (0: 1) */
#define DISCROBOT_SIM_FAULT_PRINTER_RESET   19 /* the command is lost: last command 0; `value` 1: carried out first */
#define DISCROBOT_SIM_FAULT_BUSY_FLAGS      20 /* while the command runs ('B') flags `value` (0: 0x08) are reported; they go with it */
#define DISCROBOT_SIM_FAULT_COVER_OPEN      30 /* timed: the cover is open */
#define DISCROBOT_SIM_FAULT_ONE_BYTE        31 /* timed, or counted: one-byte replies */

/* Spooler operations, for DISCROBOT_SIM_FAULT_FAIL (0: any call on the
 * rule's queue, or on any queue for a rule of every queue; the calls that
 * name no queue, ENUM_PRINTERS and DRIVER_DIRECTORY, only for a rule of
 * every queue). DISCROBOT_SIM_FAULT_FAIL_AFTER_DELIVERY watches END_DOC
 * alone (op 0 or END_DOC). */
#define DISCROBOT_SIM_OP_OPEN_PRINTER      1
#define DISCROBOT_SIM_OP_CLOSE_PRINTER     2
#define DISCROBOT_SIM_OP_GET_PRINTER       3
#define DISCROBOT_SIM_OP_SET_PRINTER       4
#define DISCROBOT_SIM_OP_SET_PRINTER_DATA  5
#define DISCROBOT_SIM_OP_GET_PRINTER_DATA  6
#define DISCROBOT_SIM_OP_ENUM_PRINTERS     7
#define DISCROBOT_SIM_OP_START_DOC         8
#define DISCROBOT_SIM_OP_START_PAGE        9
#define DISCROBOT_SIM_OP_END_PAGE          10
#define DISCROBOT_SIM_OP_END_DOC           11
#define DISCROBOT_SIM_OP_WRITE_PRINTER     12
#define DISCROBOT_SIM_OP_DRIVER_DIRECTORY  13

/* `command` filter of robot faults: 0 any command; an opcode; or this for
 * a label print (cartridge faults). */
#define DISCROBOT_SIM_ON_PRINT 0x100u

/* Locations: where a disc can be (also `location`, the source filter of
 * pick faults, 0 any). The places the library's movement calls name have
 * the library's own numbers (LOCATION_RIGHT_BIN ... in robot.h), so that a
 * number means the same place in both headers; the places only the
 * simulator knows have numbers the library never takes. A scenario names
 * places by word ("left", "recorder"), never by number. */
#define DISCROBOT_SIM_LOC_NONE      0u                  /* nowhere: the arm at home */
#define DISCROBOT_SIM_LOC_RIGHT_BIN LOCATION_RIGHT_BIN  /* 1 */
#define DISCROBOT_SIM_LOC_LEFT_BIN  LOCATION_LEFT_BIN   /* 2 */
#define DISCROBOT_SIM_LOC_PRINTER   LOCATION_PRINTER    /* 100 */
#define DISCROBOT_SIM_LOC_REJECT    LOCATION_REJECT     /* 200 */
#define DISCROBOT_SIM_LOC_RECORDER  300u
#define DISCROBOT_SIM_LOC_ARM       400u /* held by the arm */
#define DISCROBOT_SIM_LOC_FLOOR     500u /* dropped inside the robot */
#define DISCROBOT_SIM_LOC_OUTSIDE   600u /* in the operator's hands */

/* A fault rule. Of the events a rule watches (calls of its operation,
 * picks, carries, commands or replies), the first `skip` pass; after them
 * it fires on every `every`-th one (0 or 1: each), each time with the
 * chance probability_ppm / 1,000,000 (0: certain), until it has fired
 * `count` times (0: no limit). Timed kinds instead hold from at_ms (virtual
 * ms since the simulator was made) for duration_ms. */
typedef struct discrobot_sim_fault {
  uint32_t kind;
  uint32_t op;              /* spooler operation (FAIL) */
  uint32_t command;         /* robot faults: opcode filter */
  uint32_t location;        /* pick faults: source filter */
  uint32_t skip;
  uint32_t count;
  uint32_t every;
  uint32_t probability_ppm;
  uint32_t value;
  uint32_t at_ms;
  uint32_t duration_ms;
} discrobot_sim_fault;

/* queue null: every queue (spooler and reply faults only). */
DISCROBOT_SIM_API int32_t discrobot_sim_add_fault(discrobot_sim *sim, const char *queue,
                                                  const discrobot_sim_fault *fault);
DISCROBOT_SIM_API int32_t discrobot_sim_clear_faults(discrobot_sim *sim);
/* For the rule added index-th since the last clear (from 0): how many of
 * the events it watches have happened (seen) and how often it struck
 * (fired). Timed rules count nothing. A rule that can never fire (skip
 * 0xFFFFFFFF) counts a run's events, e.g. the commands of a job. */
DISCROBOT_SIM_API int32_t discrobot_sim_fault_counts(discrobot_sim *sim, uint32_t index,
                                                     uint32_t *seen, uint32_t *fired);
/* Seed of the simulator's random numbers (probabilities and random mode). */
DISCROBOT_SIM_API int32_t discrobot_sim_set_seed(discrobot_sim *sim, uint64_t seed);
/* Random fault mode for a robot: each command meets a random robot fault
 * and each status reply a random reply fault with the chance rate_ppm. */
DISCROBOT_SIM_API int32_t discrobot_sim_random_faults(discrobot_sim *sim, const char *queue,
                                                      uint32_t rate_ppm);

/* ---- Operator ------------------------------------------------------------- */

/* Moves up to count discs, one by one from the top, between two locations
 * (bins, reject, printer, recorder, floor, outside): an operator's hand.
 * The printer and the recorder take one disc; those that would not fit
 * stay where they were. The number moved is returned in *moved (may be
 * null). */
DISCROBOT_SIM_API int32_t discrobot_sim_operator_move(discrobot_sim *sim, const char *queue,
                                                      uint32_t from, uint32_t to, uint32_t count,
                                                      uint32_t *moved);

/* ---- What happened ---------------------------------------------------------- */

/* How many discs are at each place. */
typedef struct discrobot_sim_disc_counts {
  uint32_t right_bin;
  uint32_t left_bin;
  uint32_t printer;
  uint32_t reject;
  uint32_t recorder;
  uint32_t arm;      /* 0 or 1 */
  uint32_t floor;
  uint32_t outside;
} discrobot_sim_disc_counts;

typedef struct discrobot_sim_robot_state {
  discrobot_sim_disc_counts discs;
  uint32_t total_discs;
  uint32_t arm_position;       /* DISCROBOT_SIM_LOC_NONE, or the bin, printer, recorder or reject it is over */
  uint32_t busy;               /* a command or reset is under way */
  uint32_t printing;           /* a label print is under way */
  uint32_t cover_open;
  uint32_t recorder_open;      /* the recorder tray is fully open */
  uint32_t powered;
  uint32_t pending_commands;   /* received, waiting for the robot; and jobs on their way (delivery_delay_ms), one each */
  uint32_t commands_received;
  uint32_t labels_printed;
  uint8_t state_letter;        /* status byte 70 */
  uint8_t error_flags;         /* status byte 69 */
  uint8_t last_command;        /* status byte 68 */
  uint8_t printer_tray;        /* status byte 71 */
  uint8_t recorder_tray;       /* status byte 72 */
  uint8_t option_byte;         /* status byte 84 */
  uint8_t cartridge_id;        /* status byte 4 */
  uint8_t reserved;
  uint32_t frames_refused;     /* pieces of raw jobs refused as no frame of the command table */
} discrobot_sim_robot_state;

DISCROBOT_SIM_API int32_t discrobot_sim_get_robot_state(discrobot_sim *sim, const char *queue,
                                                        discrobot_sim_robot_state *out);

/* The full 90-byte record the robot would report now (whatever its
 * firmware form and without reply faults). */
DISCROBOT_SIM_API int32_t discrobot_sim_status_record(discrobot_sim *sim, const char *queue,
                                                      uint8_t record[90]);

/* Where disc `disc` (1 .. total) is: DISCROBOT_SIM_LOC_*, in *location. */
DISCROBOT_SIM_API int32_t discrobot_sim_disc_location(discrobot_sim *sim, const char *queue,
                                                      uint32_t disc, uint32_t *location);
/* The discs at a location, bottom first, into ids (up to max); *count is
 * the number there. */
DISCROBOT_SIM_API int32_t discrobot_sim_discs_at(discrobot_sim *sim, const char *queue,
                                                 uint32_t location, uint32_t *ids, uint32_t max,
                                                 uint32_t *count);
/* DISCROBOT_SIM_OK when every disc 1 .. total is at exactly one location,
 * no other disc is anywhere, and the arm, the printer and the recorder
 * hold one disc at most; DISCROBOT_SIM_INVALID otherwise. */
DISCROBOT_SIM_API int32_t discrobot_sim_check_discs(discrobot_sim *sim, const char *queue);

/* Printer handles and registry keys open now. */
DISCROBOT_SIM_API uint32_t discrobot_sim_open_handles(discrobot_sim *sim);
DISCROBOT_SIM_API uint32_t discrobot_sim_open_keys(discrobot_sim *sim);

/* Commands the robot received, in order (opcode of each frame, and the
 * virtual time in ms since the simulator was made). */
DISCROBOT_SIM_API uint32_t discrobot_sim_command_count(discrobot_sim *sim, const char *queue);
DISCROBOT_SIM_API int32_t discrobot_sim_get_command(discrobot_sim *sim, const char *queue,
                                                    uint32_t index, uint8_t frame[8],
                                                    uint32_t *time_ms);

/* Whether the robot carried out the index-th command it received (*carried_out
 * 1): took it up and acted on it (a motion that began, including one a fault
 * stopped on the way; a clear; an options byte; a reset). 0 while it waits,
 * and for a command refused because an error was pending, lost in a printer
 * reset before anything moved, or failed before it moved anything. */
DISCROBOT_SIM_API int32_t discrobot_sim_command_carried_out(discrobot_sim *sim, const char *queue,
                                                            uint32_t index, uint32_t *carried_out);

/* Jobs written to a queue, in order, also the unfinished ones. */
typedef struct discrobot_sim_job {
  uint32_t job_id;
  uint32_t pages;       /* pages started */
  uint32_t size;        /* bytes written */
  uint32_t start_ms;    /* virtual ms since the simulator was made */
  uint32_t end_ms;
  uint32_t complete;    /* EndDocPrinter was called */
  char doc_name[64];
  char datatype[16];
} discrobot_sim_job;

DISCROBOT_SIM_API uint32_t discrobot_sim_job_count(discrobot_sim *sim, const char *queue);
/* data (may be null) receives up to data_size of the job's bytes. */
DISCROBOT_SIM_API int32_t discrobot_sim_get_job(discrobot_sim *sim, const char *queue,
                                                uint32_t index, discrobot_sim_job *job,
                                                uint8_t *data, uint32_t data_size);

/* Forgets the jobs written to every queue and the commands each robot
 * received, which a simulator otherwise keeps for as long as it lives; a
 * job still being written and a command not yet taken up stay. The counts
 * and indices above then start from what is left. */
DISCROBOT_SIM_API int32_t discrobot_sim_clear_history(discrobot_sim *sim);

/* The trace: one line per call and per robot event, "[time] text". The
 * line is cut to size (NUL-terminated); the result is its full length. */
DISCROBOT_SIM_API uint32_t discrobot_sim_trace_count(discrobot_sim *sim);
DISCROBOT_SIM_API uint32_t discrobot_sim_trace_line(discrobot_sim *sim, uint32_t index, char *line,
                                                    uint32_t size);
DISCROBOT_SIM_API int32_t discrobot_sim_clear_trace(discrobot_sim *sim);
/* Keeps at most this many lines, letting the oldest go (200000 unless set);
 * 0: no trace at all, for a run whose trace nobody reads. */
DISCROBOT_SIM_API int32_t discrobot_sim_set_trace_limit(discrobot_sim *sim, uint32_t lines);

/* Virtual milliseconds since the simulator was made. */
DISCROBOT_SIM_API uint64_t discrobot_sim_elapsed(discrobot_sim *sim);

/* ---- In-memory Windows registry ---------------------------------------- */

/* Keeps the registry in this file (null: memory only): loads it now if it
 * exists and writes it after every change. */
DISCROBOT_SIM_API int32_t discrobot_sim_registry_file(discrobot_sim *sim, const char *path);
/* Reads a 32-bit value under the local-machine hive. */
DISCROBOT_SIM_API int32_t discrobot_sim_registry_get_dword(discrobot_sim *sim, const char *key,
                                                           const char *name, uint32_t *value);
DISCROBOT_SIM_API int32_t discrobot_sim_registry_set_dword(discrobot_sim *sim, const char *key,
                                                           const char *name, uint32_t value);

/* ---- Saved state ------------------------------------------------------------ */

/* The version of the state text this simulator writes, and the only one it
 * reads. */
#define DISCROBOT_SIM_STATE_VERSION 1

/*
 * The simulator's whole state as a text (JSON), for a host that keeps its
 * simulated robots between runs: its time, every queue in order with its
 * device mode and printer data, every robot with its settings, its discs
 * by number at each location, arm, trays, cover, power, error flags, last
 * command, options byte, cartridge, counters, the motion, print and
 * commands under way or on their way, the fault rules with their counts,
 * the random numbers' generator, the driver directory and the registry.
 * The record of what happened (jobs written, commands received, the
 * trace) and open handles are not part of it.
 *
 * Every robot is first brought up to the present. The text is written
 * whole, NUL-terminated, when it fits in size bytes; otherwise nothing is
 * written. *length (required) receives its length without the NUL either
 * way; on real time it may grow by the next call, as the time in it does.
 */
DISCROBOT_SIM_API int32_t discrobot_sim_save_state(discrobot_sim *sim, char *text, uint32_t size,
                                                   uint32_t *length);

/* Takes a piece of a text the simulator writes; non-zero to go on, 0 to
 * stop. */
typedef int32_t(DISCROBOT_CALL *discrobot_sim_text_sink)(void *user, const char *text, uint32_t length);

/*
 * The state of discrobot_sim_save_state, handed to write in pieces as it is
 * made, so that a state of many discs is never held whole, neither here nor
 * by the host. write is called with the simulator's lock held: it must not
 * call the simulator. DISCROBOT_SIM_IO when write stopped the writing.
 */
DISCROBOT_SIM_API int32_t discrobot_sim_write_state(discrobot_sim *sim, discrobot_sim_text_sink write, void *user);

/*
 * Replaces everything a saved state holds with the state in text: the
 * queues, robots and fault rules the simulator had are gone, its time goes
 * on from the saved time, and a robot carries on with what it was doing.
 * A text that is malformed, of another version or inconsistent (a disc
 * twice, a step past the end of a motion, a value out of range) is refused
 * with DISCROBOT_SIM_BAD_STATE and changes nothing; error (if given) holds
 * a NUL-terminated reason, cut to error_size. Refused with
 * DISCROBOT_SIM_BUSY while a printer handle is open.
 */
DISCROBOT_SIM_API int32_t discrobot_sim_load_state(discrobot_sim *sim, const char *text, char *error,
                                                   uint32_t error_size);

/* ---- Replay of a recording ------------------------------------------------- */

/*
 * A recording (docs/record-replay.md) brought back through the library, on
 * a virtual clock, with no robot and no spooler: the replay answers every
 * call the library makes out through its ports from the recording, and
 * compares each such call (operation, robot, bytes written) and each result
 * the library gives the host with what was recorded. The first call that
 * differs is a divergence: the replay stops there and tells it.
 *
 * Calls are matched thread by thread (a host thread by its place in the
 * recording, a job's worker by its robot and job number), and each begins
 * in the order the recording's calls began, so that two threads' calls
 * coming in another order on this machine are no divergence.
 */

/* The newest recording format a replay reads; a newer one is refused. */
#define DISCROBOT_SIM_REPLAY_FORMAT 1u
/* The largest recording a replay loads, and the deepest a line's JSON nests. */
#define DISCROBOT_SIM_REPLAY_MAX_BYTES 0x40000000u /* 1 GiB, the recorder's own default limit */
#define DISCROBOT_SIM_REPLAY_MAX_DEPTH 16u

typedef struct discrobot_sim_replay discrobot_sim_replay;

/* How a recording ends. */
#define DISCROBOT_SIM_REPLAY_END_CLEAN  0u /* an end line: Robot_Destroy tore the library down */
#define DISCROBOT_SIM_REPLAY_END_LIMIT  1u /* a limit line: the recorder stopped at its size limit */
#define DISCROBOT_SIM_REPLAY_END_CUT    2u /* cut in the middle of a line (a crash, a kill) */
#define DISCROBOT_SIM_REPLAY_END_OPEN   3u /* whole lines, but no end line (the host never tore down) */

/* What a recording holds. */
typedef struct discrobot_sim_replay_info {
  uint32_t format;            /* the head line's format version */
  char library[32];           /* the recording library's version */
  char platform[16];          /* "windows", "linux", ... */
  uint32_t start_tick;        /* the tick counter when the recording began */
  discrobot_local_time start_time;
  uint32_t lines;             /* whole lines, the head included */
  uint32_t host_calls;        /* host lines (installers included) */
  uint32_t port_calls;        /* port lines */
  uint32_t ending;            /* DISCROBOT_SIM_REPLAY_END_* */
  uint32_t last_line;         /* the number (from 1) of the last whole line */
  uint32_t last_seq;          /* the largest seq of the lines kept */
} discrobot_sim_replay_info;

/*
 * Loads a recording from a file: a regular file (a link is not followed, a
 * FIFO or a device refused, and it is never waited for), at most
 * DISCROBOT_SIM_REPLAY_MAX_BYTES. The whole of it is checked first: a line
 * that is not a recording's line, a number out of range, JSON nested deeper
 * than DISCROBOT_SIM_REPLAY_MAX_DEPTH or a head line of a newer format is
 * refused with DISCROBOT_SIM_BAD_STATE (DISCROBOT_SIM_IO for a file that
 * cannot be read) and no replay; error (if given) holds a NUL-terminated
 * reason naming the line, cut to error_size. A last line cut in the middle
 * is dropped: the replay goes up to the last whole call, and its info says
 * where it ends.
 */
DISCROBOT_SIM_API int32_t discrobot_sim_replay_load(const char *path, discrobot_sim_replay **out,
                                                    char *error, uint32_t error_size);
/* The same from a text in memory (length bytes; it need not end in a NUL). */
DISCROBOT_SIM_API int32_t discrobot_sim_replay_load_text(const char *text, uint32_t length,
                                                         discrobot_sim_replay **out, char *error,
                                                         uint32_t error_size);
/* Frees the replay; refused with DISCROBOT_SIM_BUSY while it is installed. */
DISCROBOT_SIM_API int32_t discrobot_sim_replay_destroy(discrobot_sim_replay *replay);

DISCROBOT_SIM_API int32_t discrobot_sim_replay_get_info(discrobot_sim_replay *replay,
                                                        discrobot_sim_replay_info *out);

/* How a replay ended. */
#define DISCROBOT_SIM_REPLAY_SAME      0u /* every call as recorded */
#define DISCROBOT_SIM_REPLAY_DIVERGED  1u /* a call differed: see the divergence */
#define DISCROBOT_SIM_REPLAY_ENDED     2u /* the recording ended first (cut, or its limit): as recorded up to there */

/* The outcome, and the first call that differed. Texts are NUL-terminated,
 * cut to their size. */
typedef struct discrobot_sim_replay_result {
  uint32_t outcome;           /* DISCROBOT_SIM_REPLAY_* */
  uint32_t host_calls;        /* host calls replayed as recorded */
  uint32_t port_calls;        /* library calls out replayed as recorded */
  /* A divergence: */
  uint32_t seq;               /* the recorded call's seq (the order calls began) */
  uint32_t line;              /* its line in the file (from 1); 0: none recorded there */
  char thread[128];           /* "host 1", "worker USB002 3" */
  char recorded[512];         /* what the recording holds there, in words */
  char came[512];             /* what came instead, in words */
  char host_call[256];        /* the host call that led to it, with its line */
  char last_status[256];      /* the thread's last status reply before it, in words, or empty */
} discrobot_sim_replay_result;

/*
 * Runs the recording: installs the replay's ports (spooler, registry, a
 * virtual clock that shows the recorded ticks, a log file and a notice that
 * keep nothing), makes the recorded host calls on threads of its own, one
 * per recorded host thread, each when its turn comes, and waits until the
 * recording is through or a call differs. It never waits for ever: a call
 * that the recording expects and that never comes ends the replay as a
 * divergence. The library is torn down afterwards and the ports in force
 * before are put back. Refused with DISCROBOT_SIM_BUSY while the library
 * is initialised. A replay runs once.
 */
DISCROBOT_SIM_API int32_t discrobot_sim_replay_run(discrobot_sim_replay *replay,
                                                   discrobot_sim_replay_result *out);

/*
 * For a host that makes the calls itself (its own test of the recorded
 * session): install puts the replay's ports in place; each thread of the
 * host then names the recorded host thread it stands for with
 * discrobot_sim_replay_be_host (1 for "host 1") before its first call, and
 * makes its calls. The replay answers and checks the library's calls out
 * (the host's own results are the host's to check); finish uninstalls the
 * ports, tears the library down if the host left it initialised, and gives
 * the outcome.
 */
DISCROBOT_SIM_API int32_t discrobot_sim_replay_install(discrobot_sim_replay *replay);
DISCROBOT_SIM_API int32_t discrobot_sim_replay_be_host(discrobot_sim_replay *replay, uint32_t host);
/* The recorder-tray function such a host hands Robot_SetOpenCloseFunction
 * where the recorded host handed one: the replay matches the library's
 * calls of it against the recording. */
DISCROBOT_SIM_API void DISCROBOT_CALL discrobot_sim_replay_open_close_callback(const char *robotName, uint32_t zero1,
                                                                              uint32_t zero2, uint32_t fClose);
/* The host's own wait between its calls (a look every half second), on the
 * replay's virtual clock: no call of the session, so nothing it matches. */
DISCROBOT_SIM_API int32_t discrobot_sim_replay_sleep(discrobot_sim_replay *replay, uint32_t ms);
DISCROBOT_SIM_API int32_t discrobot_sim_replay_finish(discrobot_sim_replay *replay,
                                                      discrobot_sim_replay_result *out);

/* The whole report in words, as discrobot replay prints it: one line of no
 * divergence, or the divergence over a few lines. Written cut to size
 * (NUL-terminated); the result is its full length. */
DISCROBOT_SIM_API uint32_t discrobot_sim_replay_report(const discrobot_sim_replay_result *result, char *text,
                                                       uint32_t size);

/* The session as an operator reads it, without replaying: one item per
 * robot found, job, command sent, status change, refused call and error. */
#define DISCROBOT_SIM_STORY_START     1u /* the recording began */
#define DISCROBOT_SIM_STORY_ROBOTS    2u /* a discovery: text the robots found */
#define DISCROBOT_SIM_STORY_CALL      3u /* a host call that asks for work: text the call */
#define DISCROBOT_SIM_STORY_REFUSED   4u /* a host call the library refused: text the call and result */
#define DISCROBOT_SIM_STORY_JOB       5u /* a job's worker began */
#define DISCROBOT_SIM_STORY_COMMAND   6u /* a command frame sent: text its name */
#define DISCROBOT_SIM_STORY_STATUS    7u /* the robot's status reply changed: text its meaning */
#define DISCROBOT_SIM_STORY_ERROR     8u /* a spooler call failed, or the robot reported an error */
#define DISCROBOT_SIM_STORY_TRAY      9u /* the library asked the host to open or close a recorder */
#define DISCROBOT_SIM_STORY_END       10u /* how the recording ends */

typedef struct discrobot_sim_story_item {
  uint32_t kind;              /* DISCROBOT_SIM_STORY_* */
  uint32_t ms;                /* recorded milliseconds since the recording began */
  uint32_t line;              /* the line it comes from */
  char thread[128];
  char robot[100];            /* empty when none */
  char text[256];
} discrobot_sim_story_item;

DISCROBOT_SIM_API uint32_t discrobot_sim_replay_story_count(discrobot_sim_replay *replay);
DISCROBOT_SIM_API int32_t discrobot_sim_replay_story_item(discrobot_sim_replay *replay, uint32_t index,
                                                          discrobot_sim_story_item *out);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DISCROBOT_SIM_H */
