#include "protocol/discovery.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/log.h"
#include "core/state.h"
#include "discrobot/robot.h"
#include "port/ports.h"
#include "protocol/status.h"
#include "registry/registry.h"

namespace discrobot {
namespace {

struct Model {
  const char *driver_name;
  uint32_t fExtendedModel;
  uint32_t dwModelKind;
};

constexpr Model kModels[] = {
    {"Quillon", 0, 0},
    {"Quillon Plus", 1, 1},
    {"Quillon Pro", 1, 4},
    {"Tessival", 1, 4},
};

const Model *ModelOf(const char *driver_name) {
  if (driver_name == nullptr) return nullptr;
  for (const Model &model : kModels) {
    if (std::strcmp(model.driver_name, driver_name) == 0) return &model;
  }
  return nullptr;
}

// The bytes the enumeration needs; 0 when it succeeds at once or fails
// without a size, so an unreachable spooler looks like no printers at all.
uint32_t GetPrinterListSize() {
  uint32_t needed = 0;
  uint32_t returned = 0;
  if (port::SpoolerEnumPrinters(DISCROBOT_PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed,
                                &returned)) {
    return 0;
  }
  return needed;
}

// Enumerates into buffer; the number of whole records, or 0 on failure.
uint32_t GetPrinterList(std::vector<uint8_t> &buffer) {
  uint32_t needed = 0;
  uint32_t returned = 0;
  if (!port::SpoolerEnumPrinters(DISCROBOT_PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(),
                                 static_cast<uint32_t>(buffer.size()), &needed, &returned)) {
    return 0;
  }
  // Never read records past the end of the buffer, whatever the count says.
  const uint32_t fit = static_cast<uint32_t>(buffer.size() / sizeof(discrobot_printer_info_2));
  return returned < fit ? returned : fit;
}

}  // namespace

uint32_t EnumRobots(char *names, uint32_t slot_size, uint32_t capacity, uint32_t *count) {
  *count = 0;
  if (names == nullptr) capacity = 0;
  // Two discoveries at once would interleave their rebuilds.
  LockHold discovery(core::DiscoveryLock());
  uint32_t result = RES_SUCCESS;
  std::vector<uint8_t> buffer;
  uint32_t records = 0;
  if (const uint32_t size = GetPrinterListSize(); size > 0) {
    try {
      buffer.assign(size, 0);
    } catch (const std::bad_alloc &) {
      WriteLog(kLogError, "EnumRobots: Error is in GlobalAlloc");
      return RES_GENERAL_ERROR;
    }
    records = GetPrinterList(buffer);
    if (records == 0) {
      WriteLog(kLogError, "EnumRobots: Error is in GetPrinterList");
      return RES_GENERAL_ERROR;
    }
  }

  EmptyRobotRegistry();

  const auto *printers = reinterpret_cast<const discrobot_printer_info_2 *>(buffer.data());
  uint32_t found = 0;
  for (uint32_t i = 0; i < records; ++i) {
    const char *queue = printers[i].pPrinterName;
    const Model *model = ModelOf(printers[i].pDriverName);
    if (model == nullptr || queue == nullptr) continue;
    RoboStatus status{};
    if (!QueryRobotStatus(queue, &status, 1)) continue;
    if (found >= capacity) {
      WriteLog(kLogError, "EnumRobots: Error overflowwed robot array param");
      result = RES_ARRAY_OVERFLOW;
      continue;
    }
    const size_t length = std::strlen(queue);
    if (length >= slot_size) {
      // A cut name would name another queue, or none: leave the robot out.
      WriteLog(kLogError, "EnumRobots: Error robot name %s does not fit the name slot", queue);
      result = RES_ARRAY_OVERFLOW;
      continue;
    }
    if (length >= kRobotNameSize) {
      // A context holds no longer name; the host must hear that a robot is
      // missing, as for a name its slot cannot hold.
      WriteLog(kLogError, "EnumRobots: Error robot name %s is too long", queue);
      result = RES_ARRAY_OVERFLOW;
      continue;
    }
    WriteLog(kLogCall, "EnumRobots: Found a robot %s", queue);
    std::memcpy(names + static_cast<size_t>(found) * slot_size, queue, length + 1);
    found += 1;
    *count = found;
    RobotContext context;
    InitRobotContext(queue, &context);
    context.fExtendedModel = model->fExtendedModel;
    context.dwModelKind = model->dwModelKind;
    AppendRobotContext(context);
  }
  return result;
}

}  // namespace discrobot
