/* A Windows host that loads discrobot.dll, uses it (Robot_Initialize with a
 * log, Robot_EnumRobots, Robot_Destroy) and frees it, over and over, and
 * says what each cycle leaves behind in the process: handles, counted by
 * probing every handle value (Wine's GetProcessHandleCount says 0), and the
 * bytes allocated in every heap. It fails when a cycle keeps more than the
 * C++ runtime is known to keep: the bounds are in main.
 *
 *   dll_cycles <dll> [cycles]      default 50 cycles */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "discrobot/robot.h"

typedef uint32_t(DISCROBOT_CALL *InitializeFn)(const char *, uint32_t);
typedef uint32_t(DISCROBOT_CALL *DestroyFn)(void);
typedef uint32_t(DISCROBOT_CALL *EnumRobotsFn)(char *, uint32_t, uint32_t *);

/* Any function pointer converts to and from this one without complaint. */
typedef void (*AnyFn)(void);

static char kLogPath[MAX_PATH];

/* One cycle; 0 when the DLL could not be loaded, used or unloaded. */
static int cycle(const char *file) {
  char names[8][100];
  uint32_t count = 8;
  InitializeFn initialize;
  DestroyFn destroy;
  EnumRobotsFn enum_robots;
  HMODULE dll = LoadLibraryA(file);
  if (dll == NULL) {
    printf("cannot load %s (error %lu)\n", file, (unsigned long)GetLastError());
    return 0;
  }
  initialize = (InitializeFn)(AnyFn)GetProcAddress(dll, "Robot_Initialize");
  destroy = (DestroyFn)(AnyFn)GetProcAddress(dll, "Robot_Destroy");
  enum_robots = (EnumRobotsFn)(AnyFn)GetProcAddress(dll, "Robot_EnumRobots");
  if (initialize == NULL || destroy == NULL || enum_robots == NULL) {
    printf("an export is missing\n");
    return 0;
  }
  if (initialize(kLogPath, 5) != RES_SUCCESS) return 0;
  enum_robots(&names[0][0], sizeof names[0], &count); /* no robots under Wine: any result */
  if (destroy() != RES_SUCCESS) return 0;
  if (!FreeLibrary(dll) || GetModuleHandleA(file) != NULL) {
    printf("%s stayed loaded\n", file);
    return 0;
  }
  return 1;
}

static unsigned long open_handles(void) {
  unsigned long count = 0;
  ULONG_PTR value;
  for (value = 4; value < 0x10000; value += 4) {
    DWORD flags;
    if (GetHandleInformation((HANDLE)value, &flags)) ++count;
  }
  return count;
}

static double heap_bytes(void) {
  HANDLE heaps[64];
  DWORD count = GetProcessHeaps(64, heaps), i;
  double total = 0;
  if (count > 64) count = 64;
  for (i = 0; i < count; ++i) {
    PROCESS_HEAP_ENTRY entry;
    entry.lpData = NULL;
    HeapLock(heaps[i]);
    while (HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += (double)entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return total;
}

int main(int argc, char **argv) {
  const char *file = argc > 1 ? argv[1] : "discrobot.dll";
  const int cycles = argc > 2 ? atoi(argv[2]) : 50;
  char temp[MAX_PATH];
  unsigned long handles_before, handles_after;
  double heap_before, heap_after, handles_per_cycle, bytes_per_cycle;
  int i;

  if (cycles < 1) {
    printf("usage: dll_cycles <dll> [cycles]\n");
    return 1;
  }
  GetTempPathA(sizeof temp, temp);
  snprintf(kLogPath, sizeof kLogPath, "%sdiscrobot_dll_cycles_%lu.log", temp,
           (unsigned long)GetCurrentProcessId());
  /* The first cycle and this line set up what stays for good (stdout's
   * buffer, the system DLLs the DLL brings in that stay loaded). */
  printf("dll_cycles: %s, %d cycles, %u-bit\n", file, cycles, (unsigned)(sizeof(void *) * 8));
  if (!cycle(file)) return 1;
  handles_before = open_handles();
  heap_before = heap_bytes();
  for (i = 0; i < cycles; ++i) {
    if (!cycle(file)) return 1;
  }
  handles_after = open_handles();
  heap_after = heap_bytes();
  DeleteFileA(kLogPath);

  handles_per_cycle = ((double)handles_after - (double)handles_before) / cycles;
  bytes_per_cycle = (heap_after - heap_before) / cycles;
  printf("handles %lu -> %lu (%.2f a cycle), heap %.0f -> %.0f bytes (%.0f a cycle)\n",
         handles_before, handles_after, handles_per_cycle, heap_before, heap_after,
         bytes_per_cycle);
  /* What the runtime keeps of each cycle, for the thread that called in: 4
   * handles (an event, a thread, two semaphores) and about 5 KiB on x64, 4
   * on x86; Wine's winspool.drv keeps one handle more at each unload. Were
   * libstdc++'s emergency buffer kept again, each cycle would hold 73 KiB
   * on x64 and 18 KiB on x86 more; a handle of the library's own left open
   * shows as a sixth handle. */
  if (handles_per_cycle > 5.0 || bytes_per_cycle > 12.0 * 1024) {
    printf("each cycle keeps more than the runtime does\n");
    return 2;
  }
  return 0;
}
