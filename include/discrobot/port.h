/*
 * discrobot platform ports.
 *
 * The library reaches the platform only through the operations below: the
 * print spooler, the Windows registry (32-bit values), the clock, the log
 * file and the operator notice; and it tells a host what it does through
 * the events port. Each port is a plain struct of operations
 * with a version number and a user-data pointer that is handed back to every
 * operation. A host (or a test, or the simulator) installs its own port
 * before Robot_Initialize; without one the built-in default serves.
 *
 * Ownership and lifetime, for every port:
 *  - the installer copies the struct; `user` stays the caller's and must stay
 *    valid until another port replaces it and no library thread runs;
 *  - every buffer passed to an operation belongs to the library; an
 *    operation writes at most the size it is given;
 *  - operations may be called from any thread (host threads and job
 *    workers), also at the same time, and must be safe for that.
 *
 * Locks and blocking. The library has four locks of its own, always taken
 * in this order: the discovery lock (held across a whole Robot_EnumRobots),
 * the settings lock (across a whole change or read of printer settings), the
 * port lock (across each status exchange with a robot, of every robot) and
 * the registry lock (the robots' records). Each operation below says which
 * of them may be held when it is called ("Locks: ..."). While an operation
 * runs with a lock held, every other thread that needs that lock waits: a
 * slow operation under the port lock delays every robot's status read and
 * so every job's poll. An operation called with a library lock held must
 * not call a Robot_ function; one called with none may. Operations marked
 * "may block" are meant to wait (a sleep, a modal notice); every other one
 * should answer promptly, as the library pauses and retries by itself.
 *
 * Versions: each port's version number says which members its struct has.
 * A port of any version from 1 up to the current one (the
 * DISCROBOT_*_PORT_VERSION below) is accepted; the library reads only the
 * members that the port's version has, so a host built against an older
 * header keeps working with its smaller struct, and members of later
 * versions count as absent. Each member below is marked with the version that
 * brought it, as [v1]; members are only ever added at the end.
 *
 * The spooler and registry operations are shaped after the Win32 calls they
 * stand for, so that a Windows backend passes them straight through: success
 * flags (non-zero) or error numbers (0 = success) exactly as the Win32 call
 * returns them, size queries that report the bytes needed, and a last-error
 * number for the calling thread.
 */
#ifndef DISCROBOT_PORT_H
#define DISCROBOT_PORT_H

#include <stdint.h>

#include "robot.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result of the port installers. */
#define DISCROBOT_PORT_OK       0
#define DISCROBOT_PORT_BUSY     1 /* the library is initialised: install before Robot_Initialize */
#define DISCROBOT_PORT_INVALID  2 /* version 0 or above the current one, or an operation missing */

/* Error numbers the ports report (the Win32 numbers). */
#define DISCROBOT_ERROR_SUCCESS               0u
#define DISCROBOT_ERROR_FILE_NOT_FOUND        2u
#define DISCROBOT_ERROR_ACCESS_DENIED         5u
#define DISCROBOT_ERROR_INVALID_HANDLE        6u
#define DISCROBOT_ERROR_NOT_ENOUGH_MEMORY     8u
#define DISCROBOT_ERROR_GEN_FAILURE           31u
#define DISCROBOT_ERROR_INVALID_PARAMETER     87u
#define DISCROBOT_ERROR_INSUFFICIENT_BUFFER   122u
#define DISCROBOT_ERROR_MORE_DATA             234u
#define DISCROBOT_ERROR_INVALID_PRINTER_NAME  1801u

/* Value types of printer-data and registry values. */
#define DISCROBOT_REG_BINARY  3u
#define DISCROBOT_REG_DWORD   4u

/* ======================================================================== */
/* Spooler port                                                             */
/* ======================================================================== */

#define DISCROBOT_SPOOLER_PORT_VERSION 1u

#define DISCROBOT_PRINTER_ENUM_LOCAL    0x00000002u
#define DISCROBOT_PRINTER_ALL_ACCESS    0x000F000Cu

/* An open printer; never null while open. */
typedef void *discrobot_printer_handle;

/* Defaults for open_printer (the library passes them only for the status
 * exchange: no data type, no device mode, DISCROBOT_PRINTER_ALL_ACCESS). */
typedef struct discrobot_printer_defaults {
  const char *datatype;      /* may be null */
  void *devmode;             /* may be null */
  uint32_t desired_access;
} discrobot_printer_defaults;

/* Level-1 document information of start_doc_printer. */
typedef struct discrobot_doc_info_1 {
  const char *doc_name;      /* "Quillon Command" for robot commands */
  const char *output_file;   /* null: no output file */
  const char *datatype;      /* "RAW" for robot commands */
} discrobot_doc_info_1;

/* The start of a device mode. Its public part is dmSize bytes long, counted
 * from the start of this record; the driver-private part, dmDriverExtra
 * bytes, follows right after the public part. */
typedef struct discrobot_devmode {
  char dmDeviceName[32];
  uint16_t dmSpecVersion;
  uint16_t dmDriverVersion;
  uint16_t dmSize;
  uint16_t dmDriverExtra;
} discrobot_devmode;

/* Level-2 printer information. get_printer and enum_printers deliver these
 * records at the start of the caller's buffer; every pointer points into the
 * same buffer (or is null). */
typedef struct discrobot_printer_info_2 {
  char *pServerName;
  char *pPrinterName;        /* the queue name */
  char *pShareName;
  char *pPortName;
  char *pDriverName;         /* the driver (model) name */
  char *pComment;
  char *pLocation;
  discrobot_devmode *pDevMode; /* the printer's default device mode, or null */
  char *pSepFile;
  char *pPrintProcessor;
  char *pDatatype;
  char *pParameters;
  void *pSecurityDescriptor;
  uint32_t Attributes;
  uint32_t Priority;
  uint32_t DefaultPriority;
  uint32_t StartTime;
  uint32_t UntilTime;
  uint32_t Status;
  uint32_t cJobs;
  uint32_t AveragePPM;
} discrobot_printer_info_2;

typedef struct discrobot_spooler_port {
  uint32_t version; /* [v1] DISCROBOT_SPOOLER_PORT_VERSION */
  void *user;       /* [v1] */

  /* [v1] OpenPrinter: opens the queue `name` (never null: the library hands
   * no null name to the spooler); defaults may be null. Non-zero and
   * *handle set on success; 0 on failure (last error set). Every handle the
   * library opens it closes before the operation that opened it returns.
   * Locks: the port lock for a status exchange (during Robot_EnumRobots'
   * probes the discovery lock as well), the settings lock for printer
   * settings, none for a command's print job. */
  int32_t (*open_printer)(void *user, const char *name,
                          discrobot_printer_handle *handle,
                          const discrobot_printer_defaults *defaults);

  /* [v1] ClosePrinter: non-zero on success. Locks: those held when the
   * handle was opened. */
  int32_t (*close_printer)(void *user, discrobot_printer_handle handle);

  /* [v1] GetPrinter: level-2 information into buffer. With a buffer too small
   * (also null with size 0) it fails with DISCROBOT_ERROR_INSUFFICIENT_BUFFER
   * and sets *needed to the bytes required; on success *needed is the bytes
   * used. Non-zero on success. Locks: the settings lock. */
  int32_t (*get_printer)(void *user, discrobot_printer_handle handle,
                         uint32_t level, uint8_t *buffer, uint32_t size,
                         uint32_t *needed);

  /* [v1] SetPrinter: stores level-2 information (as delivered by get_printer,
   * with a changed device mode); command 0. Non-zero on success. Locks: the
   * settings lock. */
  int32_t (*set_printer)(void *user, discrobot_printer_handle handle,
                         uint32_t level, const uint8_t *info,
                         uint32_t command);

  /* [v1] SetPrinterData: sets the named value. Returns 0 or an error number.
   * Locks: the port lock (during Robot_EnumRobots' probes the discovery lock
   * as well): it is the status request, and a slow one delays every robot's
   * status exchange. */
  uint32_t (*set_printer_data)(void *user, discrobot_printer_handle handle,
                               const char *value_name, uint32_t type,
                               const uint8_t *data, uint32_t size);

  /* [v1] GetPrinterData: reads the named value into data (size bytes). Returns 0
   * and sets *needed to the bytes delivered; DISCROBOT_ERROR_MORE_DATA with
   * *needed set when the value is longer than size; another error number
   * (DISCROBOT_ERROR_FILE_NOT_FOUND for an unknown value) otherwise. type may
   * be null. Locks: as set_printer_data, whose request it answers. */
  uint32_t (*get_printer_data)(void *user, discrobot_printer_handle handle,
                               const char *value_name, uint32_t *type,
                               uint8_t *data, uint32_t size, uint32_t *needed);

  /* [v1] EnumPrinters: level-2 records of the printers selected by flags (the
   * library asks for DISCROBOT_PRINTER_ENUM_LOCAL with a null name). A buffer
   * too small fails with DISCROBOT_ERROR_INSUFFICIENT_BUFFER and sets *needed.
   * On success *returned is the number of records. Non-zero on success.
   * Locks: the discovery lock. */
  int32_t (*enum_printers)(void *user, uint32_t flags, const char *name,
                           uint32_t level, uint8_t *buffer, uint32_t size,
                           uint32_t *needed, uint32_t *returned);

  /* [v1] StartDocPrinter at level 1: returns the job number, 0 on failure.
   * Locks: none; a command's print job, from a job worker or a host call.
   * The same holds for the page, write and end operations below. */
  uint32_t (*start_doc_printer)(void *user, discrobot_printer_handle handle,
                                uint32_t level,
                                const discrobot_doc_info_1 *doc);

  /* [v1] StartPagePrinter, EndPagePrinter, EndDocPrinter: non-zero on success.
   * Locks: none. */
  int32_t (*start_page_printer)(void *user, discrobot_printer_handle handle);
  int32_t (*end_page_printer)(void *user, discrobot_printer_handle handle);
  int32_t (*end_doc_printer)(void *user, discrobot_printer_handle handle);

  /* [v1] WritePrinter: writes count bytes of the current page; *written is the
   * number taken. Non-zero on success. Locks: none. */
  int32_t (*write_printer)(void *user, discrobot_printer_handle handle,
                           const void *data, uint32_t count,
                           uint32_t *written);

  /* [v1] GetPrinterDriverDirectory: the local printer-driver folder as text into
   * buffer (server and environment null: this machine). Buffer too small:
   * fails with DISCROBOT_ERROR_INSUFFICIENT_BUFFER and sets *needed.
   * Non-zero on success. Locks: none (Robot_GetRobotInfo). */
  int32_t (*get_printer_driver_directory)(void *user, const char *server,
                                          const char *environment,
                                          uint32_t level, uint8_t *buffer,
                                          uint32_t size, uint32_t *needed);

  /* [v1] GetLastError: the error number of the calling thread's latest failed
   * operation of this port. Locks: those of the operation that failed, right
   * after it. */
  uint32_t (*get_last_error)(void *user);
} discrobot_spooler_port;

/* ======================================================================== */
/* Registry port: 32-bit values under the local-machine hive                 */
/* ======================================================================== */

#define DISCROBOT_REGISTRY_PORT_VERSION 1u

#define DISCROBOT_KEY_QUERY_VALUE 0x0001u
#define DISCROBOT_KEY_SET_VALUE   0x0002u

typedef void *discrobot_registry_key;

/* Locks, for every operation of this port: the settings lock (the backup of
 * a printer's settings is read and written under it). */
typedef struct discrobot_registry_port {
  uint32_t version; /* [v1] DISCROBOT_REGISTRY_PORT_VERSION */
  void *user;       /* [v1] */

  /* [v1] RegCreateKeyEx under the local-machine hive: opens subkey, creating it
   * (and its parents) if it does not exist. Returns 0 and sets *key, or an
   * error number. */
  uint32_t (*create_key)(void *user, const char *subkey, uint32_t access,
                         discrobot_registry_key *key);

  /* [v1] RegQueryValueEx: *size is the buffer's size on entry and the value's
   * size on return. A value larger than the buffer gives
   * DISCROBOT_ERROR_MORE_DATA; an absent one DISCROBOT_ERROR_FILE_NOT_FOUND.
   * type may be null. Returns 0 or an error number. */
  uint32_t (*query_value)(void *user, discrobot_registry_key key,
                          const char *name, uint32_t *type, uint8_t *data,
                          uint32_t *size);

  /* [v1] RegSetValueEx: creates or replaces the value. Returns 0 or an error
   * number. */
  uint32_t (*set_value)(void *user, discrobot_registry_key key,
                        const char *name, uint32_t type, const uint8_t *data,
                        uint32_t size);

  /* [v1] RegCloseKey. Returns 0 or an error number. */
  uint32_t (*close_key)(void *user, discrobot_registry_key key);
} discrobot_registry_port;

/* ======================================================================== */
/* Clock port: tick counter, sleep, local time, thread hooks                  */
/* ======================================================================== */

#define DISCROBOT_CLOCK_PORT_VERSION 1u

/* The clock is cooperative (virtual): a thread that has to wait for another
 * (a contended lock) must do so by sleeping through this port, never by
 * blocking, so that the clock sees it waiting. */
#define DISCROBOT_CLOCK_COOPERATIVE 0x0001u

typedef struct discrobot_local_time {
  uint16_t year;   /* e.g. 2026 */
  uint16_t month;  /* 1..12 */
  uint16_t day;    /* 1..31 */
  uint16_t hour;   /* 0..23 */
  uint16_t minute; /* 0..59 */
  uint16_t second; /* 0..59 */
} discrobot_local_time;

typedef struct discrobot_clock_port {
  uint32_t version; /* [v1] DISCROBOT_CLOCK_PORT_VERSION */
  void *user;       /* [v1] */
  uint32_t flags;   /* [v1] DISCROBOT_CLOCK_COOPERATIVE or 0 */

  /* [v1] Millisecond tick counter; wraps modulo 2^32. Locks: any, or none
   * (the log writer and the status exchange read it under their locks); it
   * must not block. */
  uint32_t (*tick_ms)(void *user);

  /* [v1] Sleeps the calling thread for at least ms milliseconds. May block,
   * by its nature. Locks: mostly none (a job's pauses and polls, the waits
   * of the host calls); the port lock for the 20 ms between a status
   * exchange's attempts (and during Robot_EnumRobots' probes the discovery
   * lock as well); and on a cooperative clock any lock, when a thread that
   * holds one waits for a later one (sleep_ms(1) until it is free). */
  void (*sleep_ms)(void *user, uint32_t ms);

  /* [v1] The local date and time, for log lines. Locks: any, or none, as
   * the log writer; it must not block. */
  void (*local_time)(void *user, discrobot_local_time *out);

  /* [v1] Thread hooks, all optional (null). When the library starts a thread of
   * its own it calls thread_spawning in the creating thread before the new
   * thread exists and hands its result to thread_started, the new thread's
   * first call; if the thread cannot be created it calls
   * thread_spawn_failed instead. thread_exiting is the thread's last call.
   * Locks: thread_spawning and thread_spawn_failed run with the registry
   * lock held (a job's start, on the host's thread); thread_started and
   * thread_exiting on the new thread with none. None of them may block. */
  void *(*thread_spawning)(void *user);
  void (*thread_started)(void *user, void *token);
  void (*thread_spawn_failed)(void *user, void *token);
  void (*thread_exiting)(void *user);

  /* [v1] Optional (null): non-zero when the calling thread takes part in this
   * clock's time. On a cooperative clock only such threads wait for a lock by
   * sleeping; any other thread blocks as usual. Without it every thread
   * counts as taking part. Locks: any; it is asked when a library lock is
   * contended, by a thread that may hold earlier ones. It must not block. */
  int32_t (*thread_takes_part)(void *user);
} discrobot_clock_port;

/* ======================================================================== */
/* Log-file port                                                             */
/* ======================================================================== */

/* Version 2 added open_checked, version 3 open_regular. */
#define DISCROBOT_LOGFILE_PORT_VERSION 3u

/* Locks, for every operation of this port: any, or none. The log writer
 * takes no library lock of its own, and lines are written under every lock,
 * so an operation must not call a Robot_ function, and a slow one delays
 * every thread waiting for the locks the logging thread holds. A failed open
 * is made again at once, without sleeping, for up to 500 ms, whatever the
 * reason: a path that can never be opened costs each line half a second. */
typedef struct discrobot_logfile_port {
  uint32_t version; /* [v1] DISCROBOT_LOGFILE_PORT_VERSION */
  void *user;       /* [v1] */

  /* [v1] Opens path for writing, creating it if needed, with no sharing: while it
   * is open no other writer (thread or process) can open it. One attempt:
   * returns null at once when the file cannot be had now. */
  void *(*open)(void *user, const char *path);

  /* [v1] Size of the open file in bytes, or -1 when unknown. */
  int64_t (*size)(void *user, void *file);

  /* [v1] Empties the file; the next append writes at its start. Non-zero on
   * success. */
  int32_t (*truncate)(void *user, void *file);

  /* [v1] Writes length bytes at the end of the file. Non-zero on success. */
  int32_t (*append)(void *user, void *file, const char *data,
                    uint32_t length);

  /* [v1] Closes the file and gives it up to other writers. */
  void (*close)(void *user, void *file);

  /* [v2] Optional (null). Like open, but on failure sets *held: non-zero
   * when retrying may succeed because another writer holds the file, 0 when
   * the path cannot be opened at all (no such folder, a folder, no rights, an
   * empty path). The library's log writer calls open, since it retries every
   * failed open alike; this member stays for the ports and layers built for
   * version 2, which may still tell the two apart themselves. A layer that
   * wraps open must wrap this too, or set it to null. */
  void *(*open_checked)(void *user, const char *path, int32_t *held);

  /* [v3] Optional (null). Opens path for a recording of the session
   * (docs/record-replay.md): a regular file only (a symbolic link is not
   * followed; a folder, FIFO or device is refused), never waiting, created
   * if needed and emptied, with no sharing as open. Null when it cannot be
   * had. The recording is written with append and closed with close of the
   * same port. A port without it (any port of version 1 or 2) leaves the
   * recording to the built-in log-file port, so that a port made for the
   * log never receives a recording's lines. */
  void *(*open_regular)(void *user, const char *path);
} discrobot_logfile_port;

/* ======================================================================== */
/* Operator-notice port                                                      */
/* ======================================================================== */

#define DISCROBOT_NOTICE_PORT_VERSION 1u

typedef struct discrobot_notice_port {
  uint32_t version; /* [v1] DISCROBOT_NOTICE_PORT_VERSION */
  void *user;       /* [v1] */

  /* [v1] Shows a modal notice with an OK button (text in the Windows-1252 code
   * page) and returns once the operator has dismissed it. May block, by
   * design. Locks: none; it runs on the thread of the host's
   * Robot_GetRobotInfo call, which alone waits. */
  void (*show)(void *user, const char *caption, const char *text);
} discrobot_notice_port;

/* ======================================================================== */
/* Events port: what the library does, as it does it                        */
/* ======================================================================== */

/* Version of the events port's struct. */
#define DISCROBOT_EVENTS_PORT_VERSION 1u
/* Version of the event record (discrobot_event). Fields are only ever added
 * at its end; its size member says how many the library filled. */
#define DISCROBOT_EVENT_VERSION 1u

/* Size of an event's robot name and text, terminator included. */
#define DISCROBOT_EVENT_ROBOT_SIZE 100u
#define DISCROBOT_EVENT_TEXT_SIZE  64u

/* An index or opcode an event does not carry. */
#define DISCROBOT_EVENT_NONE 0xFFFFFFFFu

/* Event kinds, with the fields each fills beside those every event has
 * (docs/reference.md tells when each comes). A field a kind does not fill
 * is 0: detail 0, opcode and index DISCROBOT_EVENT_NONE, text empty. */
#define DISCROBOT_EVENT_OPERATION_STARTED     1u  /* text: the operation ("LoadDrive") */
#define DISCROBOT_EVENT_OPERATION_REFUSED     2u  /* text; detail: its result (RES_*) */
#define DISCROBOT_EVENT_JOB_STARTED           3u
#define DISCROBOT_EVENT_JOB_ENDED             4u  /* detail: DISCROBOT_JOB_* */
#define DISCROBOT_EVENT_COMMAND_SENT          5u  /* opcode; index, NONE outside the queue */
#define DISCROBOT_EVENT_COMMAND_FINISHED      6u  /* opcode, index */
#define DISCROBOT_EVENT_COMMAND_REPEATED      7u  /* opcode, index; detail: DISCROBOT_REPEAT_* */
#define DISCROBOT_EVENT_STATUS_CHANGED        8u  /* only when a robot's status changed */
#define DISCROBOT_EVENT_MISPICK_RETRIED       9u  /* opcode: the pick that found nothing */
#define DISCROBOT_EVENT_KIOSK_BIN_SWITCHED    10u /* detail: the new input bin (LOCATION_*) */
#define DISCROBOT_EVENT_BINS_EMPTY            11u
#define DISCROBOT_EVENT_CARRIAGE_STALL_RESET  12u /* detail: the reset's number (1, 2) */
#define DISCROBOT_EVENT_PRINTER_RESET_REBUILT 13u /* opcode: the lost command;
                                                     detail: DISCROBOT_RESET_LOOK_* */
#define DISCROBOT_EVENT_QUICK_PICK            14u /* detail: DISCROBOT_QUICK_PICK_*;
                                                     opcode: the move queued, or NONE; text */
#define DISCROBOT_EVENT_COVER_OPENED          15u
#define DISCROBOT_EVENT_COVER_CLOSED          16u
#define DISCROBOT_EVENT_ERROR_CLEARED         17u /* flags: those left (0: cleared) */
#define DISCROBOT_EVENT_STATUS_POLLED         18u /* a job's poll read the status, changed or not */

/* The robot's commands, by the opcode an event carries. DISCROBOT_COMMANDS(X)
 * expands X(NAME) once for each, so that a host builds its table of names
 * from these constants, {DISCROBOT_CMD_##NAME, #NAME}, and holds no copy of
 * the numbers. */
#define DISCROBOT_CMD_TWO_FRAME_SEQUENCE        0x01u
#define DISCROBOT_CMD_RESET_ROBOTICS            0x05u
#define DISCROBOT_CMD_CLEAR_ERROR               0x09u
#define DISCROBOT_CMD_OPTIONS                   0x0Eu
#define DISCROBOT_CMD_MOVE_LEFTBIN_TO_RECORDER  0x80u
#define DISCROBOT_CMD_MOVE_LEFTBIN_TO_PRINTER   0x81u
#define DISCROBOT_CMD_MOVE_LEFTBIN_TO_RIGHTBIN  0x82u
#define DISCROBOT_CMD_MOVE_RIGHTBIN_TO_RECORDER 0x83u
#define DISCROBOT_CMD_MOVE_RIGHTBIN_TO_PRINTER  0x84u
#define DISCROBOT_CMD_MOVE_RIGHTBIN_TO_LEFTBIN  0x85u
#define DISCROBOT_CMD_MOVE_RECORDER_TO_PRINTER  0x86u
#define DISCROBOT_CMD_MOVE_RECORDER_TO_RIGHTBIN 0x87u
#define DISCROBOT_CMD_MOVE_RECORDER_TO_LEFTBIN  0x88u
#define DISCROBOT_CMD_MOVE_PRINTER_TO_RIGHTBIN  0x8Au
#define DISCROBOT_CMD_MOVE_PRINTER_TO_LEFTBIN   0x8Bu
#define DISCROBOT_CMD_MOVE_PRINTER_TO_REJECT    0x8Cu
#define DISCROBOT_CMD_MOVE_TO_LEFT_IN           0x8Du
#define DISCROBOT_CMD_MOVE_TO_PRINTER           0x8Eu
#define DISCROBOT_CMD_MOVE_TO_RECORDER          0x8Fu
#define DISCROBOT_CMD_MOVE_TO_RIGHTBIN          0x90u
#define DISCROBOT_CMD_MOVE_TO_REJECT            0x91u
#define DISCROBOT_CMD_PICK_DROP_DISC            0x92u
#define DISCROBOT_CMD_MOVE_PRINTER_TRAY_OUT     0x93u
#define DISCROBOT_CMD_MOVE_PRINTER_TRAY_IN      0x94u
#define DISCROBOT_CMD_CHANGE_CARTRIDGE          0x95u
#define DISCROBOT_CMD_UNHOOK_PICKER             0x96u
#define DISCROBOT_CMD_HOOK_PICKER               0x97u
#define DISCROBOT_CMD_MOVE_PRINTER_TO_RECORDER  0x98u
#define DISCROBOT_CMD_CHECK_DISCS_LEFT          0x99u
#define DISCROBOT_CMD_QUICK_PICK                0x9Au
#define DISCROBOT_CMD_DO_HOVER                  0x9Bu
#define DISCROBOT_COMMANDS(X)                                                  \
  X(TWO_FRAME_SEQUENCE) X(RESET_ROBOTICS) X(CLEAR_ERROR) X(OPTIONS)            \
  X(MOVE_LEFTBIN_TO_RECORDER) X(MOVE_LEFTBIN_TO_PRINTER)                       \
  X(MOVE_LEFTBIN_TO_RIGHTBIN) X(MOVE_RIGHTBIN_TO_RECORDER)                     \
  X(MOVE_RIGHTBIN_TO_PRINTER) X(MOVE_RIGHTBIN_TO_LEFTBIN)                      \
  X(MOVE_RECORDER_TO_PRINTER) X(MOVE_RECORDER_TO_RIGHTBIN)                     \
  X(MOVE_RECORDER_TO_LEFTBIN) X(MOVE_PRINTER_TO_RIGHTBIN)                      \
  X(MOVE_PRINTER_TO_LEFTBIN) X(MOVE_PRINTER_TO_REJECT) X(MOVE_TO_LEFT_IN)      \
  X(MOVE_TO_PRINTER) X(MOVE_TO_RECORDER) X(MOVE_TO_RIGHTBIN) X(MOVE_TO_REJECT) \
  X(PICK_DROP_DISC) X(MOVE_PRINTER_TRAY_OUT) X(MOVE_PRINTER_TRAY_IN)           \
  X(CHANGE_CARTRIDGE) X(UNHOOK_PICKER) X(HOOK_PICKER)                          \
  X(MOVE_PRINTER_TO_RECORDER) X(CHECK_DISCS_LEFT) X(QUICK_PICK) X(DO_HOVER)

/* How a job ended (detail of DISCROBOT_EVENT_JOB_ENDED). */
#define DISCROBOT_JOB_DONE       1u /* the queue ran out: idle, no error */
#define DISCROBOT_JOB_CANCELLED  2u /* SYSACTION_CANCEL_JOB: idle, no error */
#define DISCROBOT_JOB_KILLED     3u /* Robot_Destroy stopped it: state, error as they were */
#define DISCROBOT_JOB_ERROR      4u /* the job gave up: SYSSTATE_ERROR with the reason */

/* Why a command goes again (detail of DISCROBOT_EVENT_COMMAND_REPEATED). */
#define DISCROBOT_REPEAT_NOT_TAKEN   1u /* the robot reports another last command */
#define DISCROBOT_REPEAT_NOT_WRITTEN 2u /* the write failed: written again */

/* Where a rebuilt printer reset looks for the disc (detail of
 * DISCROBOT_EVENT_PRINTER_RESET_REBUILT). */
#define DISCROBOT_RESET_LOOK_RECORDER 1u
#define DISCROBOT_RESET_LOOK_PRINTER  2u

/* What a quick pick found (detail of DISCROBOT_EVENT_QUICK_PICK). */
#define DISCROBOT_QUICK_PICK_RECORDER_EMPTY   1u /* no disc in the recorder */
#define DISCROBOT_QUICK_PICK_RECORDER_RESTART 2u /* one after a reset: back to the input bin */
#define DISCROBOT_QUICK_PICK_RECORDER_REJECT  3u /* one left in the recorder: to the reject */
#define DISCROBOT_QUICK_PICK_PRINTER_EMPTY    4u /* none in the printer (opcode: brought again) */
#define DISCROBOT_QUICK_PICK_PRINTER_CORRECT  5u /* in the printer as meant: dropped back */
#define DISCROBOT_QUICK_PICK_PRINTER_MOVED    6u /* one left in the printer: opcode moves it */

/* One event. The record and its strings belong to the library and are valid
 * only during the call; copy what is kept. */
typedef struct discrobot_event {
  uint32_t size;      /* [v1] sizeof the record the library filled */
  uint32_t version;   /* [v1] DISCROBOT_EVENT_VERSION */
  char robot[DISCROBOT_EVENT_ROBOT_SIZE]; /* [v1] the robot's queue name, NUL-terminated */
  uint32_t tick_ms;   /* [v1] the clock port's tick when the event came */
  uint32_t kind;      /* [v1] DISCROBOT_EVENT_* */
  /* What the kind carries (see the kinds above): */
  uint32_t detail;    /* [v1] DISCROBOT_JOB_*, DISCROBOT_REPEAT_*, ... */
  uint32_t opcode;    /* [v1] a command's opcode, or DISCROBOT_EVENT_NONE */
  uint32_t index;     /* [v1] the command's place in the job's queue, or DISCROBOT_EVENT_NONE */
  char text[DISCROBOT_EVENT_TEXT_SIZE]; /* [v1] short text, NUL-terminated */
  /* The robot as the library knows it when the event came, in every event: */
  uint32_t state;     /* [v1] SYSSTATE_* the library stores for the robot */
  uint32_t error;     /* [v1] SYSERR_* the library stores for the robot */
  uint32_t flags;     /* [v1] the error flags of its latest status read */
  char robot_state;   /* [v1] the state letter read ('I', 'B', 'C'), 0 before the first */
  char printer_tray;  /* [v1] the printer tray letter read ('I', 'O', 'D', 'X'), or 0 */
  char recorder_tray; /* [v1] the recorder tray letter read ('O' open, else closed), or 0 */
} discrobot_event;

typedef struct discrobot_events_port {
  uint32_t version; /* [v1] DISCROBOT_EVENTS_PORT_VERSION */
  void *user;       /* [v1] */

  /* [v1] Told of every event, on the thread that does the work (a robot's
   * job worker, or the host thread inside a Robot_ call). No library lock
   * is held: it may call any Robot_ query (Robot_GetRobotStatus,
   * Robot_GetRobotInfo, ...). Events that come while that thread holds a
   * lock are kept and told, in order, as soon as it has let go; events
   * that come during the call itself (from a Robot_ call it makes) are told
   * once it has returned, never nested. It may block: that delays only the
   * thread that tells it, a job worker only its own robot's job (and
   * Robot_Destroy, which waits for every worker). The default port has no
   * callback: no events, and no record is built. */
  void (*event)(void *user, const discrobot_event *event);
} discrobot_events_port;

/* ======================================================================== */
/* Installation                                                              */
/* ======================================================================== */

/* Install a port; null restores the built-in default. Allowed only while the
 * library is not initialised (before Robot_Initialize, after Robot_Destroy);
 * otherwise DISCROBOT_PORT_BUSY and nothing changes. No other thread may be
 * inside a library call meanwhile. A port whose version is 0 or above the
 * current one, or that lacks an operation its version requires, gives
 * DISCROBOT_PORT_INVALID and nothing changes. */
DISCROBOT_API int32_t DISCROBOT_CALL
discrobot_set_spooler_port(const discrobot_spooler_port *port);
DISCROBOT_API int32_t DISCROBOT_CALL
discrobot_set_registry_port(const discrobot_registry_port *port);
DISCROBOT_API int32_t DISCROBOT_CALL
discrobot_set_clock_port(const discrobot_clock_port *port);
DISCROBOT_API int32_t DISCROBOT_CALL
discrobot_set_logfile_port(const discrobot_logfile_port *port);
DISCROBOT_API int32_t DISCROBOT_CALL
discrobot_set_notice_port(const discrobot_notice_port *port);
DISCROBOT_API int32_t DISCROBOT_CALL
discrobot_set_events_port(const discrobot_events_port *port);

/* Copy the port in force (the installed one, or the default) into *out, so
 * that a layer can wrap it. *out is this header's whole struct; its version
 * is that of the port in force, and members that version lacks are null.
 * Returns DISCROBOT_PORT_OK, or DISCROBOT_PORT_INVALID for a null out. */
DISCROBOT_API int32_t DISCROBOT_CALL
discrobot_get_spooler_port(discrobot_spooler_port *out);
DISCROBOT_API int32_t DISCROBOT_CALL
discrobot_get_registry_port(discrobot_registry_port *out);
DISCROBOT_API int32_t DISCROBOT_CALL
discrobot_get_clock_port(discrobot_clock_port *out);
DISCROBOT_API int32_t DISCROBOT_CALL
discrobot_get_logfile_port(discrobot_logfile_port *out);
DISCROBOT_API int32_t DISCROBOT_CALL
discrobot_get_notice_port(discrobot_notice_port *out);
DISCROBOT_API int32_t DISCROBOT_CALL
discrobot_get_events_port(discrobot_events_port *out);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DISCROBOT_PORT_H */
