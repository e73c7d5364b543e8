/* A Windows host that knows discrobot.dll only by its file name: it loads
 * the DLL at run time, finds every export the headers declare by its plain
 * name, finds no other, and runs the set-up functions through the pointers
 * it resolved. On x86 a pointer of the wrong calling convention or argument
 * size would unbalance the stack here.
 *
 *   dll_host <dll> <names>   names: the declared exports, one per line */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "discrobot/port.h"
#include "discrobot/robot.h"

/* The table has room for 256 names of at most 63 characters each, plus the terminator. */
#define MAX_EXPORTS 256
static char kExports[MAX_EXPORTS][64];
static size_t EXPORT_COUNT;

/* The declared names, one per line; 0 when the list cannot be read. */
static int read_names(const char *path) {
  char line[128];
  FILE *f = fopen(path, "r");
  if (f == NULL) return 0;
  /* The count test keeps the copy below inside the table; reading stops once 256 names are held. */
  while (fgets(line, sizeof line, f) != NULL && EXPORT_COUNT < MAX_EXPORTS) {
    /* strcspn gives the index of the first CR or LF, or the full length if there is neither. Both
       line endings and a last line without one therefore work: "Robot_Destroy\r\n" is cut at index
       13. */
    line[strcspn(line, "\r\n")] = '\0';
    if (line[0] == '\0') continue;
    /* A name of 64 characters or more would overrun its row in the strcpy below, so the whole list
       is refused. A line too long for the buffer is refused as well, since its first piece already
       has 127 characters. */
    if (strlen(line) >= sizeof kExports[0]) {
      fclose(f);
      return 0;
    }
    strcpy(kExports[EXPORT_COUNT++], line);
  }
  fclose(f);
  /* A file with no names counts as unreadable, or the export checks would have nothing to compare. */
  return EXPORT_COUNT > 0;
}

/* Each type carries the calling convention as well as the arguments, because GetProcAddress
   returns an untyped pointer and the compiler cannot check the casts in main. */
typedef uint32_t(DISCROBOT_CALL *InitializeFn)(const char *, uint32_t);
typedef uint32_t(DISCROBOT_CALL *DestroyFn)(void);
typedef uint32_t(DISCROBOT_CALL *SetApplicationIdFn)(uint32_t);
typedef uint32_t(DISCROBOT_CALL *SetOpenCloseFn)(RobotOpenCloseCallback);
typedef uint32_t(DISCROBOT_CALL *SetRoboticDriveFn)(uint32_t, uint32_t, uint32_t, uint32_t);
typedef uint32_t(DISCROBOT_CALL *StatusFn)(const char *, RobotStatus2Record *);
typedef int32_t(DISCROBOT_CALL *GetClockFn)(discrobot_clock_port *);
typedef int32_t(DISCROBOT_CALL *SetClockFn)(const discrobot_clock_port *);

static void DISCROBOT_CALL on_tray(const char *robot, uint32_t zero1, uint32_t zero2,
                                   uint32_t close_flag) {
  (void)robot;
  (void)zero1;
  (void)zero2;
  (void)close_flag;
}

static int expected(const char *name) {
  size_t i;
  for (i = 0; i < EXPORT_COUNT; ++i) {
    if (strcmp(kExports[i], name) == 0) return 1;
  }
  return 0;
}

/* Every name in the loaded image's export table must be a declared one. */
static int only_declared_exports(HMODULE dll) {
  /* The handle of a loaded module is its base address. The offsets in the PE headers are relative
     to it, so each one is added to base before use. */
  const BYTE *base = (const BYTE *)dll;
  const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)base;
  const IMAGE_NT_HEADERS *nt = (const IMAGE_NT_HEADERS *)(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY *dir = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const IMAGE_EXPORT_DIRECTORY *exports = (const IMAGE_EXPORT_DIRECTORY *)(base + dir->VirtualAddress);
  /* This is an array of 32-bit offsets, not pointers, even in a 64-bit image; each entry needs
     base added again in the loop. */
  const DWORD *names = (const DWORD *)(base + exports->AddressOfNames);
  DWORD i;
  int ok = 1;
  /* A wrong count does not return at once, so that the loop can still print which names are
     undeclared. */
  if (exports->NumberOfNames != EXPORT_COUNT) {
    printf("the DLL exports %lu names, the headers declare %u\n",
           (unsigned long)exports->NumberOfNames, (unsigned)EXPORT_COUNT);
    ok = 0;
  }
  for (i = 0; i < exports->NumberOfNames; ++i) {
    const char *name = (const char *)(base + names[i]);
    if (!expected(name)) {
      printf("exported but not declared: %s\n", name);
      ok = 0;
    }
  }
  return ok;
}

/* Any function pointer converts to and from this one without complaint. */
typedef void (*AnyFn)(void);

/* The missing name is printed here, so callers only have to test for NULL. */
static AnyFn find(HMODULE dll, const char *name) {
  AnyFn f = (AnyFn)GetProcAddress(dll, name);
  if (f == NULL) printf("not found: %s\n", name);
  return f;
}

/* Searches only the first 4095 bytes; the last byte of the buffer is kept for the terminator
   strstr needs. */
static int log_has(const char *path, const char *text) {
  char buffer[4096];
  size_t n;
  FILE *f = fopen(path, "rb");
  if (f == NULL) return 0;
  n = fread(buffer, 1, sizeof buffer - 1, f);
  fclose(f);
  buffer[n] = '\0';
  return strstr(buffer, text) != NULL;
}

/* Each stage that fails returns its own exit code, so the code alone tells how far the run got: 1
   for arguments or loading, 2 and 3 for exports, 4 to 12 for the calls and 13 for the log. */
int main(int argc, char **argv) {
  const char *file = argc > 1 ? argv[1] : "discrobot.dll";
  HMODULE dll;
  size_t i;
  int missing = 0;
  char log_path[MAX_PATH];
  char temp[MAX_PATH];
  InitializeFn initialize;
  DestroyFn destroy;
  SetApplicationIdFn set_application_id;
  SetOpenCloseFn set_open_close;
  SetRoboticDriveFn set_robotic_drive;
  StatusFn status2;
  GetClockFn get_clock;
  SetClockFn set_clock;
  discrobot_clock_port clock;
  RobotStatus2Record record;

  if (argc < 3 || !read_names(argv[2])) {
    printf("usage: dll_host <dll> <file of export names>; no names read\n");
    return 1;
  }
  dll = LoadLibraryA(file);
  if (dll == NULL) {
    printf("cannot load %s (error %lu)\n", file, (unsigned long)GetLastError());
    return 1;
  }
  /* The loop does not stop at the first failure, so one run lists every missing name. */
  for (i = 0; i < EXPORT_COUNT; ++i) missing += find(dll, kExports[i]) == NULL;
  if (missing || !only_declared_exports(dll)) return 2;

  initialize = (InitializeFn)find(dll, "Robot_Initialize");
  destroy = (DestroyFn)find(dll, "Robot_Destroy");
  set_application_id = (SetApplicationIdFn)find(dll, "Robot_SetApplicationID");
  set_open_close = (SetOpenCloseFn)find(dll, "Robot_SetOpenCloseFunction");
  set_robotic_drive = (SetRoboticDriveFn)find(dll, "Robot_SetRoboticDrive");
  status2 = (StatusFn)find(dll, "Robot_GetRobotStatus2");
  get_clock = (GetClockFn)find(dll, "discrobot_get_clock_port");
  set_clock = (SetClockFn)find(dll, "discrobot_set_clock_port");
  /* The list comes from a file and need not contain these eight names, so the pointers are tested
     again before any call. */
  if (!initialize || !destroy || !set_application_id || !set_open_close || !set_robotic_drive ||
      !status2 || !get_clock || !set_clock) {
    return 3;
  }

  /* GetTempPathA ends the path with a backslash, so the file name follows directly. The process id
     keeps hosts running at the same time apart. */
  GetTempPathA(sizeof temp, temp);
  snprintf(log_path, sizeof log_path, "%sdiscrobot_dll_host_%lu.log", temp,
           (unsigned long)GetCurrentProcessId());
  /* Lines left by an earlier process with the same id would otherwise satisfy the log check at the
     end. */
  DeleteFileA(log_path);

  /* Fetched before initialising, so that the same valid port can be offered to set_clock below,
     once while the library is initialised and once after it is destroyed. */
  if (get_clock(&clock) != DISCROBOT_PORT_OK || clock.tick_ms == NULL) return 4;
  if (initialize(log_path, 3) != RES_SUCCESS) return 5;
  if (set_application_id(1000) != RES_SUCCESS) return 6;
  if (set_open_close(on_tray) != RES_SUCCESS) return 7;
  if (set_robotic_drive(1, 2, 3, 4) != RES_SUCCESS) return 8;
  /* A valid port is refused here only because the library is initialised; the same call must
     succeed after destroy. */
  if (set_clock(&clock) != DISCROBOT_PORT_BUSY) return 9;
  if (status2("No such robot", &record) != RES_STATUS_UNAVAILABLE) return 10;
  if (destroy() != RES_SUCCESS) return 11;
  if (set_clock(&clock) != DISCROBOT_PORT_OK || set_clock(NULL) != DISCROBOT_PORT_OK) return 12;
  /* The log went through the DLL's own file backend. */
  if (!log_has(log_path, "Robot_SetOpenCloseFunction") || !log_has(log_path, "Robot_Destroy()")) {
    printf("the log %s lacks the set-up lines\n", log_path);
    return 13;
  }
  /* Reached only on success, so a failed run leaves its log behind to be read. */
  DeleteFileA(log_path);
  FreeLibrary(dll);
  printf("dll host ok: %s, %u exports resolved, %u-bit\n", file, (unsigned)EXPORT_COUNT,
         (unsigned)(sizeof(void *) * 8));
  return 0;
}
