/*
 * discrobot: control library for desktop disc-publishing robots.
 *
 * The flat C interface a host application calls. Every function returns a
 * 32-bit result code (RES_SUCCESS on success). Robot names are the robots'
 * printer queue names as 8-bit, NUL-terminated text.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef DISCROBOT_ROBOT_H
#define DISCROBOT_ROBOT_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(DISCROBOT_BUILDING)
#    define DISCROBOT_API __declspec(dllexport)
#  else
#    define DISCROBOT_API __declspec(dllimport)
#  endif
#  define DISCROBOT_CALL __stdcall
#else
#  if defined(DISCROBOT_BUILDING)
#    define DISCROBOT_API __attribute__((visibility("default")))
#  else
#    define DISCROBOT_API
#  endif
#  define DISCROBOT_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the exported functions. */
#define RES_SUCCESS                 0u
#define RES_GENERAL_ERROR           500u
#define RES_ROBOT_NOT_IDLE          501u
#define RES_INVALID_ROBOT           502u
#define RES_ARRAY_OVERFLOW          507u
#define RES_INVALID_LOCATION        515u
#define RES_INVALID_DRIVE_ID        518u
#define RES_STATUS_UNAVAILABLE      528u
/* Returned by Robot_WaitForPrinting; the same number is a system error code. */
#define SYSERR_WAITING_FOR_PRINTER  52u

/* System states of a robot. */
#define SYSSTATE_IDLE   0u
#define SYSSTATE_BUSY   1u
#define SYSSTATE_ERROR  2u

/* System error codes: what a robot's dwSystemError holds. */
#define SYSERR_NONE                      0u
#define SYSERR_TRAY_MOVEMENT             1u
#define SYSERR_CARTRIDGE_CODE            2u
#define SYSERR_DISC_OUT                  3u  /* the input bin is empty */
#define SYSERR_PRINTER_COMMUNICATION     4u
#define SYSERR_CARTRIDGE1_EMPTY          5u
#define SYSERR_CARTRIDGE2_EMPTY          6u
#define SYSERR_CARTRIDGE3_EMPTY          7u
#define SYSERR_NOT_PICKED                8u
#define SYSERR_ARM_MOVE                  9u
#define SYSERR_CARRIER_MOVEMENT          10u
#define SYSERR_NO_CONTEXT                12u
#define SYSERR_COVER_OPEN                15u
#define SYSERR_NOT_PICKED_AT_PRINTER     16u
#define SYSERR_MULTI_DISC_TO_PRINTER     18u
#define SYSERR_MULTI_DISC                19u
#define SYSERR_DROPPED_AT_RECORDER       20u
#define SYSERR_DROPPED_AT_LEFT_BIN       29u
#define SYSERR_DROPPED_AT_PRINTER        33u
#define SYSERR_DROPPED_AT_REJECT         34u
#define SYSERR_DROPPED_DISC              35u
#define SYSERR_DROPPED_PRINTER_PATH      46u
#define SYSERR_MULTI_DISC_LEFT_TO_RIGHT  47u
#define SYSERR_MULTI_DISC_RIGHT_TO_LEFT  48u
/* The library gave up on a job and ended it, leaving the robot in
 * SYSSTATE_ERROR until the host clears the error (Robot_KillSystemError):
 * a command could not be written to the robot however often it was tried, */
#define SYSERR_COMMAND_NOT_SENT          60u
/* or a recovery needed more room in the robot's command queue than was left. */
#define SYSERR_QUEUE_FULL                61u

/* Location arguments of the disc movement operations. */
#define LOCATION_DEFAULT    0u
#define LOCATION_RIGHT_BIN  1u
#define LOCATION_LEFT_BIN   2u
#define LOCATION_PRINTER    100u
#define LOCATION_REJECT     200u

/*
 * The host's recorder-tray function. Called on a job's worker thread with no
 * library lock held: robot name (valid only during the call), two values that
 * are always 0, and fClose: 0 = open the recorder's tray, 1 = close it.
 */
typedef void (DISCROBOT_CALL *RobotOpenCloseCallback)(const char *robotName,
                                                      uint32_t zero1,
                                                      uint32_t zero2,
                                                      uint32_t fClose);

/* ---- Set-up and tear-down ---------------------------------------------- */

/* Creates the library's locks and kill event and sets the log file and
 * level (a null path turns logging off). Always returns RES_SUCCESS. */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_Initialize(const char *logPath,
                                                       uint32_t logLevel);

/* Stops every running job, waits for its worker, and empties the robot
 * registry. Returns RES_SUCCESS. Called from the open/close callback (on a
 * job's worker thread) it cannot wait for that worker: it then stops every
 * job, leaves the library initialised and returns RES_GENERAL_ERROR; call
 * it again from a host thread. */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_Destroy(void);

/* Stores the host's application identifier (1000 selects host-specific
 * behaviour). Always returns RES_SUCCESS. */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_SetApplicationID(uint32_t appId);

/* Stores the recorder-tray callback (null: none). Always returns RES_SUCCESS. */
DISCROBOT_API uint32_t DISCROBOT_CALL
Robot_SetOpenCloseFunction(RobotOpenCloseCallback callback);

/* Accepted for compatibility; changes nothing. Always returns RES_SUCCESS. */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_SetRoboticDrive(uint32_t value1,
                                                            uint32_t value2,
                                                            uint32_t value3,
                                                            uint32_t value4);

/* ---- Discovery --------------------------------------------------------- */

/*
 * Finds the robots among the local printer queues and rebuilds the robot
 * registry from them. names is an array of *count slots of slotSize bytes;
 * each found robot's queue name goes into the next slot, NUL-terminated.
 * On return *count is the number of names written.
 * Returns RES_SUCCESS; RES_GENERAL_ERROR when the printer list cannot be
 * had (the registry is then unchanged), the library is not initialised or
 * count is null; RES_ARRAY_OVERFLOW when a robot was left out because the
 * array is full or its name does not fit a slot.
 */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_EnumRobots(char *names, uint32_t slotSize,
                                                       uint32_t *count);

/* ---- Raw status -------------------------------------------------------- */

/* Raw values from the robot's status record. */
typedef struct RobotStatus2Record {
  uint32_t dwStatus3;
  uint32_t dwLevel1;     /* 0..40, or 255 */
  uint32_t dwLevel2;     /* 0..40, or 255 */
  uint32_t dwFixed1;     /* always 255 */
  uint32_t dwFixed2;     /* always 255 */
  uint32_t dwFixed3;     /* always 255 */
  uint32_t dwCounter5;
  uint32_t dwCounter6;
  uint32_t dwStatus47;
  uint32_t dwStatus48;
  uint32_t dwPrinterTray; /* the tray letter: 'I', 'O', 'D' or 'X' */
  uint32_t dwStatus72;
  uint32_t dwStatus73;
} RobotStatus2Record;

/* Reads the robot's status and fills *record. Returns RES_SUCCESS, or
 * RES_STATUS_UNAVAILABLE when no valid status could be read (also for a
 * robot not in the registry; *record is then untouched), or
 * RES_GENERAL_ERROR for a null record. */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_GetRobotStatus2(const char *robotName,
                                                            RobotStatus2Record *record);

/* ---- Disc movement -------------------------------------------------------
 *
 * Each operation queues a short job on an idle robot, marks it busy
 * (SYSSTATE_BUSY) and starts the worker that carries the job out; it returns
 * about 2 s later, while the job runs. Follow the job with the robot's
 * system state and error: SYSSTATE_IDLE with SYSERR_NONE when it is done;
 * SYSSTATE_ERROR while the robot reports an error (clear it and the job goes
 * on). A job the library had to give up ends in SYSSTATE_ERROR with
 * SYSERR_COMMAND_NOT_SENT or SYSERR_QUEUE_FULL.
 *
 * Locations: LOCATION_DEFAULT as a source is the robot's current input bin,
 * chosen when the job runs; as a destination it is the left bin, or the
 * reject in kiosk mode. Drive identifiers other than 0 are refused with
 * RES_INVALID_DRIVE_ID where they are checked.
 *
 * Every operation returns RES_ROBOT_NOT_IDLE when the robot is not idle or
 * not known, RES_INVALID_LOCATION for a location it does not accept (nothing
 * is queued), and RES_GENERAL_ERROR when the job's worker could not be
 * started (the robot stays idle with an empty queue).
 */

/* Puts a disc into the recorder from dwSource: LOCATION_DEFAULT,
 * LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN or LOCATION_PRINTER. With
 * dwClearDriveFirst 1 the job first takes out whatever disc is left in the
 * recorder. */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_LoadDrive(const char *robotName, uint32_t dwDriveID1,
                                                      uint32_t dwDriveID2, uint32_t dwSource,
                                                      uint32_t dwClearDriveFirst);

/* Takes the disc out of the recorder to dwDestination: LOCATION_DEFAULT,
 * LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN or LOCATION_REJECT. Also returns
 * RES_INVALID_ROBOT when the robot vanished after the idle test. */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_UnLoadDrive(const char *robotName, uint32_t dwDriveID1,
                                                        uint32_t dwDriveID2,
                                                        uint32_t dwDestination);

/* Puts a disc into the printer from dwSource: LOCATION_DEFAULT,
 * LOCATION_RIGHT_BIN or LOCATION_LEFT_BIN. The printer tray is first
 * brought in (a disc still in the printer goes to the reject first);
 * RES_GENERAL_ERROR when the tray is not ready, or no status can be read,
 * in three attempts. */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_LoadPrinter(const char *robotName, uint32_t dwSource);

/* Moves the disc from the recorder into the printer, with the printer-tray
 * check of Robot_LoadPrinter. The drive identifiers are not checked. */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_LoadPrinterFromDrive(const char *robotName,
                                                                 uint32_t dwDriveID1,
                                                                 uint32_t dwDriveID2);

/* Takes the disc out of the printer to dwDestination: LOCATION_DEFAULT,
 * LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN or LOCATION_REJECT. Also returns
 * RES_INVALID_ROBOT when the robot vanished after the idle test. */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_UnLoadPrinter(const char *robotName,
                                                          uint32_t dwDestination);

/* Moves a disc from one bin to the other, or from a bin to the reject:
 * (LEFT_BIN, RIGHT_BIN), (LEFT_BIN, REJECT), (RIGHT_BIN, LEFT_BIN) or
 * (RIGHT_BIN, REJECT); any other pair is RES_INVALID_LOCATION. */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_MoveDiscBetweenLocations(const char *robotName,
                                                                     uint32_t dwFrom,
                                                                     uint32_t dwTo);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DISCROBOT_ROBOT_H */
