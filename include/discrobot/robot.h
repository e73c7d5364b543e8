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
/* The DLL's exports come from its module-definition file alone, which gives
 * the x86 __stdcall functions their plain names, and a host reaches them
 * through the import library's stubs; so the declarations carry no
 * __declspec, and the same objects also link against a static build. */
#  define DISCROBOT_API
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
/* or a recovery needed more room in the robot's command queue than was left, */
#define SYSERR_QUEUE_FULL                61u
/* or no status could be read after a command, so whether the robot carried
 * it out is not known. The same code also marks a running job whose robot
 * has not answered for 60 s: that job goes on (and the code clears) once the
 * robot answers again. */
#define SYSERR_STATUS_LOST               62u
/* or the robot did not take a command however often it was sent. */
#define SYSERR_COMMAND_NOT_TAKEN         63u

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
 * on). A job the library had to give up ends in SYSSTATE_ERROR with one of
 * the codes from SYSERR_COMMAND_NOT_SENT on.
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

/* ---- Status, information and options ---------------------------------- */

/* Robot_GetRobotStatus: the robot's stored state and error, and values from
 * its status. The last four are written only when the call read a status
 * (see Robot_GetRobotStatus); otherwise they keep what the host put there. */
typedef struct RobotStatusRecord {
  uint32_t dwSystemState;  /* SYSSTATE_ */
  uint32_t dwSystemError;  /* SYSERR_ */
  uint32_t dwCounterMax;   /* the largest of the robot's counters 1 to 3 */
  uint32_t dwCounter4;     /* the robot's counter 4 */
  uint32_t dwFixedValue1;  /* always 400000000 */
  uint32_t dwFixedValue2;  /* always 310000000 */
} RobotStatusRecord;

/* Robot_GetRobotInfo: the robot's description, 200 bytes. The library writes
 * the named fields only; the reserved bytes keep what the host put there. */
typedef struct RobotInfoRecord {
  uint32_t dwReserved0;       /* offset 0: not written */
  char szRobotName[100];      /* 4: the printer name, NUL-terminated */
  uint32_t dwModelKind;       /* 104: the model kind of a later model, else 0 */
  uint32_t fCapability1;      /* 108: 0 for robot type 'A', else 1 */
  uint32_t dwInfoConst1;      /* 112: always 1 */
  uint32_t dwInfoConst2;      /* 116: always 2 */
  uint32_t fCapability2;      /* 120: as fCapability1 */
  uint32_t fCapability3;      /* 124: as fCapability1 */
  char szInfoText[16];        /* 128: the robot's info text, up to 15 bytes */
  uint32_t dwReserved144;     /* 144: not written */
  uint32_t dwInfoConst3;      /* 148: always 1 */
  uint32_t dwInfoConst4;      /* 152: always 1020 */
  uint8_t bReserved156[40];   /* 156..195: not written */
  uint32_t fBaseModel;        /* 196: 1 for the first model, else 0 */
} RobotInfoRecord;

/* Robot_GetRobotInfo: where the driver's data file is. The library writes
 * dwZero and the path, never past byte 538. */
typedef struct DriverFileRecord {
  uint32_t dwZero;            /* offset 0: always set to 0 */
  uint8_t bReserved4[260];    /* 4..263: not written */
  char szDriverFile[275];     /* 264: "<driver folder>\3\Qzt2_PgL.prn" */
} DriverFileRecord;

/* Robot_GetRobotInfo2: 23 values, all written. */
#define ROBOTINFO2_VALUES      23
#define ROBOTINFO2_STATUS51    10  /* index of the status byte 51 */
#define ROBOTINFO2_ROBOT_TYPE  11  /* index of the robot type letter */
typedef struct RobotInfo2Record {
  uint32_t dwValue[ROBOTINFO2_VALUES]; /* 2, 1, 2, then 0 but for the two above */
} RobotInfo2Record;

/* The robot options word: bit 0 is kiosk mode (finished discs go to the
 * reject by default; an empty input bin makes a job switch bins). Other
 * bits are ignored and read back as 0. */
#define OPTION_KIOSK_MODE  0x00000001u

/*
 * The robot's system state and error. For a robot that is idle, or in
 * SYSSTATE_ERROR with another error than 12, 13 and 60 to 63, it also reads
 * the robot's status and fills the four other values: an idle robot that
 * reports an error is put into SYSSTATE_ERROR with that error, and a robot
 * in SYSSTATE_ERROR whose error has cleared goes back to idle unless its
 * own job runs (the job clears it then). Returns RES_SUCCESS,
 * RES_INVALID_ROBOT (nothing written), or RES_GENERAL_ERROR for a null
 * record.
 */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_GetRobotStatus(const char *robotName,
                                                           RobotStatusRecord *record);

/*
 * Describes the robot and gives the path of the driver's data file. With
 * application identifier 1000 it also switches on robot option bit 0x02,
 * clears an error the idle robot reports (Robot_KillSystemError, no reset),
 * or shows the cover-open notice and returns once the operator closed it.
 * Returns RES_SUCCESS, RES_INVALID_ROBOT (nothing written), or
 * RES_GENERAL_ERROR when a record is null.
 */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_GetRobotInfo(const char *robotName,
                                                         RobotInfoRecord *info,
                                                         DriverFileRecord *driverFile);

/* Fills the 23 values of *record. Returns RES_SUCCESS, RES_INVALID_ROBOT
 * (nothing written), or RES_GENERAL_ERROR for a null record. */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_GetRobotInfo2(const char *robotName,
                                                          RobotInfo2Record *record);

/* Sets the robot's options word (OPTION_KIOSK_MODE). Returns RES_SUCCESS or
 * RES_INVALID_ROBOT. */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_SetRobotOptions(const char *robotName,
                                                            uint32_t options);

/* Reads the robot's options word. Returns RES_SUCCESS, RES_INVALID_ROBOT
 * (nothing written), or RES_GENERAL_ERROR for a null pointer. */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_GetRobotOptions(const char *robotName,
                                                            uint32_t *options);

/* ---- System control ---------------------------------------------------- */

/* Robot_SystemAction: only the first of these bits found set, in this
 * order, is acted on. */
#define SYSACTION_TRAY_OUT_IN       0x010u /* move the printer tray out, then in */
#define SYSACTION_CANCEL_JOB        0x020u /* end the robot's running job */
#define SYSACTION_SET_OPTION        0x004u /* set robot option bit 0x01 */
#define SYSACTION_CLEAR_OPTION      0x040u /* clear robot option bit 0x01 */
#define SYSACTION_RESET_ROBOTICS    0x080u /* reset the robotics */
#define SYSACTION_CHECK_DISCS_LEFT  0x100u /* have the robot check for discs left */

/* Stores a system state (any value). A state other than SYSSTATE_IDLE makes
 * the movement operations refuse with RES_ROBOT_NOT_IDLE. Returns
 * RES_SUCCESS, or RES_GENERAL_ERROR for a robot not in the registry. */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_SetSystemState(const char *robotName,
                                                           uint32_t state);

/* Stores a system error code (any value). Returns RES_SUCCESS, or
 * RES_GENERAL_ERROR for a robot not in the registry. */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_SetSystemError(const char *robotName,
                                                           uint32_t error);

/*
 * Waits until the disc printer has finished printing: the robot reports
 * idle (or cover open) with its printer tray out or unknown. Reads the
 * status every 500 ms. Returns RES_SUCCESS when printing completed;
 * SYSERR_WAITING_FOR_PRINTER after more than 600,000 ms (when a disc is
 * then in the printer, the tray is first moved out); RES_INVALID_ROBOT at
 * once for a robot not in the registry.
 */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_WaitForPrinting(const char *robotName);

/*
 * Clears the robot's error (waiting up to 10 s for it to report idle
 * without error). When the robot's own job is not running it also stores
 * SYSSTATE_IDLE and SYSERR_NONE; a running job carries on with its command
 * once the robot reports no error. dwResetRobotics 1 then also resets the
 * robotics. Returns RES_SUCCESS, or RES_INVALID_ROBOT when the robot is not
 * in the registry and no job runs.
 */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_KillSystemError(const char *robotName,
                                                            uint32_t dwResetRobotics);

/*
 * Carries out the first SYSACTION_ bit set in actions. A cancel, while any
 * job runs, ends the robot's own job at its next poll; for a robot without
 * a job it ends nothing (its next job starts afresh). Returns RES_SUCCESS;
 * RES_INVALID_ROBOT for a cancel while a job runs and the robot is not in
 * the registry.
 */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_SystemAction(const char *robotName,
                                                         uint32_t actions);

/* ---- Printer settings ---------------------------------------------------- */

/* Three settings of the disc printer's driver. InnerDiameter and
 * OuterMargin are 16-bit in the printer: only their low 16 bits are stored. */
typedef struct PrinterSettings {
  uint32_t Resolution;
  uint32_t InnerDiameter;
  uint32_t OuterMargin;
} PrinterSettings;

/* Reads the printer's settings (any printer queue, robot or not). Returns
 * RES_SUCCESS, or RES_GENERAL_ERROR when they cannot be read (nothing
 * written). */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_GetPrinterSettings(const char *printerName,
                                                               PrinterSettings *settings);

/* Changes the printer's settings. Before the first change the printer's own
 * values are backed up in the Windows registry. Returns RES_SUCCESS, or
 * RES_GENERAL_ERROR when the settings cannot be read or stored. */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_SetPrinterSettings(const char *printerName,
                                                               const PrinterSettings *settings);

/* Puts back the values backed up before the first change, if a backup is
 * held (otherwise changes nothing). Returns RES_SUCCESS, or
 * RES_GENERAL_ERROR when the settings cannot be read or stored. */
DISCROBOT_API uint32_t DISCROBOT_CALL Robot_RestorePrinterDefaults(const char *printerName);

/* ---- Version and recording ------------------------------------------------ */

/* The library's version ("0.1.0"): a static NUL-terminated string. */
DISCROBOT_API const char *DISCROBOT_CALL discrobot_library_version(void);

/*
 * Names the file the next Robot_Initialize records the session into
 * (docs/record-replay.md), in place of the environment variable
 * DISCROBOT_RECORD; null goes back to the environment. The path is copied.
 * Returns RES_SUCCESS, or RES_GENERAL_ERROR while the library is
 * initialised (nothing changes: the recording in progress keeps its file).
 */
DISCROBOT_API uint32_t DISCROBOT_CALL discrobot_set_record_file(const char *path);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DISCROBOT_ROBOT_H */
