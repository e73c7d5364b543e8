// Status replies of any length and content, as the robot's driver hands
// them back through the spooler port, into the exports that read the
// status: Robot_GetRobotStatus2, Robot_GetRobotStatus, Robot_GetRobotInfo,
// Robot_GetRobotInfo2 and Robot_GetRobotOptions, for either application
// identifier (0 and 1000) and each model.
//
// The input:
//   byte 0      bit 0: application identifier 1000 (else 0);
//               bits 1-2: the model (0 the first, with the 77-byte firmware)
//   bytes 1-2   the calls, five slots of 3 bits from the low end: 0..4 one of
//               the exports above, 5..7 none; short input: all five in order
//   then        the replies, one after another, each read by the next status
//               request after discovery (past the last one the simulated
//               robot answers itself). A reply starts with a control byte c:
//     c & 0x80    a well-formed record: 90 bytes (c & 0x40: the 77-byte
//                 form) whose inner bytes come from the input, with the start
//                 and end bytes and the checksum made right
//     c == 0x7E   the driver fails: the next byte is its error number
//     c == 0x7F   a reply whose length is the next two bytes (little end
//                 first), its bytes from the input
//     otherwise   a reply of c bytes from the input
//   A reply longer than the library's buffer is reported as more data with
//   its length, as the spooler does.
#include <cstring>
#include <deque>

#include "support.h"

namespace {

constexpr char kRobot[] = "Fuzz Robot";
constexpr const char *kStatusValue = "VELTRIX";

struct Reply {
  uint32_t error = DISCROBOT_ERROR_SUCCESS;
  uint32_t length = 0;
  std::vector<uint8_t> bytes;
};

Reply Sealed(uint8_t control, fuzz::Bytes &in) {
  Reply reply;
  reply.length = (control & 0x40) ? 77 : 90;
  reply.bytes.assign(reply.length, 0);
  const std::vector<uint8_t> inner = in.Take(reply.length - 3);
  if (!inner.empty()) std::memcpy(reply.bytes.data() + 1, inner.data(), inner.size());
  reply.bytes[0] = 0x01;
  reply.bytes[reply.length - 1] = 0x04;
  // The checksum covers what becomes bytes 1..87 of the 90-byte record:
  // in either form every byte between the start byte and the checksum.
  unsigned sum = 0;
  for (uint32_t i = 1; i < reply.length - 2; ++i) sum += reply.bytes[i];
  reply.bytes[reply.length - 2] = static_cast<uint8_t>(sum);
  return reply;
}

std::deque<Reply> ReadReplies(fuzz::Bytes &in) {
  std::deque<Reply> replies;
  while (!in.Empty()) {
    const uint8_t control = in.Byte();
    Reply reply;
    if (control & 0x80) {
      reply = Sealed(control, in);
    } else if (control == 0x7E) {
      reply.error = in.Byte();
      if (reply.error == DISCROBOT_ERROR_SUCCESS) reply.error = DISCROBOT_ERROR_GEN_FAILURE;
    } else {
      reply.length = control == 0x7F ? in.U16() : control;
      reply.bytes = in.Take(reply.length);
      reply.bytes.resize(reply.length, 0);
    }
    replies.push_back(std::move(reply));
  }
  return replies;
}

// The layer over the simulator's spooler port: the status value comes from
// the input once discovery has found the robot; everything else, and the
// status past the input's last reply, from the simulator.
struct Layer {
  discrobot_spooler_port inner{};
  std::deque<Reply> replies;
  bool feeding = false;
} g_layer;

uint32_t GetData(void *user, discrobot_printer_handle handle, const char *value, uint32_t *type,
                 uint8_t *data, uint32_t size, uint32_t *needed) {
  if (!g_layer.feeding || g_layer.replies.empty() || value == nullptr ||
      std::strcmp(value, kStatusValue) != 0) {
    return g_layer.inner.get_printer_data(user, handle, value, type, data, size, needed);
  }
  const Reply reply = std::move(g_layer.replies.front());
  g_layer.replies.pop_front();
  if (reply.error != DISCROBOT_ERROR_SUCCESS) return reply.error;
  if (type != nullptr) *type = DISCROBOT_REG_BINARY;
  if (needed != nullptr) *needed = reply.length;
  if (reply.length > size) return DISCROBOT_ERROR_MORE_DATA;
  if (reply.length > 0) std::memcpy(data, reply.bytes.data(), reply.length);
  return DISCROBOT_ERROR_SUCCESS;
}

bool Terminated(const char *text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

void CallStatus2() {
  RobotStatus2Record record{};
  const uint32_t result = Robot_GetRobotStatus2(kRobot, &record);
  FUZZ_CHECK(result == RES_SUCCESS || result == RES_STATUS_UNAVAILABLE);
  if (result != RES_SUCCESS) return;
  FUZZ_CHECK(record.dwLevel1 <= 40 || record.dwLevel1 == 255);
  FUZZ_CHECK(record.dwLevel2 <= 40 || record.dwLevel2 == 255);
  FUZZ_CHECK(record.dwFixed1 == 255 && record.dwFixed2 == 255 && record.dwFixed3 == 255);
  FUZZ_CHECK(record.dwStatus3 <= 0xFF && record.dwPrinterTray <= 0xFF);
}

void CallStatus() {
  RobotStatusRecord record{};
  FUZZ_CHECK(Robot_GetRobotStatus(kRobot, &record) == RES_SUCCESS);
  FUZZ_CHECK(record.dwSystemState <= SYSSTATE_ERROR);
  FUZZ_CHECK(record.dwFixedValue1 == 0 || record.dwFixedValue1 == 400000000);
}

void CallInfo() {
  RobotInfoRecord info{};
  DriverFileRecord file{};
  FUZZ_CHECK(Robot_GetRobotInfo(kRobot, &info, &file) == RES_SUCCESS);
  FUZZ_CHECK(std::strcmp(info.szRobotName, kRobot) == 0);
  FUZZ_CHECK(Terminated(info.szInfoText, sizeof info.szInfoText));
  FUZZ_CHECK(Terminated(file.szDriverFile, sizeof file.szDriverFile));
  FUZZ_CHECK(info.fCapability1 <= 1 && info.fCapability1 == info.fCapability2 &&
             info.fCapability1 == info.fCapability3);
}

void CallInfo2() {
  RobotInfo2Record record{};
  FUZZ_CHECK(Robot_GetRobotInfo2(kRobot, &record) == RES_SUCCESS);
  FUZZ_CHECK(record.dwValue[0] == 2 && record.dwValue[1] == 1 && record.dwValue[2] == 2);
  FUZZ_CHECK(record.dwValue[ROBOTINFO2_STATUS51] <= 0xFF);
  FUZZ_CHECK(record.dwValue[ROBOTINFO2_ROBOT_TYPE] <= 0xFF);
}

void CallOptions() {
  uint32_t options = 0xFFFFFFFFu;
  FUZZ_CHECK(Robot_GetRobotOptions(kRobot, &options) == RES_SUCCESS);
  FUZZ_CHECK(options == 0 || options == OPTION_KIOSK_MODE);
}

void (*const kCalls[])() = {CallStatus2, CallStatus, CallInfo, CallInfo2, CallOptions};
constexpr uint32_t kCallCount = sizeof kCalls / sizeof kCalls[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Bytes in(data, size);
  const uint8_t flags = in.Byte();
  const bool all_calls = size < 3;
  const uint32_t program = in.U16();
  g_layer.replies = ReadReplies(in);

  fuzz::World world;
  discrobot_sim_robot_config config{};
  FUZZ_CHECK(discrobot_sim_robot_config_default((flags >> 1) & 3, &config) == DISCROBOT_SIM_OK);
  FUZZ_CHECK(discrobot_sim_add_robot(world.Sim(), kRobot, &config) == DISCROBOT_SIM_OK);
  world.Install();
  FUZZ_CHECK(discrobot_get_spooler_port(&g_layer.inner) == DISCROBOT_PORT_OK);
  discrobot_spooler_port layer = g_layer.inner;
  layer.get_printer_data = GetData;
  FUZZ_CHECK(discrobot_set_spooler_port(&layer) == DISCROBOT_PORT_OK);
  world.Initialize((flags & 1) ? 1000 : 0);

  // A slot of exactly the name's size.
  char names[1][sizeof kRobot] = {};
  uint32_t count = 1;
  g_layer.feeding = false;
  FUZZ_CHECK(Robot_EnumRobots(&names[0][0], sizeof names[0], &count) == RES_SUCCESS && count == 1);
  g_layer.feeding = true;
  for (uint32_t slot = 0; slot < kCallCount; ++slot) {
    const uint32_t call = all_calls ? slot : (program >> (3 * slot)) & 7;
    if (call < kCallCount) kCalls[call]();
  }
  // A job the calls started (an error cleared for the host 1000) ends with
  // the library.
  world.Destroy();
  g_layer.feeding = false;
  g_layer.replies.clear();
  return 0;
}
