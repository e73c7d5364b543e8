/* The README's host on Windows, knowing discrobot.dll only by its name: it
 * loads the DLL at run time and finds each function by its plain name (on
 * x86 as well, where they are __stdcall). No test kit here: it finds the
 * robots behind the system's print spooler, and writes its log to
 * discrobot.log in the current folder. */
#include <windows.h>

#include <stdio.h>

#include "discrobot/robot.h"

typedef uint32_t(DISCROBOT_CALL *InitializeFn)(const char *logPath, uint32_t logLevel);
typedef uint32_t(DISCROBOT_CALL *EnumRobotsFn)(char *names, uint32_t slotSize, uint32_t *count);
typedef uint32_t(DISCROBOT_CALL *StatusFn)(const char *robotName, RobotStatus2Record *status);
typedef uint32_t(DISCROBOT_CALL *DestroyFn)(void);
/* What GetProcAddress gives, as a type every function pointer converts to. */
typedef void (*AnyFn)(void);

int main(void) {
  char names[8][100];
  uint32_t count = 8, i;
  InitializeFn initialize;
  EnumRobotsFn enum_robots;
  StatusFn status2;
  DestroyFn destroy;
  HMODULE dll = LoadLibraryA("discrobot.dll");
  if (dll == NULL) {
    printf("cannot load discrobot.dll (error %lu)\n", (unsigned long)GetLastError());
    return 1;
  }
  initialize = (InitializeFn)(AnyFn)GetProcAddress(dll, "Robot_Initialize");
  enum_robots = (EnumRobotsFn)(AnyFn)GetProcAddress(dll, "Robot_EnumRobots");
  status2 = (StatusFn)(AnyFn)GetProcAddress(dll, "Robot_GetRobotStatus2");
  destroy = (DestroyFn)(AnyFn)GetProcAddress(dll, "Robot_Destroy");
  if (!initialize || !enum_robots || !status2 || !destroy) return 2;

  initialize("discrobot.log", 3);
  if (enum_robots(&names[0][0], sizeof names[0], &count) != RES_SUCCESS) return 3;
  printf("%u robots\n", (unsigned)count);
  for (i = 0; i < count; ++i) {
    RobotStatus2Record s;
    if (status2(names[i], &s) != RES_SUCCESS) {
      printf("%s: no status\n", names[i]);
      continue;
    }
    printf("%s: tray '%c', levels %u/%u\n", names[i], (char)s.dwPrinterTray,
           (unsigned)s.dwLevel1, (unsigned)s.dwLevel2);
  }
  destroy();
  FreeLibrary(dll);
  return 0;
}
