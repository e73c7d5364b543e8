// Reading a recording: its lines checked one by one, the strings turned back
// into the bytes they stand for, and the calls put in the order they began,
// thread by thread. A recording is input: whatever it holds gives a reason,
// never a crash.
#include <algorithm>
#include <cstring>
#include <limits>

#include "replay_internal.h"
#include "sim_internal.h"

namespace discrobot::replay {

namespace load {

// A string of the recording holds one byte per code point 0 to 255; the
// JSON reader gives it as UTF-8.
bool ToBytes(std::string &text) {
  std::string bytes;
  // The result is never longer than the UTF-8 text, since each two-byte sequence becomes one byte.
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      bytes.push_back(static_cast<char>(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      // Lead bytes C2 and C3 cover code points 80 to FF, with the top two bits in the lead and the
      // low six in the byte after it: C3 A9 gives (3 << 6) | 0x29 = E9.
      bytes.push_back(static_cast<char>(((c & 0x03u) << 6) | (d & 0x3Fu)));
      ++i;
    } else {
      return false;
    }
  }
  // Swapped only once the whole string has converted, so a refused string keeps its text as it
  // was.
  text.swap(bytes);
  return true;
}

// Every number a whole 32-bit value (signed or not), every string bytes.
bool CheckValue(json &value, std::string &why) {
  switch (value.type()) {
    case json::value_t::number_float:
      why = "a number that is not a whole number";
      return false;
    case json::value_t::number_unsigned:
      if (value.get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
        why = "a number larger than 32 bits (" + std::to_string(value.get<uint64_t>()) + ")";
        return false;
      }
      return true;
    case json::value_t::number_integer:
      // The two bounds are of different types on purpose: a value may be meant as signed or
      // unsigned, so -2147483648 and 4294967295 both pass and -2147483649 does not. U32 and I32
      // later choose how to view the 32 bits.
      if (value.get<int64_t>() < std::numeric_limits<int32_t>::min() ||
          value.get<int64_t>() > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
        why = "a number out of 32 bits (" + std::to_string(value.get<int64_t>()) + ")";
        return false;
      }
      return true;
    case json::value_t::string:
      // This rewrites the string in place, so a value must go through here once only: a second
      // pass would take raw bytes for UTF-8 and refuse or garble them. From here on a string may
      // no longer be valid UTF-8, which nlohmann's dump() throws on by default.
      if (!ToBytes(value.get_ref<std::string &>())) {
        why = "a string with a character above \\u00ff";
        return false;
      }
      return true;
    case json::value_t::array:
    case json::value_t::object:
      // Iterating an object gives its values, so member names are not converted. The recursion
      // goes as deep as the JSON nests, which ParseLine has bounded before it calls this.
      for (auto &member : value)
        if (!CheckValue(member, why)) return false;
      return true;
    default:
      return true;
  }
}

// One line's JSON, checked before it is read: the reason it is refused, or
// empty.
std::string ParseLine(const std::string &body, json &object) {
  std::string why;
  // The depth is checked on the raw text, before a tree is built that CheckValue would walk
  // recursively.
  if (sim::NestsDeeperThan(body, DISCROBOT_SIM_REPLAY_MAX_DEPTH))
    return "its JSON nests deeper than " + std::to_string(DISCROBOT_SIM_REPLAY_MAX_DEPTH) + " levels";
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // line tests for.
  object = json::parse(body, nullptr, false);
  if (object.is_discarded()) return "it is not JSON";
  if (!object.is_object()) return "it is not a JSON object";
  // The return value can be dropped because every path that returns false first sets why, and an
  // empty why is what tells the caller the line is good.
  CheckValue(object, why);
  return why;
}

// One call line into an entry; false with the reason.
bool ReadCall(json &object, uint32_t line, Entry &entry, std::string &why) {
  // Only an unsigned number is taken, so a negative seq is refused here. CheckValue has already
  // held it to 32 bits, so the U32 read below loses nothing.
  if (!object.contains("seq") || !object["seq"].is_number_unsigned()) {
    why = "no seq";
    return false;
  }
  if (!object.contains("thread") || !object["thread"].is_string() || Text(object, "thread").empty()) {
    why = "no thread";
    return false;
  }
  entry.line = line;
  entry.seq = U32(object, "seq");
  entry.thread = Text(object, "thread");
  // ReadLine calls this for host and port lines only, so anything but "host" is a port line.
  const std::string kind = Text(object, "kind");
  if (kind == "host") {
    entry.kind = Kind::kHost;
    entry.op = Text(object, "fn");
  } else {
    entry.kind = Kind::kPort;
    entry.port = Text(object, "port");
    entry.op = Text(object, "op");
    if (entry.port.empty()) {
      why = "a port line with no port";
      return false;
    }
  }
  if (entry.op.empty()) {
    why = kind == "host" ? "a host line with no fn" : "a port line with no op";
    return false;
  }
  for (const char *member : {"args", "out"}) {
    // An absent or null member leaves the entry's default, an empty object, so args and out are
    // objects in every entry that is accepted.
    if (!object.contains(member) || object[member].is_null()) continue;
    if (!object[member].is_object()) {
      why = std::string("its ") + member + " is not an object";
      return false;
    }
    (std::strcmp(member, "args") == 0 ? entry.args : entry.out) = std::move(object[member]);
  }
  // Moved out rather than copied, which is why object is not const. Without a result member,
  // entry.result stays null.
  if (object.contains("result")) entry.result = std::move(object["result"]);
  // Reads entry.args, not object, since the args were moved into the entry above. Index leaves
  // such entries out of the replay order; a sleep of any other length is replayed like other
  // calls.
  entry.lock_wait = entry.kind == Kind::kPort && entry.port == "clock" && entry.op == "sleep_ms" &&
                    U32(entry.args, "ms") == 1;
  return true;
}

// A call line, or an end or limit line, into the recording.
bool ReadLine(json &object, uint32_t line, Recording &out, bool &closed, std::string &error) {
  const std::string where = "line " + std::to_string(line);
  auto &info = out.info;
  const std::string kind = Text(object, "kind");
  std::string why;
  if (kind == "end" || kind == "limit") {
    // Once closed is set, ParseRecording refuses any further line, so at most one end or limit
    // line decides the ending.
    info.ending = kind == "end" ? DISCROBOT_SIM_REPLAY_END_CLEAN : DISCROBOT_SIM_REPLAY_END_LIMIT;
    closed = true;
  } else if (kind == "host" || kind == "port") {
    Entry entry;
    if (!ReadCall(object, line, entry, why)) {
      error = where + ": " + why;
      return false;
    }
    (entry.kind == Kind::kHost ? info.host_calls : info.port_calls) += 1;
    // A maximum, not the latest value: lines are written as calls end while seq follows their
    // beginning, so seq may go down from one line to the next.
    info.last_seq = std::max(info.last_seq, entry.seq);
    out.entries.push_back(std::move(entry));
  } else if (kind == "head") {
    error = where + ": a second head line";
    return false;
  } else {
    error = where + ": kind \"" + kind + "\" is none of head, host, port, end, limit";
    return false;
  }
  return true;
}

// Checks the kind first, then the format, and reads the other fields only when the format is one
// this replay knows. A missing library, platform or start_tick is no error: the field readers give
// an empty text or 0.
bool ReadHead(const json &head, Recording &out, std::string &error) {
  if (Text(head, "kind") != "head") {
    error = "line 1 is not a recording's head line (a discrobot recording begins with {\"kind\":\"head\",...})";
    return false;
  }
  if (!head.contains("format") || !head["format"].is_number_unsigned() || U32(head, "format") == 0) {
    error = "line 1: the head line has no format version";
    return false;
  }
  auto &info = out.info;
  info.format = U32(head, "format");
  if (info.format > DISCROBOT_SIM_REPLAY_FORMAT) {
    error = "the recording is of format " + std::to_string(info.format) + ", newer than this replay reads (format " +
            std::to_string(DISCROBOT_SIM_REPLAY_FORMAT) + " and older): replay it with a newer discrobot";
    return false;
  }
  const std::string library = Text(head, "library"), platform = Text(head, "platform");
  // snprintf cuts a longer text to the array's size and still ends it with a zero byte. The
  // recorded text is passed as an argument, never as the format, so a percent sign in it does no
  // harm.
  std::snprintf(info.library, sizeof info.library, "%s", library.c_str());
  std::snprintf(info.platform, sizeof info.platform, "%s", platform.c_str());
  info.start_tick = U32(head, "start_tick");
  if (head.contains("local_time") && head["local_time"].is_object()) {
    const json &t = head["local_time"];
    info.start_time = {static_cast<uint16_t>(U32(t, "year")),   static_cast<uint16_t>(U32(t, "month")),
                       static_cast<uint16_t>(U32(t, "day")),    static_cast<uint16_t>(U32(t, "hour")),
                       static_cast<uint16_t>(U32(t, "minute")), static_cast<uint16_t>(U32(t, "second"))};
  }
  return true;
}

// A replay makes one thread for each recorded host thread: a host has a
// few; a recording that names more is not one a host made.
constexpr size_t kMaxHostThreads = 256;

// Builds the orders a replay follows from the file order. Entries with seq 5 and 3 give by_seq {1,
// 0}, so rank[0] is 1 and rank[1] is 0. It appends to by_seq and threads, so it must run once, on
// a fresh Recording.
void Index(Recording &out) {
  const auto count = static_cast<uint32_t>(out.entries.size());
  // The largest value marks an entry with no place in by_seq. Only lock waits keep it, as the last
  // loop fills in the others.
  out.rank.assign(count, std::numeric_limits<uint32_t>::max());
  for (uint32_t i = 0; i < count; ++i) {
    if (out.entries[i].lock_wait) continue;
    out.by_seq.push_back(i);
    out.threads[out.entries[i].thread].push_back(i);
  }
  const auto by_seq = [&](uint32_t a, uint32_t b) {
    // Equal seq numbers fall back to the file's order, so the result is the same on each load.
    return out.entries[a].seq != out.entries[b].seq ? out.entries[a].seq < out.entries[b].seq : a < b;
  };
  std::stable_sort(out.by_seq.begin(), out.by_seq.end(), by_seq);
  for (auto &[name, list] : out.threads) std::stable_sort(list.begin(), list.end(), by_seq);
  // rank is the inverse of by_seq, so it can only be filled once the sorting is done.
  for (uint32_t i = 0; i < out.by_seq.size(); ++i) out.rank[out.by_seq[i]] = i;
}

}  // namespace load

bool ParseRecording(const std::string &text, Recording &out, std::string &error) {
  out = Recording{};
  auto &info = out.info;
  // Stands unless an end or limit line, or a last line cut in the middle, replaces it.
  info.ending = DISCROBOT_SIM_REPLAY_END_OPEN;
  size_t start = 0;
  uint32_t line = 0;
  bool closed = false;  // an end or limit line came
  while (start < text.size()) {
    const size_t newline = text.find('\n', start);
    const bool whole = newline != std::string::npos;
    const size_t stop = whole ? newline : text.size();
    ++line;
    const std::string where = "line " + std::to_string(line);
    // Measured before the line is copied out of the text, and with a trailing carriage return
    // counted in.
    if (stop - start > kMaxLineBytes) {
      error = where + " is longer than " + std::to_string(kMaxLineBytes) + " bytes";
      return false;
    }
    std::string body = text.substr(start, stop - start);
    start = whole ? newline + 1 : text.size();
    if (!body.empty() && body.back() == '\r') body.pop_back();
    if (body.empty() && whole) {
      error = where + " is empty";
      return false;
    }
    if (closed) {
      error = where + " comes after the recording's last line";
      return false;
    }
    json object;
    std::string why = load::ParseLine(body, object);
    if (!why.empty()) {
      // Only a last line without its newline can be a cut one, and then any reason from ParseLine
      // counts as the cut. If it parses, it is read as a full line, and a refusal by ReadLine is
      // still an error. A cut head line is an error too, as nothing can be replayed without it.
      if (!whole && line > 1) {
        // The recording was cut in the middle of this line: the calls
        // before it are whole.
        info.ending = DISCROBOT_SIM_REPLAY_END_CUT;
        break;
      }
      error = where + ": " + why;
      return false;
    }
    if (line == 1) {
      if (!load::ReadHead(object, out, error)) return false;
      info.lines = info.last_line = 1;
      continue;
    }
    if (!load::ReadLine(object, line, out, closed, error)) return false;
    // Set only after the line was accepted, so a line that was cut is not counted.
    info.lines = info.last_line = line;
  }
  if (line == 0) {
    error = "the recording is empty";
    return false;
  }
  if (info.lines == 0) {
    error = "line 1: the head line is cut short";
    return false;
  }
  load::Index(out);
  size_t hosts = 0;
  for (const auto &[name, list] : out.threads) {
    // Matches the prefix alone: threads with other names do not count towards the limit.
    if (name.rfind("host ", 0) != 0) continue;
    if (++hosts > load::kMaxHostThreads) {
      // The list is never empty, since Index creates a thread's list by adding an entry to it. The
      // line named is that of the thread's first call by seq.
      error = "line " + std::to_string(out.entries[list.front()].line) + ": more than " +
              std::to_string(load::kMaxHostThreads) + " host threads";
      return false;
    }
  }
  return true;
}

// ---- Field readers ----------------------------------------------------------

uint32_t U32(const json &object, const char *key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  // Unsigned is tested first because nlohmann's is_number_integer is true for unsigned numbers as
  // well.
  if (it->is_number_unsigned()) return static_cast<uint32_t>(it->get<uint64_t>());
  // A negative number keeps its 32-bit pattern: -1 becomes 4294967295, which I32 turns back into
  // -1. A fraction falls through to 0.
  if (it->is_number_integer()) return static_cast<uint32_t>(it->get<int64_t>());
  return 0;
}

int32_t I32(const json &object, const char *key) { return static_cast<int32_t>(U32(object, key)); }

std::string Text(const json &object, const char *key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A member holding false also counts as not given, while 0 and an empty text count as given. The
// contains test must come first, because operator[] on a const object needs the key to exist.
bool Given(const json &object, const char *key) {
  return object.is_object() && object.contains(key) && !object[key].is_null() &&
         !(object[key].is_boolean() && !object[key].get<bool>());
}

std::string Hex(const uint8_t *data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    hex.push_back(digits[data[i] >> 4]);
    hex.push_back(digits[data[i] & 15]);
  }
  return hex;
}

// Stops at the first pair that is not hex and keeps the bytes before it; an odd last digit is
// dropped. "0aF" gives the one byte 0a, and so does "0azz12".
std::vector<uint8_t> FromHex(const std::string &hex) {
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = nibble(hex[i]), low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) break;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

}  // namespace discrobot::replay
