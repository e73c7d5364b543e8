// The replay's words: a recorded call as an operator reads it. Frames are
// told by their command's name (the public names of robot.h), status
// replies by what their bytes mean (the simulator's words for them).
#include <cstdio>

#include "replay_internal.h"

namespace discrobot::replay {

namespace words {

struct Named {
  uint32_t value;
  const char *name;
};

// Turns each name of the DISCROBOT_COMMANDS list into a row of value and text, so the table
// follows that list and a command added there gets its name here without a further edit.
#define DISCROBOT_REPLAY_COMMAND_NAME(NAME) {DISCROBOT_CMD_##NAME, #NAME},
constexpr Named kCommands[] = {DISCROBOT_COMMANDS(DISCROBOT_REPLAY_COMMAND_NAME)};
#undef DISCROBOT_REPLAY_COMMAND_NAME

// The error flags of byte 69, as the simulator's faults name them.
constexpr Named kFlags[] = {{0x01, "tray movement"},   {0x02, "cartridge code"},  {0x04, "not picked"},
                            {0x08, "carriage stall"},  {0x10, "cartridge empty"}, {0x20, "disc dropped"},
                            {0x40, "arm error"},       {0x80, "carrier movement"}};

// Written out by hand, unlike the command table: an event kind that has no row here is told by its
// bare number, through the fallback in EventName.
constexpr Named kEvents[] = {{DISCROBOT_EVENT_OPERATION_STARTED, "OPERATION_STARTED"},
                             {DISCROBOT_EVENT_OPERATION_REFUSED, "OPERATION_REFUSED"},
                             {DISCROBOT_EVENT_JOB_STARTED, "JOB_STARTED"},
                             {DISCROBOT_EVENT_JOB_ENDED, "JOB_ENDED"},
                             {DISCROBOT_EVENT_COMMAND_SENT, "COMMAND_SENT"},
                             {DISCROBOT_EVENT_COMMAND_FINISHED, "COMMAND_FINISHED"},
                             {DISCROBOT_EVENT_COMMAND_REPEATED, "COMMAND_REPEATED"},
                             {DISCROBOT_EVENT_STATUS_CHANGED, "STATUS_CHANGED"},
                             {DISCROBOT_EVENT_MISPICK_RETRIED, "MISPICK_RETRIED"},
                             {DISCROBOT_EVENT_KIOSK_BIN_SWITCHED, "KIOSK_BIN_SWITCHED"},
                             {DISCROBOT_EVENT_BINS_EMPTY, "BINS_EMPTY"},
                             {DISCROBOT_EVENT_CARRIAGE_STALL_RESET, "CARRIAGE_STALL_RESET"},
                             {DISCROBOT_EVENT_PRINTER_RESET_REBUILT, "PRINTER_RESET_REBUILT"},
                             {DISCROBOT_EVENT_QUICK_PICK, "QUICK_PICK"},
                             {DISCROBOT_EVENT_COVER_OPENED, "COVER_OPENED"},
                             {DISCROBOT_EVENT_COVER_CLOSED, "COVER_CLOSED"},
                             {DISCROBOT_EVENT_ERROR_CLEARED, "ERROR_CLEARED"},
                             {DISCROBOT_EVENT_STATUS_POLLED, "STATUS_POLLED"}};

std::string EventName(uint32_t kind) {
  for (const auto &e : kEvents)
    if (e.value == kind) return e.name;
  return std::to_string(kind);
}

constexpr Named kResults[] = {{RES_SUCCESS, "RES_SUCCESS"},
                              {RES_GENERAL_ERROR, "RES_GENERAL_ERROR"},
                              {RES_ROBOT_NOT_IDLE, "RES_ROBOT_NOT_IDLE"},
                              {RES_INVALID_ROBOT, "RES_INVALID_ROBOT"},
                              {RES_ARRAY_OVERFLOW, "RES_ARRAY_OVERFLOW"},
                              {RES_INVALID_LOCATION, "RES_INVALID_LOCATION"},
                              {RES_INVALID_DRIVE_ID, "RES_INVALID_DRIVE_ID"},
                              {RES_STATUS_UNAVAILABLE, "RES_STATUS_UNAVAILABLE"},
                              {SYSERR_WAITING_FOR_PRINTER, "SYSERR_WAITING_FOR_PRINTER"}};

// Printable ASCII comes out in single quotes and any other byte as hex, so a byte of 0x41 reads
// 'A' and a zero byte reads 0x00. The letter functions below fall back on it for values they have
// no words for.
std::string Letter(uint8_t c) {
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", c);
  return text;
}

std::string StateLetter(uint8_t c) {
  switch (c) {
    case 'I': return "'I' (idle)";
    case 'B': return "'B' (busy)";
    case 'C': return "'C' (cover open)";
    default: return Letter(c);
  }
}

std::string TrayLetter(uint8_t c) {
  switch (c) {
    case 'I': return "'I' (in)";
    case 'O': return "'O' (out)";
    case 'D': return "'D' (in, with a disc)";
    case 'X': return "'X' (unknown)";
    default: return Letter(c);
  }
}

// Keeps the low eight bits only, so 0x123 reads 0x23. The result has four characters, which with
// the terminator fit the buffer.
std::string HexByte(uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value & 0xFFu);
  return text;
}

// The bytes that mean something to the library, by their place in the
// 90-byte record.
struct StatusByte {
  // An offset into the 90-byte record. DescribeStatusChange indexes both records with it after
  // checking nothing but their size, so it has to stay below 90.
  size_t at;
  const char *what;
  std::string (*say)(uint8_t);
};
// The table below holds pointers to functions that take a uint8_t. CommandName, DescribeFlags and
// HexByte take a uint32_t and std::to_string is overloaded, so none of them fits the pointer type
// directly and these wrappers stand between.
std::string SayCommand(uint8_t c) { return CommandName(c); }
std::string SayFlags(uint8_t c) { return DescribeFlags(c); }
std::string SayNumber(uint8_t c) { return std::to_string(c); }
std::string SayByte(uint8_t c) { return HexByte(c); }
// The order of the rows is the order in which DescribeStatusChange tells the changes, not the
// order of the bytes: state, flags and last command come first.
const StatusByte kStatusBytes[] = {
    {70, "state", StateLetter},          {69, "error flags", SayFlags},  {68, "last command", SayCommand},
    {71, "printer tray", TrayLetter},    {72, "recorder tray", Letter},  {84, "option byte", SayByte},
    {4, "cartridge", SayNumber},         {67, "robot type", Letter},
};

// Escapes the quote and the backslash as well as unprintable bytes, so the text stays on one line
// and its closing quote can't be mistaken. A name of a"b comes out as "a\x22b".
std::string Quoted(const std::string &text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative, fail the range test for the
    // wrong reason and print as a sign-extended number. The cast keeps it within 0 to 255.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\') {
      out.push_back(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
      out += escaped;
    }
  }
  return out + "\"";
}

// Handle 0 adds no words. A handle found in the map is told by its quoted name and number, one
// that isn't by its number alone, so an entry can be described even when its opening is not in the
// map.
std::string On(const Entry &e, const std::map<uint32_t, std::string> &handles) {
  const uint32_t handle = U32(e.args, "handle");
  if (handle == 0) return {};
  const auto it = handles.find(handle);
  return it == handles.end() ? " on handle " + std::to_string(handle)
                             : " on " + Quoted(it->second) + " (handle " + std::to_string(handle) + ")";
}

// Starts from the operation and its handle, then adds what matters for the operations tested
// below. An operation without a test here is told by those first words alone.
std::string Spooler(const Entry &e, const std::map<uint32_t, std::string> &handles) {
  std::string text = e.op + On(e, handles);
  if (e.op == "open_printer") text += " " + Quoted(Text(e.args, "name"));
  // The recording keeps the bytes as hex text, so they are decoded before they are split into
  // frames.
  if (e.op == "write_printer") text += ": " + DescribeFrames(FromHex(Text(e.args, "data")));
  if (e.op == "set_printer_data")
    text += " " + Quoted(Text(e.args, "value_name")) + " = " + Text(e.args, "data") + " (a status request)";
  if (e.op == "get_printer_data") {
    text += " " + Quoted(Text(e.args, "value_name"));
    // The reply is described only when the call has a numeric result, a needed size above zero and
    // data in its output. Otherwise the text ends at the value's name.
    if (!e.result.is_null() && e.result.is_number() && U32(e.out, "needed") > 0 && e.out.contains("data"))
      text += ": " + DescribeStatus(FromHex(Text(e.out, "data")));
  }
  if (e.op == "start_doc_printer" && e.args.contains("doc") && e.args["doc"].is_object())
    text += " " + Quoted(Text(e.args["doc"], "doc_name"));
  return text;
}

}  // namespace words

// A linear search of the table. An opcode without a row is told in hex, of which HexByte shows
// only the low byte.
std::string CommandName(uint32_t opcode) {
  for (const auto &c : words::kCommands)
    if (c.value == opcode) return c.name;
  return words::HexByte(opcode);
}

// Gives the byte in hex and then a name for each bit set, lowest bit first: 0x24 reads "0x24 (not
// picked, disc dropped)". The table has a row for each of the eight bits, so a non-zero byte has
// at least one name between the brackets.
std::string DescribeFlags(uint32_t flags) {
  if (flags == 0) return "none";
  std::string text = words::HexByte(flags) + " (";
  bool first = true;
  for (const auto &f : words::kFlags) {
    if (!(flags & f.value)) continue;
    text += (first ? "" : ", ") + std::string(f.name);
    first = false;
  }
  return text + ")";
}

// The number comes first and stays even when a name is found, so a code without a row loses only
// its name.
std::string DescribeResult(uint32_t result) {
  for (const auto &r : words::kResults)
    if (r.value == result) return std::to_string(result) + " " + r.name;
  return std::to_string(result);
}

// Cuts the bytes into pieces of eight. A piece that starts with 1B 04 is told as a frame by its
// third byte, any other as plain hex. Ten bytes give one piece and then two left-over bytes.
std::string DescribeFrames(const std::vector<uint8_t> &bytes) {
  if (bytes.empty()) return "no bytes";
  std::string text;
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    if (!text.empty()) text += ", ";
    if (bytes[i] == 0x1B && bytes[i + 1] == 0x04) {
      text += "frame " + CommandName(bytes[i + 2]);
      char params[40];
      std::snprintf(params, sizeof params, " (%02x %02x %02x %02x)", bytes[i + 3], bytes[i + 4], bytes[i + 5],
                    bytes[i + 6]);
      // The four parameter bytes are shown only when at least one is not zero, which keeps
      // commands without parameters short. The eighth byte of a frame is not told.
      if (bytes[i + 3] || bytes[i + 4] || bytes[i + 5] || bytes[i + 6]) text += params;
    } else {
      text += "bytes " + Hex(bytes.data() + i, 8);
    }
  }
  // Fewer than eight bytes are left here. The wording depends on whether a whole piece was told
  // before them.
  if (i < bytes.size()) text += (text.empty() ? "bytes " : ", then bytes ") + Hex(bytes.data() + i, bytes.size() - i);
  return text;
}

// The size decides how a reply is read. Bytes 68 to 71 are touched only once the length is known
// to be 90, and a reply of any length other than 1 or 90 is told by its size alone.
std::string DescribeStatus(const std::vector<uint8_t> &reply) {
  if (reply.size() == 1) return "a one-byte reply " + words::Letter(reply[0]) + (reply[0] == 'P' ? " (printing)" : "");
  if (reply.size() != 90) return "a reply of " + std::to_string(reply.size()) + " bytes";
  std::string text = "status: state " + words::StateLetter(reply[70]) + ", error flags " + DescribeFlags(reply[69]) +
                     ", last command " + CommandName(reply[68]) + ", printer tray " + words::TrayLetter(reply[71]);
  return text;
}

// Compares two full records. If either has another size there is nothing to compare byte by byte,
// and the new reply is described by itself.
std::string DescribeStatusChange(const std::vector<uint8_t> &was, const std::vector<uint8_t> &now) {
  if (was.size() != 90 || now.size() != 90) return DescribeStatus(now);
  std::string text;
  for (const auto &b : words::kStatusBytes) {
    if (was[b.at] == now[b.at]) continue;
    if (!text.empty()) text += "; ";
    text += std::string(b.what) + " " + b.say(was[b.at]) + " -> " + b.say(now[b.at]) + " (byte " +
            std::to_string(b.at) + ")";
  }
  // Raw bytes are listed only when none of the bytes with a meaning changed, so counters that
  // moved along with a state change don't crowd it out. Two equal records give an empty text.
  if (text.empty()) {
    for (size_t i = 0; i < 90; ++i)
      if (was[i] != now[i]) {
        if (!text.empty()) text += "; ";
        text += "byte " + std::to_string(i) + " " + words::HexByte(was[i]) + " -> " + words::HexByte(now[i]);
      }
  }
  return text;
}

// Writes JSON on one line with bare keys, calling itself for nested values: an object whose key a
// holds the array of 1 and "x" reads {a: [1, "x"]}. Strings go through Quoted, so control
// characters in them are escaped.
std::string Compact(const json &value) {
  if (value.is_string()) return words::Quoted(value.get<std::string>());
  if (value.is_object()) {
    std::string text = "{";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      text += (first ? "" : ", ") + it.key() + ": " + Compact(it.value());
      first = false;
    }
    return text + "}";
  }
  if (value.is_array()) {
    std::string text = "[";
    for (size_t i = 0; i < value.size(); ++i) text += (i ? ", " : "") + Compact(value[i]);
    return text + "]";
  }
  return value.dump();
}

// Host calls are told in one general form, with all their arguments. Library calls get words by
// port, and a port or clock operation without a case falls to the last line, which gives its names
// and raw arguments.
std::string DescribeEntry(const Entry &e, const std::map<uint32_t, std::string> &handles) {
  if (e.kind == Kind::kHost) {
    std::string text = e.op + "(";
    bool first = true;
    for (auto it = e.args.begin(); it != e.args.end(); ++it) {
      text += (first ? "" : ", ") + it.key() + " " + Compact(it.value());
      first = false;
    }
    text += ")";
    // The number is read as 64 bits and then cut to 32, so a code recorded as negative takes its
    // unsigned form before the lookup: -1 becomes 4294967295.
    if (e.result.is_number()) text += " -> " + DescribeResult(static_cast<uint32_t>(e.result.get<int64_t>()));
    if (!e.out.empty()) text += ", out " + Compact(e.out);
    return text;
  }
  if (e.port == "spooler") return "spooler " + words::Spooler(e, handles);
  if (e.port == "clock" && e.op == "sleep_ms") return "a sleep of " + std::to_string(U32(e.args, "ms")) + " ms";
  if (e.port == "clock" && e.op == "tick_ms") return "a read of the tick counter";
  if (e.port == "clock" && e.op == "local_time") return "a read of the local time (a log line's)";
  if (e.port == "open_close")
    return std::string("the host's tray callback: ") + (U32(e.args, "fClose") ? "close" : "open") +
           " the recorder of " + words::Quoted(Text(e.args, "robotName"));
  if (e.port == "events") {
    const uint32_t flags = U32(e.args, "flags");
    // The command is added only when the event carries one; DISCROBOT_EVENT_NONE in the opcode
    // marks an event without.
    return "event " + words::EventName(U32(e.args, "kind")) + " of " + words::Quoted(Text(e.args, "robot")) +
           " (state " + std::to_string(U32(e.args, "state")) + ", error " + std::to_string(U32(e.args, "error")) +
           ", flags " + DescribeFlags(flags) +
           (U32(e.args, "opcode") != DISCROBOT_EVENT_NONE ? ", command " + CommandName(U32(e.args, "opcode")) : "") +
           ")";
  }
  return e.port + " " + e.op + " " + Compact(e.args);
}

// A replay that matched, or reached the end of a cut recording, takes one line. A divergence takes
// several, with the recorded and the actual call set under each other. The fields are C strings,
// and the optional ones are left out when their first character is the terminator.
std::string Report(const discrobot_sim_replay_result &result) {
  const std::string counts = "replayed " + std::to_string(result.host_calls) + " host calls and " +
                             std::to_string(result.port_calls) + " library calls";
  if (result.outcome == DISCROBOT_SIM_REPLAY_SAME) return counts + ": no divergence";
  if (result.outcome == DISCROBOT_SIM_REPLAY_ENDED)
    return counts + ": no divergence up to the end of the recording, which ends before the session did (" +
           std::string(result.came) + ")";
  std::string text = "divergence at call " + std::to_string(result.seq);
  if (result.line) text += " (line " + std::to_string(result.line) + ")";
  text += ", on thread " + std::string(result.thread) + "\n";
  text += "  recorded: " + std::string(result.recorded) + "\n";
  text += "  came:     " + std::string(result.came) + "\n";
  if (result.host_call[0]) text += "  after:    " + std::string(result.host_call) + "\n";
  if (result.last_status[0]) text += "  the thread's last status reply: " + std::string(result.last_status) + "\n";
  text += counts + " as recorded before it";
  return text;
}

}  // namespace discrobot::replay
