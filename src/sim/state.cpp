// The simulator's whole state as a text, and back: what a host keeps between
// its runs so that its robots go on where they were. The text is JSON with
// a version; everything in it is checked before any of it is applied, so a
// text that is cut short, edited by hand or of another version changes
// nothing. The record of what happened (jobs, commands received, trace)
// stays with the run that saw it.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "sim/faults.h"
#include "sim/sim_internal.h"
#include "sim/wire.h"

namespace discrobot::sim {

namespace {
// Named too: the simulator's files are compiled together.
namespace state_text {

using Json = nlohmann::ordered_json;

// Written as "format" and the first thing Load compares; a changed text here would make states
// saved before unreadable.
constexpr const char *kFormat = "discrobot simulator state";

// What the loading functions throw when a value is refused. LoadState catches it and hands its
// message to the caller as the error text, so a message should say where the value sits.
struct Bad : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- Values -----------------------------------------------------------------

const char kHexDigits[] = "0123456789abcdef";

// Two lower-case digits a byte, the high half first: 0x1F becomes "1f". No bytes give an empty
// text.
std::string Hex(const uint8_t *bytes, size_t size) {
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kHexDigits[bytes[i] >> 4];
    text += kHexDigits[bytes[i] & 15];
  }
  return text;
}
std::string Hex(const std::vector<uint8_t> &bytes) { return Hex(bytes.data(), bytes.size()); }

// Takes capitals too, though Hex writes none, so a text edited by hand still reads. -1 marks a
// character that is no hex digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A name as the simulator holds it: text, or (for bytes that are no UTF-8,
// which a host may give through the C interface) {"bytes": hex}.
Json Name(const std::string &text) {
  // The library checks UTF-8 only when it writes a string out, so a trial dump finds out whether
  // this text can be stored. Without it a bad name would make the dump of the whole state throw.
  try {
    (void)Json(text).dump();  // JSON carries UTF-8 text alone
    return text;
  } catch (const Json::type_error &) {
    // Text reads this form back, and takes it only as an object with the one key "bytes".
    return Json{{"bytes", Hex(reinterpret_cast<const uint8_t *>(text.data()), text.size())}};
  }
}

// Where a value sits, for the error text: "queue \"Office\": \"driver\"".
std::string In(const std::string &where, const char *key) {
  return (where.empty() ? "" : where + ": ") + "\"" + key + "\"";
}

// Returns a reference into the parsed document, valid as long as that lives. A missing key is an
// error and gets no default, so a field added to the saving side must be read on this side under
// the same name.
const Json &At(const Json &obj, const char *key, const std::string &where) {
  if (!obj.is_object()) throw Bad((where.empty() ? std::string("the state") : where) + " must be an object");
  const auto it = obj.find(key);
  if (it == obj.end()) throw Bad((where.empty() ? std::string("the state") : where) + " lacks \"" + key + "\"");
  return *it;
}

// A count or a time is decimal digits alone, as the state writes them: a
// sign (-0 too), a fraction or an exponent is no count.
uint64_t Whole(const Json &obj, const char *key, const std::string &where, uint64_t most = ~uint64_t{0}) {
  const Json &v = At(obj, key, where);
  // The JSON reader keeps a literal as unsigned only if it is plain digits that fit 64 bits. 5.0,
  // 5e0 and -0 come as other kinds and stop here, as does a number too large for 64 bits, which is
  // read as floating point.
  if (!v.is_number_unsigned()) throw Bad(In(where, key) + " must be a whole number of 0 or more");
  const uint64_t n = v.get<uint64_t>();
  if (n > most) throw Bad(In(where, key) + " is more than " + std::to_string(most));
  return n;
}

// The cast loses nothing, because Whole has already refused a number above most.
uint32_t U32(const Json &obj, const char *key, const std::string &where, uint32_t most = 0xFFFFFFFFu) {
  return static_cast<uint32_t>(Whole(obj, key, where, most));
}

uint8_t Byte(const Json &obj, const char *key, const std::string &where) {
  return static_cast<uint8_t>(Whole(obj, key, where, 0xFF));
}

bool Flag(const Json &obj, const char *key, const std::string &where) {
  const Json &v = At(obj, key, where);
  if (!v.is_boolean()) throw Bad(In(where, key) + " must be true or false");
  return v.get<bool>();
}

std::vector<uint8_t> Unhex(const std::string &hex, const std::string &what) {
  // An even length is also what keeps hex[i + 1] in the loop below inside the text.
  if (hex.size() % 2) throw Bad(what + " has an odd number of hex digits");
  std::vector<uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) throw Bad(what + " is not hex");
    // "1f" gives 1 << 4 | 15 = 31.
    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return bytes;
}

// Reads both forms that Name writes: a string, or an object whose only key "bytes" holds hex.
std::string Text(const Json &obj, const char *key, const std::string &where) {
  const Json &v = At(obj, key, where);
  std::string text;
  if (v.is_string()) {
    text = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.contains("bytes") && v.at("bytes").is_string()) {
    const std::vector<uint8_t> bytes = Unhex(v.at("bytes").get<std::string>(), In(where, key));
    text.assign(bytes.begin(), bytes.end());
  } else {
    throw Bad(In(where, key) + " must be text");
  }
  // Names are passed on as C strings, which would end at a NUL, so a name holding one would be
  // checked as one thing and used as another. JSON can carry it as an escape and the hex form as
  // 00.
  if (text.find('\0') != std::string::npos) throw Bad(In(where, key) + " holds a NUL");
  return text;
}

std::vector<uint8_t> Bytes(const Json &obj, const char *key, const std::string &where) {
  const Json &v = At(obj, key, where);
  if (!v.is_string()) throw Bad(In(where, key) + " must be hex text");
  return Unhex(v.get<std::string>(), In(where, key));
}

const Json &List(const Json &obj, const char *key, const std::string &where) {
  const Json &v = At(obj, key, where);
  if (!v.is_array()) throw Bad(In(where, key) + " must be a list");
  return v;
}

// A value of a table of names.
template <size_t N>
uint32_t Named(const Json &obj, const char *key, const std::string &where, const char *const (&names)[N]) {
  // Gives the index of the word in the table, which callers cast to an enum. The table must
  // therefore keep the enum's order.
  const Json &v = At(obj, key, where);
  if (v.is_string())
    for (size_t i = 0; i < N; ++i)
      if (v.get<std::string>() == names[i]) return static_cast<uint32_t>(i);
  std::string list;
  for (const char *name : names) list += (list.empty() ? "\"" : ", \"") + std::string(name) + "\"";
  throw Bad(In(where, key) + " must be one of " + list);
}

// ---- Names of the robot model's values ----------------------------------------

// The places by name. The first six are where the arm may be: no known
// position, or one of the five it goes to; all but the first hold discs.
struct PlaceName {
  uint32_t location;
  const char *name;
};
// The order counts. Index 0 is skipped wherever discs are listed, the first kArmPlaceCount entries
// are what NamedArmPlace accepts, and the index goes into the disc markers while a state is
// written. The text itself holds the names, so changing a word makes older states unreadable.
constexpr PlaceName kPlaceNames[] = {
    {DISCROBOT_SIM_LOC_NONE, "none"},         {DISCROBOT_SIM_LOC_RECORDER, "recorder"},
    {DISCROBOT_SIM_LOC_PRINTER, "printer"},   {DISCROBOT_SIM_LOC_LEFT_BIN, "left"},
    {DISCROBOT_SIM_LOC_RIGHT_BIN, "right"},   {DISCROBOT_SIM_LOC_REJECT, "reject"},
    {DISCROBOT_SIM_LOC_ARM, "arm"},           {DISCROBOT_SIM_LOC_FLOOR, "floor"},
    {DISCROBOT_SIM_LOC_OUTSIDE, "outside"}};
constexpr size_t kArmPlaceCount = 6;

// A number that is no place is written as "none" and so comes back as DISCROBOT_SIM_LOC_NONE.
const char *PlaceWord(uint32_t location) {
  for (const PlaceName &p : kPlaceNames)
    if (p.location == location) return p.name;
  return "none";
}

// A place where the arm may be, by its name.
uint32_t NamedArmPlace(const Json &obj, const char *key, const std::string &where) {
  // Searches only the front part of the table, so "floor" or "outside" is refused although it
  // names a place for discs.
  const Json &v = At(obj, key, where);
  if (v.is_string())
    for (size_t i = 0; i < kArmPlaceCount; ++i)
      if (v.get<std::string>() == kPlaceNames[i].name) return kPlaceNames[i].location;
  std::string list;
  for (size_t i = 0; i < kArmPlaceCount; ++i)
    list += (list.empty() ? "\"" : ", \"") + std::string(kPlaceNames[i].name) + "\"";
  throw Bad(In(where, key) + " must be one of " + list);
}
// In the order of Robot::Tray, whose value is the index when saving and loading.
const char *const kTrays[] = {"in", "out", "unknown"};
// By Step::Kind.
const char *const kSteps[] = {"goto",    "pick",     "drop", "pick_or_drop", "quick_pick",
                              "tray_out", "tray_in", "wait", "reset"};
// Reset is the last kind, number 8, and there are nine words. This catches a kind inserted before
// Reset without its word, but not two entries that have changed places.
static_assert(std::size(kSteps) == Step::Reset + 1);

// ---- Saving -------------------------------------------------------------------

Json SaveConfig(const discrobot_sim_robot_config &c) {
  // LoadConfig reads these keys one for one, so a setting added to the struct has to go into both.
  // A robot_type of 0 is written as an empty text, and info_text is read to at most 15 characters,
  // with or without a NUL among them.
  return Json{{"model", c.model},
              {"firmware_form", c.firmware_form},
              {"left_discs", c.left_discs},
              {"right_discs", c.right_discs},
              {"spare_discs", c.spare_discs},
              {"option_byte", c.option_byte},
              {"private_size", c.private_size},
              {"print_ms", c.print_ms},
              {"recorder_closed_letter", std::string(1, c.recorder_closed_letter)},
              {"robot_type", c.robot_type ? Name(std::string(1, c.robot_type)) : Json("")},
              {"info_text", Name(std::string(c.info_text, strnlen(c.info_text, 15)))},
              {"reset_last_command", c.reset_last_command},
              {"reset_arm", c.reset_arm},
              {"printer_reset_arm", c.printer_reset_arm},
              {"clear_error_recorded", c.clear_error_recorded},
              {"printer_tray_after_load", c.printer_tray_after_load},
              {"busy_frames", c.busy_frames},
              {"delivery_delay_ms", c.delivery_delay_ms},
              {"two_frame_recorded", c.two_frame_recorded},
              {"motion_refused_in_error", c.motion_refused_in_error}};
}

Json SaveMotion(const Robot &r) {
  // null stands for a robot with no motion under way, and LoadMotion turns it back into an empty
  // optional.
  if (!r.motion) return nullptr;
  const Motion &m = *r.motion;
  Json steps = Json::array();
  // Kinds and places go by name, so the text does not depend on the numbers behind them.
  for (const Step &st : m.steps) steps.push_back(Json{{"kind", kSteps[st.kind]}, {"at", PlaceWord(st.loc)}, {"ms", st.ms}});
  // No planned fault, number 0, becomes an empty text, which LoadMotion leaves as 0.
  const char *planned = m.planned ? FaultKindName(m.planned) : nullptr;
  return Json{{"opcode", m.opcode},
              {"steps", steps},
              {"next", m.next},
              {"step_end", m.step_end},
              {"paused_left", m.paused_left},
              {"lose_command", m.lose_command},
              {"planned_fault", planned ? planned : ""},
              {"busy_flags", m.busy_flags}};
}

// Where a robot's list of discs at a place goes in the saved text: a marker
// the dump leaves in its place, for WriteState to write the list itself.
// The lists are the bulk of a state with many discs; as JSON values they
// would take four times the text's room.
constexpr char kDiscsMarker[] = "\x01" "discs ";

// For queue 0 and the right bin, entry 4 of kPlaceNames, this is the control character 1 followed
// by "discs 0 4". The dump writes that character as an escape, and WriteState looks for the
// escaped form.
std::string DiscsMarker(size_t queue, size_t place) {
  return kDiscsMarker + std::to_string(queue) + " " + std::to_string(place);
}

Json SaveRobot(const Robot &r, size_t queue) {
  Json places = Json::object();
  // Starts at 1 because "none" holds no discs. LoadRobot goes over the same entries and wants a
  // list for each of them.
  for (size_t i = 1; i < std::size(kPlaceNames); ++i) places[kPlaceNames[i].name] = DiscsMarker(queue, i);
  Json pending = Json::array();
  for (const Pending &p : r.pending) {
    if (p.label_print) {
      pending.push_back(Json{{"label_print", true}});
    } else {
      // The time of arrival lives in the record of received commands, which is not saved as a
      // whole, so each pending frame takes its own along. The robot's present time stands in when
      // the entry is not there.
      const Ms at = p.received < r.received.size() ? r.received[p.received].at : r.t;
      pending.push_back(Json{{"label_print", false}, {"frame", Hex(p.frame.data(), p.frame.size())}, {"at", at}});
    }
  }
  Json deliveries = Json::array();
  for (const Delivery &d : r.deliveries)
    deliveries.push_back(Json{{"due", d.due}, {"job", d.job}, {"datatype", Name(d.datatype)}, {"data", Hex(d.data)}});
  // total_discs is not among these: LoadRobot counts it again from the lists. Times such as
  // print_end are points on the simulator's clock, not spans, and hold because that clock is
  // restored with them.
  return Json{{"config", SaveConfig(r.config)},
              {"powered", r.powered},
              {"random_faults_ppm", r.random_ppm},
              {"discs", places},
              {"arm", PlaceWord(r.arm_pos)},
              {"printer_tray", kTrays[static_cast<int>(r.tray)]},
              {"recorder_opening", r.recorder_target_open},
              {"recorder_move_end", r.recorder_move_end},
              {"cover_held_open", r.manual_cover},
              {"cover_open", r.cover_state},
              {"error_flags", r.flags},
              {"last_command", r.last_cmd},
              {"option_byte", r.options},
              {"cartridge", r.cartridge_id},
              {"motion", SaveMotion(r)},
              {"paused", r.paused},
              {"pending", pending},
              {"deliveries", deliveries},
              {"printing", r.printing},
              {"print_end", r.print_end},
              {"time", r.t},
              {"counters",
               Json{{"picks", r.picks},
                    {"drops", r.drops},
                    {"commands", r.commands},
                    {"labels", r.labels},
                    {"resets", r.resets},
                    {"frames_refused", r.refused}}}};
}

Json SaveQueue(const Queue &q, size_t index) {
  Json data = Json::array();
  for (const auto &[name, value] : q.data)
    data.push_back(Json{{"name", Name(name)}, {"type", value.first}, {"bytes", Hex(value.second)}});
  Json devmode = nullptr;
  // The size test comes first so that the subtraction below cannot wrap around. Only the private
  // part is written, as LoadQueue makes the public part anew from the name.
  if (q.private_size != DISCROBOT_SIM_NO_DEVMODE && q.devmode.size() >= kPublicDevmodeSize)
    devmode = Hex(q.devmode.data() + kPublicDevmodeSize, q.devmode.size() - kPublicDevmodeSize);
  return Json{{"name", Name(q.name)},
              {"driver", Name(q.driver)},
              {"private_size", q.private_size},
              {"devmode_private", devmode},
              {"printer_data", data},
              {"robot", q.robot ? SaveRobot(*q.robot, index) : Json(nullptr)}};
}

Json SaveFault(const FaultRule &rule) {
  const discrobot_sim_fault &f = rule.f;
  const char *kind = FaultKindName(f.kind);
  // seen and fired go along so that a rule part of the way through its skip or count carries on
  // from there and does not start over.
  return Json{{"kind", kind ? kind : ""},
              {"queue", Name(rule.queue)},
              {"op", f.op},
              {"command", f.command},
              {"location", f.location},
              {"skip", f.skip},
              {"count", f.count},
              {"every", f.every},
              {"probability_ppm", f.probability_ppm},
              {"value", f.value},
              {"at_ms", f.at_ms},
              {"duration_ms", f.duration_ms},
              {"seen", rule.seen},
              {"fired", rule.fired}};
}

Json RegistryJson(const Sim &s) {
  Json keys = Json::array();
  // The map's own key is left out: it is the path in lower case, which RegistryFrom makes again.
  // The path and the value names keep their spelling.
  for (const auto &[id, key] : s.keys) {
    Json values = Json::array();
    for (const auto &[vid, v] : key.values)
      values.push_back(Json{{"name", Name(v.name)}, {"type", v.type}, {"bytes", Hex(v.bytes)}});
    keys.push_back(Json{{"path", Name(key.path)}, {"values", values}});
  }
  return keys;
}

// ---- Loading ------------------------------------------------------------------

struct Staged {
  // Load gathers a whole state in this struct before the simulator is touched. If a check fails
  // halfway, the half-filled struct is dropped and the running state is unharmed.
  Ms now = 0;
  uint32_t next_job = 1;
  std::string driver_directory;
  std::mt19937_64 rng;
  std::vector<std::unique_ptr<Queue>> queues;
  std::vector<FaultRule> faults;
  std::map<std::string, RegKey> keys;
};

discrobot_sim_robot_config LoadConfig(const Json &j, const std::string &where) {
  discrobot_sim_robot_config c{};
  c.model = U32(j, "model", where);
  c.firmware_form = U32(j, "firmware_form", where);
  c.left_discs = U32(j, "left_discs", where);
  c.right_discs = U32(j, "right_discs", where);
  c.spare_discs = U32(j, "spare_discs", where);
  c.option_byte = U32(j, "option_byte", where, 0xFF);
  c.private_size = U32(j, "private_size", where);
  c.print_ms = U32(j, "print_ms", where);
  const std::string closed = Text(j, "recorder_closed_letter", where);
  if (closed.size() != 1) throw Bad(In(where, "recorder_closed_letter") + " must be one letter");
  c.recorder_closed_letter = closed[0];
  const std::string type = Text(j, "robot_type", where);
  if (type.size() > 1) throw Bad(In(where, "robot_type") + " has at most one letter");
  c.robot_type = type.empty() ? '\0' : type[0];
  const std::string info = Text(j, "info_text", where);
  // 15 characters and the NUL fill 16 bytes, the most the copy below can write. Text has ruled out
  // a NUL inside, so none of the text is lost behind one.
  if (info.size() > 15) throw Bad(In(where, "info_text") + " has at most 15 characters");
  std::memcpy(c.info_text, info.c_str(), info.size() + 1);
  c.reset_last_command = U32(j, "reset_last_command", where);
  c.reset_arm = U32(j, "reset_arm", where);
  c.printer_reset_arm = U32(j, "printer_reset_arm", where);
  c.clear_error_recorded = U32(j, "clear_error_recorded", where);
  c.printer_tray_after_load = U32(j, "printer_tray_after_load", where);
  c.busy_frames = U32(j, "busy_frames", where);
  c.delivery_delay_ms = U32(j, "delivery_delay_ms", where);
  c.two_frame_recorded = U32(j, "two_frame_recorded", where);
  c.motion_refused_in_error = U32(j, "motion_refused_in_error", where);
  // Checked once everything is read, so that the settings pass the same test as those of a robot
  // added by a host, and before MakeRobot builds on them.
  if (!ValidConfig(c)) throw Bad(In(where, "config") + " has a setting out of range");
  return c;
}

std::optional<Motion> LoadMotion(const Json &j, const std::string &where) {
  if (j.is_null()) return std::nullopt;
  Motion m;
  m.opcode = Byte(j, "opcode", where);
  for (const Json &st : List(j, "steps", where)) {
    const std::string at = where + ": a step";
    Step step;
    // Named returns an index below the number of words, so the cast cannot give a kind that does
    // not exist.
    step.kind = static_cast<Step::Kind>(Named(st, "kind", at, kSteps));
    step.loc = NamedArmPlace(st, "at", at);
    step.ms = U32(st, "ms", at);
    m.steps.push_back(step);
  }
  m.next = Whole(j, "next", where);
  // next is the step under way, so it must name one: with three steps 0 to 2 pass and 3 does not.
  // A motion with no steps is refused here too, whatever its next.
  if (m.next >= m.steps.size()) throw Bad(In(where, "next") + " is past its last step");
  m.step_end = Whole(j, "step_end", where);
  m.paused_left = Whole(j, "paused_left", where);
  m.lose_command = Flag(j, "lose_command", where);
  const std::string planned = Text(j, "planned_fault", where);
  if (!planned.empty()) {
    const std::optional<uint32_t> kind = FaultKindByName(planned);
    if (!kind) throw Bad(In(where, "planned_fault") + ": unknown fault kind \"" + planned + "\"");
    m.planned = *kind;
  }
  m.busy_flags = Byte(j, "busy_flags", where);
  return m;
}

std::unique_ptr<Robot> LoadRobot(const Json &j, const std::string &where, Ms now) {
  auto r = MakeRobot(LoadConfig(At(j, "config", where), where));
  // The saved lists are to be the robot's only discs, so whatever it was made with is taken out
  // first; otherwise its starting discs would be there besides the saved ones.
  for (const uint32_t place : kPlaces) r->places[place].clear();
  uint64_t total = 0;
  const Json &discs = At(j, "discs", where);
  for (size_t i = 1; i < std::size(kPlaceNames); ++i) {
    const std::string at = where + ": \"discs\"";
    const char *name = kPlaceNames[i].name;
    for (const Json &id : List(discs, name, at)) {
      // The kind is tested before the value is read, and the upper limit makes sure that the
      // number fits the 32 bits it is stored in.
      if (!id.is_number_unsigned() || id.get<uint64_t>() == 0 || id.get<uint64_t>() > kMaxDiscs)
        throw Bad(In(at, name) + " holds something that is no disc number");
      r->places[kPlaceNames[i].location].push_back(id.get<uint32_t>());
      // Counted across the places and tested at each disc, so an overlong list stops the load at
      // disc 100001 and is not gathered to its end.
      if (++total > kMaxDiscs) throw Bad(at + " holds more than " + std::to_string(kMaxDiscs) + " discs");
    }
  }
  r->total_discs = static_cast<uint32_t>(total);
  // Comes after total_discs is set, since the numbers must run from 1 to that total without gap or
  // repeat. Three discs numbered 1, 2, 3 pass; 1, 2, 4 and 1, 2, 2 do not.
  if (!CheckDiscs(*r))
    throw Bad(where + ": the discs are not each of 1 to " + std::to_string(total) +
              " once, with at most one in the arm, one in the printer and one in the recorder");
  r->powered = Flag(j, "powered", where);
  // Parts per million, so 1000000 is certainty and the highest value that makes sense.
  r->random_ppm = U32(j, "random_faults_ppm", where, 1000000);
  r->arm_pos = NamedArmPlace(j, "arm", where);
  r->tray = static_cast<Robot::Tray>(Named(j, "printer_tray", where, kTrays));
  r->recorder_target_open = Flag(j, "recorder_opening", where);
  r->recorder_move_end = Whole(j, "recorder_move_end", where);
  r->manual_cover = Flag(j, "cover_held_open", where);
  r->cover_state = Flag(j, "cover_open", where);
  r->flags = Byte(j, "error_flags", where);
  r->last_cmd = Byte(j, "last_command", where);
  r->options = Byte(j, "option_byte", where);
  r->cartridge_id = Byte(j, "cartridge", where);
  r->motion = LoadMotion(At(j, "motion", where), where + ": \"motion\"");
  r->paused = Flag(j, "paused", where);
  r->t = Whole(j, "time", where);
  // Advance only moves a robot forward to the simulator's time. One that starts ahead of it would
  // have lived through time that has not come yet.
  if (r->t > now) throw Bad(In(where, "time") + " is later than the simulator's time");
  if (r->paused && !r->motion) throw Bad(where + ": paused with no motion under way");
  // A running step ends at or after the robot's time, as an earlier end would already have been
  // dealt with. A paused one is let off because paused_left, not step_end, says what remains of
  // it.
  if (r->motion && !r->paused && r->motion->step_end < r->t)
    throw Bad(where + ": its motion's step ended before the robot's time");
  for (const Json &p : List(j, "pending", where)) {
    const std::string at = where + ": a pending command";
    Pending pending;
    pending.label_print = Flag(p, "label_print", at);
    if (!pending.label_print) {
      const std::vector<uint8_t> frame = Bytes(p, "frame", at);
      if (frame.size() != wire::kFrameSize) throw Bad(In(at, "frame") + " is not 8 bytes");
      // The test for exactly 8 bytes above is what makes this copy fit the fixed array.
      std::copy(frame.begin(), frame.end(), pending.frame.begin());
      if (wire::FrameFault(pending.frame.data())) throw Bad(In(at, "frame") + " is no frame of the command table");
      // The robot notes whether it carries the command out in its record
      // of what it received, which starts afresh with the pending ones.
      r->received.push_back({pending.frame, Whole(p, "at", at), false});
      // The first pending frame gets entry 0 of the new record, the next entry 1. Label prints add
      // no entry, so this index and the position in pending can differ.
      pending.received = r->received.size() - 1;
    }
    r->pending.push_back(pending);
  }
  for (const Json &d : List(j, "deliveries", where)) {
    const std::string at = where + ": a delivery";
    Delivery delivery;
    delivery.due = Whole(d, "due", at);
    // Robot::deliveries promises this order, so its front is the next to fall due. Equal times
    // pass.
    if (!r->deliveries.empty() && delivery.due < r->deliveries.back().due)
      throw Bad(where + ": the deliveries are not in the order they are due");
    delivery.job = U32(d, "job", at);
    delivery.datatype = Text(d, "datatype", at);
    delivery.data = Bytes(d, "data", at);
    r->deliveries.push_back(std::move(delivery));
  }
  r->printing = Flag(j, "printing", where);
  r->print_end = Whole(j, "print_end", where);
  // The same rule as for a motion's step: a print still going cannot have ended before the time
  // the robot has reached.
  if (r->printing && r->print_end < r->t) throw Bad(where + ": its print ended before the robot's time");
  const Json &counters = At(j, "counters", where);
  const std::string at = where + ": \"counters\"";
  r->picks = U32(counters, "picks", at);
  r->drops = U32(counters, "drops", at);
  r->commands = U32(counters, "commands", at);
  r->labels = U32(counters, "labels", at);
  r->resets = U32(counters, "resets", at);
  r->refused = U32(counters, "frames_refused", at);
  return r;
}

std::unique_ptr<Queue> LoadQueue(const Json &j, Ms now) {
  // The name goes in through the constructor because it is const and the look-up key is made from
  // it there. LoadQueue needs it first for its error texts as well.
  auto q = std::make_unique<Queue>(Text(j, "name", "a queue"));
  if (q->name.empty()) throw Bad("a queue has an empty name");
  const std::string where = "queue \"" + q->name + "\"";
  q->driver = Text(j, "driver", where);
  q->private_size = U32(j, "private_size", where);
  if (q->private_size != DISCROBOT_SIM_NO_DEVMODE && q->private_size > kMaxPrivateSize)
    throw Bad(In(where, "private_size") + " is out of range");
  // The device mode's public part follows from the queue; its private part,
  // the printer's settings, is the driver's own.
  q->devmode = DefaultDevmode(q->name, q->private_size);
  const Json &devmode = At(j, "devmode_private", where);
  if (q->private_size == DISCROBOT_SIM_NO_DEVMODE) {
    if (!devmode.is_null()) throw Bad(In(where, "devmode_private") + " must be null: the queue has no device mode");
  } else {
    const std::vector<uint8_t> priv = Bytes(j, "devmode_private", where);
    // The length must match exactly, since the copy below writes all of it behind the public part
    // of a device mode made for private_size bytes.
    if (priv.size() != q->private_size)
      throw Bad(In(where, "devmode_private") + " is not " + std::to_string(q->private_size) + " bytes");
    std::copy(priv.begin(), priv.end(), q->devmode.begin() + kPublicDevmodeSize);
  }
  for (const Json &d : List(j, "printer_data", where)) {
    const std::string at = where + ": printer data";
    // Lowered again in case the text was edited: the simulator looks these values up by their
    // lower-case name, and two spellings of one name must count as a repeat.
    const std::string name = Lower(Text(d, "name", at));
    if (q->data.count(name)) throw Bad(where + ": printer data \"" + name + "\" twice");
    const uint32_t type = U32(d, "type", at);
    q->data[name] = {type, Bytes(d, "bytes", at)};
  }
  const Json &robot = At(j, "robot", where);
  if (!robot.is_null()) {
    q->robot = LoadRobot(robot, where, now);
    // The size is kept twice, in the queue and in the robot's settings. Both are read from the
    // text, so they are compared here.
    if (q->robot->config.private_size != q->private_size)
      throw Bad(where + ": the robot's private_size is not the queue's");
    q->robot->config.info_text[15] = '\0';
  }
  return q;
}

FaultRule LoadFault(const Json &j, std::vector<std::unique_ptr<Queue>> &queues) {
  const std::string where = "a fault rule";
  discrobot_sim_fault f{};
  const std::string kind = Text(j, "kind", where);
  const std::optional<uint32_t> known = FaultKindByName(kind);
  if (!known) throw Bad(where + ": unknown kind \"" + kind + "\"");
  f.kind = *known;
  f.op = U32(j, "op", where);
  f.command = U32(j, "command", where);
  f.location = U32(j, "location", where);
  f.skip = U32(j, "skip", where);
  f.count = U32(j, "count", where);
  f.every = U32(j, "every", where);
  f.probability_ppm = U32(j, "probability_ppm", where);
  f.value = U32(j, "value", where);
  f.at_ms = U32(j, "at_ms", where);
  f.duration_ms = U32(j, "duration_ms", where);
  const std::string queue = Text(j, "queue", where);
  FaultRule rule;
  std::string why;
  // The rule goes through CheckFault, which fills rule from f or says why not. It is given the
  // queues just loaded, not the simulator's present ones, and an empty name is passed as null for
  // every queue.
  if (CheckFault(queues, queue.empty() ? nullptr : queue.c_str(), f, rule, &why) != DISCROBOT_SIM_OK)
    throw Bad("a " + kind + " fault rule is refused: " + why);
  // Set after CheckFault, which writes the rule, so that the saved counts are the ones that
  // remain.
  rule.seen = U32(j, "seen", where);
  rule.fired = U32(j, "fired", where);
  return rule;
}

std::map<std::string, RegKey> RegistryFrom(const Json &list) {
  std::map<std::string, RegKey> keys;
  for (const Json &k : list) {
    RegKey key;
    key.path = Text(k, "path", "a registry key");
    const std::string where = "registry key \"" + key.path + "\"";
    // The path must already be in the form NormalKey gives. A path that would change there would
    // be stored under an id that a look-up through the normal form does not reach.
    if (key.path != NormalKey(key.path.c_str())) throw Bad(where + " is not a key's path");
    const std::string id = Lower(key.path);
    if (keys.count(id)) throw Bad(where + " is there twice");
    for (const Json &v : List(k, "values", where)) {
      RegValue value;
      value.name = Text(v, "name", where + ": a value");
      const std::string at = where + ": value \"" + value.name + "\"";
      value.type = U32(v, "type", at);
      value.bytes = Bytes(v, "bytes", at);
      if (value.bytes.size() > kMaxRegistryValue) throw Bad(at + " is larger than a value may be");
      // Two names that differ only in letter case are one value, so the second is refused and does
      // not silently replace the first.
      if (key.values.count(Lower(value.name))) throw Bad(at + " is there twice");
      key.values[Lower(value.name)] = std::move(value);
    }
    keys[id] = std::move(key);
  }
  return keys;
}

Staged Load(const Json &doc) {
  if (!doc.is_object()) throw Bad("the state must be a JSON object");
  // Tested before the version, so a JSON text from elsewhere is told apart from a state of another
  // version.
  if (!doc.contains("format") || doc.at("format") != kFormat) throw Bad("the text is no saved simulator state");
  const uint64_t version = Whole(doc, "version", "");
  if (version != DISCROBOT_SIM_STATE_VERSION)
    throw Bad("the state is of version " + std::to_string(version) + "; this simulator reads version " +
              std::to_string(DISCROBOT_SIM_STATE_VERSION));
  Staged st;
  st.now = Whole(doc, "time", "");
  st.next_job = U32(doc, "next_job", "");
  // StartDocPrinter answers a failure with 0, so no job may get that number.
  if (st.next_job == 0) throw Bad("\"next_job\" counts from 1");
  st.driver_directory = Text(doc, "driver_directory", "");
  std::istringstream random(Text(doc, "random", ""));
  random >> st.rng;
  // The generator must read without failure and then nothing but white space may follow. A list of
  // numbers that is cut short fails the first test, one with extra text the second.
  if (random.fail() || !(random >> std::ws).eof()) throw Bad("\"random\" is no state of the random numbers");
  for (const Json &q : List(doc, "queues", "")) {
    st.queues.push_back(LoadQueue(q, st.now));
    const Queue &added = *st.queues.back();
    // Compares the queue just added with those before it by their lower-case keys, so "Office" and
    // "OFFICE" clash. The bound i + 1 leaves out the new queue itself.
    for (size_t i = 0; i + 1 < st.queues.size(); ++i)
      if (st.queues[i]->key == added.key) throw Bad("queue \"" + added.name + "\" is there twice");
  }
  // Has to follow the queues, because LoadFault checks each rule against them.
  for (const Json &f : List(doc, "faults", "")) st.faults.push_back(LoadFault(f, st.queues));
  st.keys = RegistryFrom(List(doc, "registry", ""));
  return st;
}

}  // namespace state_text
}  // namespace

namespace {
namespace state_text {

// A list of disc numbers as the dump writes an array, its line indented by
// indent: an element a line, one space deeper.
void WriteDiscs(const std::vector<uint32_t> &discs, size_t indent, const TextWriter &write) {
  // The library's dump writes an empty array on one line as well, so the result reads as if it had
  // written the list.
  if (discs.empty()) {
    write("[]", 2);
    return;
  }
  std::string chunk = "[\n";
  // The dump indents by one space a level. A key standing at 5 spaces gets its discs at 6 and its
  // closing bracket at 5.
  const std::string lead(indent + 1, ' ');
  for (size_t i = 0; i < discs.size(); ++i) {
    chunk += lead + std::to_string(discs[i]) + (i + 1 < discs.size() ? ",\n" : "\n");
    // Handed on whenever a little over 4 KB has gathered, so even 100000 discs do not need their
    // whole text in memory.
    if (chunk.size() > 4096) {
      write(chunk.data(), chunk.size());
      chunk.clear();
    }
  }
  chunk += std::string(indent, ' ') + "]";
  write(chunk.data(), chunk.size());
}

}  // namespace state_text
}  // namespace

void WriteState(Sim &s, const TextWriter &write) {
  using namespace state_text;
  // The clock is read first, then each robot is brought up to that time. What was due by now has
  // thus happened before it is written, and no robot is saved behind the state's own time.
  Now(s);
  for (auto &q : s.queues)
    if (q->robot) Advance(s, *q, s.now);
  std::ostringstream random;
  // Taken after the robots have advanced, so that random numbers drawn on the way are not drawn
  // again by the simulator that loads the state.
  random << s.rng;
  Json queues = Json::array();
  // The index given here ends up in the disc markers and is used below to find the queue again, so
  // the list must not change in between.
  for (size_t i = 0; i < s.queues.size(); ++i) queues.push_back(SaveQueue(*s.queues[i], i));
  Json faults = Json::array();
  for (const FaultRule &rule : s.faults) faults.push_back(SaveFault(rule));
  const Json doc{{"format", kFormat},
                 {"version", DISCROBOT_SIM_STATE_VERSION},
                 {"time", s.now},
                 {"next_job", s.next_job},
                 {"driver_directory", Name(s.driver_directory)},
                 {"random", random.str()},
                 {"queues", queues},
                 {"faults", faults},
                 {"registry", RegistryJson(s)}};
  // One space of indentation, which the search below depends on: it recognises a marker by the
  // line it stands on.
  const std::string text = doc.dump(1) + "\n";
  // Each marker, a string of the dump, stands where its list goes: as the
  // value of its place's key in a robot's "discs". A name that reads like a
  // marker elsewhere (a queue's, say) is left as it is.
  const std::string marker = "\"\\u0001discs ";
  size_t from = 0;
  for (size_t at = 0; (at = text.find(marker, at)) != std::string::npos; ++at) {
    size_t queue = 0, place = 0;
    if (std::sscanf(text.c_str() + at + marker.size(), "%zu %zu", &queue, &place) != 2) continue;
    // The numbers were read from text that may come from a name, so they are tested before they
    // are used as indexes.
    if (queue >= s.queues.size() || !s.queues[queue]->robot || place == 0 || place >= std::size(kPlaceNames)) continue;
    // The marker is made again from the two numbers and compared in full, which rules out a name
    // that merely begins like one, such as the same words with a letter behind.
    const std::string value = Json(DiscsMarker(queue, place)).dump();
    if (text.compare(at, value.size(), value) != 0) continue;
    const size_t line = text.rfind('\n', at) + 1;
    const size_t indent = text.find_first_not_of(' ', line) - line;
    const std::string key = std::string(indent, ' ') + "\"" + kPlaceNames[place].name + "\": ";
    // The line has to consist of its indentation, the place's key and then the marker. A
    // marker-like text under another key or inside a longer string fails one of the two tests.
    if (line + key.size() != at || text.compare(line, key.size(), key) != 0) continue;
    // Everything since the last list goes out unchanged, then the list in the marker's place; from
    // moves past the marker so that it is not written.
    write(text.data() + from, at - from);
    WriteDiscs(s.queues[queue]->robot->places[kPlaceNames[place].location], indent, write);
    from = at + value.size();
  }
  // The rest after the last list, or the whole text when there are no robots.
  write(text.data() + from, text.size() - from);
}

std::string SaveState(Sim &s) {
  std::string text;
  WriteState(s, [&text](const char *data, size_t length) { text.append(data, length); });
  return text;
}

int32_t LoadState(Sim &s, const std::string &text, std::string &error) {
  using namespace state_text;
  // A handle's job would be lost from under it.
  if (!s.handles.empty()) {
    // Handle::job is an index into its queue's jobs, and those lists are about to be replaced by
    // ones that start empty.
    error = "a printer handle is open";
    return DISCROBOT_SIM_BUSY;
  }
  // Done on the bare text, before the parser or a copy of its values can go deep into the stack.
  if (NestsDeeperThan(text, kMaxJsonDepth)) {
    error = "the state nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return DISCROBOT_SIM_BAD_STATE;
  }
  // With exceptions turned off the parser returns a discarded value for bad JSON, which the next
  // test looks for.
  const Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    error = "the state is not valid JSON (cut short, or not a saved state)";
    return DISCROBOT_SIM_BAD_STATE;
  }
  Staged st;
  try {
    // Works on the document and st alone, so both error paths below leave the simulator as it was.
    st = Load(doc);
  } catch (const state_text::Bad &bad) {
    error = bad.what();
    return DISCROBOT_SIM_BAD_STATE;
  } catch (const Json::exception &e) {
    // A last net for an error the JSON library itself raises, so that it too becomes a message and
    // does not leave through the caller.
    error = e.what();
    return DISCROBOT_SIM_BAD_STATE;
  }
  // Nothing can fail from here on.
  Now(s);
  // Now has just taken in the clock up to this moment, so the loaded time goes on from here: a
  // state saved at 5000 and loaded now stands at 5200 after 200 ms, however long it lay stored.
  s.now = st.now;
  s.next_job = st.next_job;
  s.driver_directory = std::move(st.driver_directory);
  s.rng = st.rng;
  s.queues = std::move(st.queues);
  s.faults = std::move(st.faults);
  s.keys = std::move(st.keys);
  Trace(s, "state loaded: %llu queues, %llu fault rules", static_cast<unsigned long long>(s.queues.size()),
        static_cast<unsigned long long>(s.faults.size()));
  SaveRegistry(s);
  return DISCROBOT_SIM_OK;
}

}  // namespace discrobot::sim
