// Scenarios in JSON: printers, robots and their fault rules. A scenario is
// checked whole before anything of it is applied, so a bad one changes
// nothing.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "sim/faults.h"
#include "sim/sim_internal.h"
#include "sim/wire.h"

namespace discrobot::sim {

namespace {

using nlohmann::json;

// A scenario the simulator refuses: why, and where in the scenario
// ("robots[1].faults[0]"; empty: the top level or the whole).
struct Bad : std::runtime_error {
  // The place defaults to empty because the code that throws knows only the reason; Within fills
  // the place in as the exception passes outward.
  explicit Bad(const std::string &why, std::string at = {}) : std::runtime_error(why), where(std::move(at)) {}
  std::string where;
  std::string Text() const { return where.empty() ? what() : where + ": " + what(); }
};

// Runs read; what it refuses is told with where it is, inner places after
// outer ones.
template <typename Read>
auto Within(const std::string &where, Read &&read) {
  // The path is built from the inside out. A refusal in Fault starts with no place, becomes
  // "faults[0]" in the list read by ReadRobot, then "robots[1].faults[0]" in the outer list. Only
  // Bad is rewritten; other exceptions pass through as they are.
  try {
    return read();
  } catch (const Bad &bad) {
    throw Bad(bad.what(), bad.where.empty() ? where : where + "." + bad.where);
  }
}

// Levenshtein distance, counting single-character inserts, deletes and replacements, kept in one
// row instead of a full table. Two swapped letters cost 2: "cuont" to "count" replaces both the u
// and the o.
size_t EditDistance(const std::string &a, const std::string &b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous row's value at j - 1, which the single row has already overwritten by the
    // time column j needs it. That is why above is saved before row[j] changes.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// A key the object may not hold is refused, not passed over: a misspelt
// key would otherwise leave its setting at the default unseen.
void OnlyKeys(const json &obj, std::initializer_list<const char *> known, const char *what = "key") {
  for (const auto &item : obj.items()) {
    const std::string &key = item.key();
    bool ok = false;
    const char *closest = nullptr;
    size_t best = 3;  // suggested only when this close
    for (const char *k : known) {
      if (key == k) ok = true;
      // Only the document's key is lowered, and only for the suggestion; the match above is exact.
      // So "Queue" is refused, but at distance 0 it is answered with 'queue'.
      const size_t d = EditDistance(Lower(key), k);
      // Strictly less, so between equally close keys the one listed first is suggested, and the
      // starting value of 3 lets through distances up to 2.
      if (d < best) best = d, closest = k;
    }
    if (ok) continue;
    std::string why = std::string("unknown ") + what + " '" + key + "'";
    if (closest) why += " (did you mean '" + std::string(closest) + "'?)";
    throw Bad(why);
  }
}

// A whole number of 0 or more, in decimal digits alone. A fraction, an
// exponent, a sign (-0 too) or a number beyond 64 bits is refused here:
// converting one would be undefined, or read a count two ways.
uint64_t U64(const json &obj, const char *key, uint64_t fallback) {
  if (!obj.contains(key)) return fallback;
  const json &v = obj.at(key);
  if (!v.is_number_unsigned()) throw Bad(std::string("\"") + key + "\" must be a whole number of 0 or more");
  return v.get<uint64_t>();
}

// Takes its type check from U64, so a negative number or a fraction is refused there, before the
// range test. The test keeps the cast below from silently dropping high bits: 4294967296 would
// otherwise become 0.
uint32_t U32(const json &obj, const char *key, uint32_t fallback) {
  const uint64_t n = U64(obj, key, fallback);
  if (n > 0xFFFFFFFFu) throw Bad(std::string("\"") + key + "\" is too large");
  return static_cast<uint32_t>(n);
}

std::string Str(const json &obj, const char *key, const std::string &fallback) {
  // Only a missing key gives the fallback. A key that is present with null goes on to the type
  // check and is refused.
  if (!obj.contains(key)) return fallback;
  if (!obj.at(key).is_string()) throw Bad(std::string("\"") + key + "\" must be text");
  return obj.at(key).get<std::string>();
}

template <typename T, size_t N>
uint32_t Lookup(const std::pair<const char *, T> (&table)[N], const std::string &name, const char *what) {
  // Just the document's name is lowered, so the texts in a table must be lower-case themselves or
  // they can never match.
  for (const auto &[text, value] : table)
    if (Lower(name) == text) return static_cast<uint32_t>(value);
  throw Bad(std::string("unknown ") + what + " \"" + name + "\"");
}

const std::pair<const char *, uint32_t> kOps[] = {
    {"open_printer", DISCROBOT_SIM_OP_OPEN_PRINTER},
    {"close_printer", DISCROBOT_SIM_OP_CLOSE_PRINTER},
    {"get_printer", DISCROBOT_SIM_OP_GET_PRINTER},
    {"set_printer", DISCROBOT_SIM_OP_SET_PRINTER},
    {"set_printer_data", DISCROBOT_SIM_OP_SET_PRINTER_DATA},
    {"get_printer_data", DISCROBOT_SIM_OP_GET_PRINTER_DATA},
    {"enum_printers", DISCROBOT_SIM_OP_ENUM_PRINTERS},
    {"start_doc", DISCROBOT_SIM_OP_START_DOC},
    {"start_page", DISCROBOT_SIM_OP_START_PAGE},
    {"end_page", DISCROBOT_SIM_OP_END_PAGE},
    {"end_doc", DISCROBOT_SIM_OP_END_DOC},
    {"write_printer", DISCROBOT_SIM_OP_WRITE_PRINTER},
    {"driver_directory", DISCROBOT_SIM_OP_DRIVER_DIRECTORY},
};

const std::pair<const char *, uint32_t> kLocations[] = {
    {"recorder", DISCROBOT_SIM_LOC_RECORDER}, {"printer", DISCROBOT_SIM_LOC_PRINTER},
    {"left", DISCROBOT_SIM_LOC_LEFT_BIN},     {"right", DISCROBOT_SIM_LOC_RIGHT_BIN},
    {"reject", DISCROBOT_SIM_LOC_REJECT},
};

const std::pair<const char *, uint32_t> kModelNames[] = {
    {"quillon", DISCROBOT_SIM_MODEL_QUILLON},
    {"quillon plus", DISCROBOT_SIM_MODEL_QUILLON_PLUS},
    {"quillon pro", DISCROBOT_SIM_MODEL_QUILLON_PRO},
    {"tessival", DISCROBOT_SIM_MODEL_TESSIVAL},
};

// Takes either form: the number 27 is used as the opcode itself, while text is looked up as a
// name. Negative numbers and fractions are neither, so they get the message about the type rather
// than the one about the range.
uint32_t Command(const json &v) {
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (n > 0xFF) throw Bad("\"command\" must be an opcode of 0 to 255");
    return static_cast<uint32_t>(n);
  }
  if (!v.is_string()) throw Bad("\"command\" must be a command name or an opcode");
  const std::string name = v.get<std::string>();
  // Tested before the opcode names, since this choice has its own constant and does not come from
  // wire::OpByName.
  if (Lower(name) == "print") return DISCROBOT_SIM_ON_PRINT;
  if (const std::optional<uint8_t> op = wire::OpByName(name)) return *op;
  throw Bad("unknown command \"" + name + "\"");
}

discrobot_sim_fault Fault(const json &j) {
  if (!j.is_object()) throw Bad("a fault must be an object");
  OnlyKeys(j, {"kind", "op", "command", "from", "skip", "nth", "count", "every", "probability", "value", "error",
               "size", "bytes", "cartridge", "flags", "letter", "after_acting", "at_ms", "duration_ms"});
  // Starts all zero, so a key that is left out leaves its field at 0 unless a line below gives
  // another fallback.
  discrobot_sim_fault f{};
  const std::string kind = Str(j, "kind", "");
  const std::optional<uint32_t> known = FaultKindByName(Lower(kind));
  if (!known) throw Bad("unknown fault kind \"" + kind + "\"");
  f.kind = *known;
  if (j.contains("op")) f.op = Lookup(kOps, Str(j, "op", ""), "operation");
  if (j.contains("command")) f.command = Command(j.at("command"));
  if (j.contains("from")) f.location = Lookup(kLocations, Str(j, "from", ""), "location");
  f.skip = U32(j, "skip", 0);
  // A shorthand for skip and count: nth 3 becomes skip 2 and count 1. It replaces a "skip" given
  // beside it. Zero must be refused before the subtraction, which would wrap around to the largest
  // 32-bit number.
  if (j.contains("nth")) {
    const uint32_t nth = U32(j, "nth", 1);
    if (nth == 0) throw Bad("\"nth\" counts from 1");
    f.skip = nth - 1;
    f.count = 1;
  }
  // Must follow the nth block, whose count of 1 is the fallback here. So nth 3 with count 2 gives
  // skip 2 and count 2, and without either key count stays 0.
  f.count = U32(j, "count", f.count);
  f.every = U32(j, "every", 0);
  if (j.contains("probability")) {
    if (!j.at("probability").is_number()) throw Bad("\"probability\" must be a number");
    const double p = j.at("probability").get<double>();
    // Zero is refused because a probability_ppm of 0 is what a fault without this key carries.
    if (!(p > 0.0 && p <= 1.0)) throw Bad("\"probability\" must be above 0 and at most 1");
    // Rounds to the nearest millionth: 0.25 becomes 250000. A probability too small for that, such
    // as 0.0000001, would round to 0 and look like a missing key, so it is raised to 1.
    f.probability_ppm = static_cast<uint32_t>(p * 1e6 + 0.5);
    if (f.probability_ppm == 0) f.probability_ppm = 1;
  }
  // These keys are different names for the one value field. Each read falls back to the result so
  // far, so the last one present in this order wins: value 5 with size 9 gives 9. The "letter" and
  // "after_acting" keys come later still and override them all.
  f.value = U32(j, "value", 0);
  f.value = U32(j, "error", f.value);
  f.value = U32(j, "size", f.value);
  f.value = U32(j, "bytes", f.value);
  f.value = U32(j, "cartridge", f.value);
  f.value = U32(j, "flags", f.value);
  if (j.contains("letter")) {
    const std::string letter = Str(j, "letter", "");
    // The size is in bytes, so a letter outside ASCII, which takes several bytes in UTF-8, is
    // refused too. The value stored is the character code: "X" gives 88.
    if (letter.size() != 1) throw Bad("\"letter\" must be one character");
    f.value = static_cast<uint8_t>(letter[0]);
  }
  if (j.contains("after_acting")) {
    if (!j.at("after_acting").is_boolean()) throw Bad("\"after_acting\" must be true or false");
    f.value = j.at("after_acting").get<bool>() ? 1 : 0;
  }
  f.at_ms = U32(j, "at_ms", 0);
  f.duration_ms = U32(j, "duration_ms", 0);
  return f;
}

// A robot that has been read but not yet added. Power, random rate and faults are kept beside the
// config because AddRobot takes only the config; LoadScenario applies them once the queue exists.
struct StagedRobot {
  std::string queue, driver;
  discrobot_sim_robot_config config{};
  bool powered = true;
  uint32_t random_ppm = 0;
  std::vector<discrobot_sim_fault> faults;
};

// A choice given by name: one of its values, named exactly (default first).
template <size_t N>
uint32_t Choice(const json &obj, const char *key, const std::pair<const char *, uint32_t> (&values)[N],
                uint32_t fallback) {
  // A missing key returns the caller's fallback, not the first entry of the table. Unlike Lookup,
  // the match is exact in case.
  if (!obj.contains(key)) return fallback;
  const json &v = obj.at(key);
  // The table's first text decides how the whole table is matched. If it is "true", only the JSON
  // booleans true and false fit, and the quoted text "true" is refused.
  const bool flag = std::string(values[0].first) == "true";  // true or false, not text
  std::string list;
  for (const auto &[text, value] : values) {
    if (flag ? v.is_boolean() && v.dump() == text : v.is_string() && v.get<std::string>() == text) return value;
    // Gathers the entries passed over, so by the time none has matched the list is complete for
    // the message, with text choices quoted and booleans bare.
    list += (list.empty() ? "" : ", ") + (flag ? std::string(text) : "\"" + std::string(text) + "\"");
  }
  throw Bad(std::string("\"") + key + "\" must be one of " + list + ", not " + v.dump());
}

const std::pair<const char *, uint32_t> kResetLast[] = {{"reset", DISCROBOT_SIM_RESET_LAST_RESET},
                                                       {"kept", DISCROBOT_SIM_RESET_LAST_KEPT},
                                                       {"zero", DISCROBOT_SIM_RESET_LAST_ZERO}};
const std::pair<const char *, uint32_t> kResetArm[] = {{"stay", DISCROBOT_SIM_ARM_STAY},
                                                      {"home", DISCROBOT_SIM_ARM_HOME}};
// The same names and values as kResetArm in the other order. As Choice returns the fallback it is
// given, the order shows only in the message for a refused value.
const std::pair<const char *, uint32_t> kPrinterResetArm[] = {{"home", DISCROBOT_SIM_ARM_HOME},
                                                             {"stay", DISCROBOT_SIM_ARM_STAY}};
// "true" must stay first, because Choice tells a boolean table by its first entry.
const std::pair<const char *, uint32_t> kYesNo[] = {{"true", 1}, {"false", 0}};
const std::pair<const char *, uint32_t> kClosedLetter[] = {{"X", 'X'}, {"I", 'I'}};
const std::pair<const char *, uint32_t> kTrayAfterLoad[] = {{"in", DISCROBOT_SIM_TRAY_IN},
                                                           {"out", DISCROBOT_SIM_TRAY_OUT}};
const std::pair<const char *, uint32_t> kBusyFrames[] = {{"queue", DISCROBOT_SIM_BUSY_QUEUE},
                                                        {"drop", DISCROBOT_SIM_BUSY_DROP}};

// The robot's open choices (docs/simulator.md, "Open choices").
void ReadChoices(const json &j, discrobot_sim_robot_config &c) {
  // Every line passes the field's present value as its fallback, so the config must already hold
  // its defaults when this is called; a missing key then leaves the field as it was.
  c.reset_last_command = Choice(j, "reset_last_command", kResetLast, c.reset_last_command);
  c.reset_arm = Choice(j, "reset_arm", kResetArm, c.reset_arm);
  c.printer_reset_arm = Choice(j, "printer_reset_arm", kPrinterResetArm, c.printer_reset_arm);
  c.clear_error_recorded = Choice(j, "clear_error_recorded", kYesNo, c.clear_error_recorded);
  // Going through uint8_t keeps a char with its high bit set from being sign-extended into a large
  // 32-bit number on the way into Choice.
  c.recorder_closed_letter =
      static_cast<char>(Choice(j, "recorder_closed_letter", kClosedLetter, uint8_t(c.recorder_closed_letter)));
  c.printer_tray_after_load = Choice(j, "printer_tray_after_load", kTrayAfterLoad, c.printer_tray_after_load);
  c.busy_frames = Choice(j, "busy_frames", kBusyFrames, c.busy_frames);
  c.delivery_delay_ms = U32(j, "delivery_delay_ms", c.delivery_delay_ms);
  c.two_frame_recorded = Choice(j, "two_frame_recorded", kYesNo, c.two_frame_recorded);
  c.motion_refused_in_error = Choice(j, "motion_refused_in_error", kYesNo, c.motion_refused_in_error);
}

// A list's entries, each read within its place ("faults[2]").
template <typename Read>
void EachOf(const json &list, const std::string &name, Read &&read) {
  size_t i = 0;
  for (const json &entry : list) {
    // Places count from 0, as in "faults[2]" for the third entry. The first refused entry ends the
    // loop, so one error is reported at a time.
    Within(name + "[" + std::to_string(i) + "]", [&] { read(entry); });
    ++i;
  }
}

StagedRobot ReadRobot(const json &j) {
  if (!j.is_object()) throw Bad("a robot must be an object");
  OnlyKeys(j, {"queue", "model", "driver", "firmware", "left", "right", "spare", "options", "private_block",
               "print_ms", "reset_last_command", "reset_arm", "printer_reset_arm", "clear_error_recorded",
               "recorder_closed_letter", "printer_tray_after_load", "busy_frames", "delivery_delay_ms",
               "two_frame_recorded", "motion_refused_in_error", "robot_type", "info_text", "powered",
               "random_faults", "faults"});
  StagedRobot r;
  r.queue = Str(j, "queue", "");
  if (r.queue.empty()) throw Bad("a robot needs a \"queue\"");
  const uint32_t model = Lookup(kModelNames, Str(j, "model", "Quillon Pro"), "model");
  // Must run before the other config fields are read: many lines below, and ReadChoices, use what
  // it fills in as their fallbacks.
  discrobot_sim_robot_config_default(model, &r.config);
  r.driver = Str(j, "driver", Model(model).driver);
  r.config.firmware_form = U32(j, "firmware", r.config.firmware_form);
  // Left, spare and options fall back to 0, while right falls back to the count set by the
  // defaults above.
  r.config.left_discs = U32(j, "left", 0);
  r.config.right_discs = U32(j, "right", r.config.right_discs);
  r.config.spare_discs = U32(j, "spare", 0);
  r.config.option_byte = U32(j, "options", 0);
  if (r.config.option_byte > 0xFF) throw Bad("\"options\" is one byte");
  // An explicit null asks for no private block at all, and has to be caught here because U32 would
  // refuse it as not a number. A missing key keeps the default size.
  if (j.contains("private_block") && j.at("private_block").is_null()) {
    r.config.private_size = DISCROBOT_SIM_NO_DEVMODE;
  } else {
    r.config.private_size = U32(j, "private_block", r.config.private_size);
  }
  r.config.print_ms = U32(j, "print_ms", r.config.print_ms);
  ReadChoices(j, r.config);
  const std::string type = Str(j, "robot_type", "");
  if (type.size() > 1) throw Bad("\"robot_type\" must be one letter");
  r.config.robot_type = type.empty() ? 0 : type[0];
  const std::string info = Str(j, "info_text", "");
  // The limit bounds the copy below, which takes the terminating zero along: 15 characters write
  // 16 bytes. The count is in bytes, so characters outside ASCII use up more than one.
  if (info.size() > 15) throw Bad("\"info_text\" has at most 15 characters");
  std::memcpy(r.config.info_text, info.c_str(), info.size() + 1);
  if (j.contains("powered")) {
    if (!j.at("powered").is_boolean()) throw Bad("\"powered\" must be true or false");
    r.powered = j.at("powered").get<bool>();
  }
  if (j.contains("random_faults")) {
    if (!j.at("random_faults").is_number()) throw Bad("\"random_faults\" must be a number");
    const double rate = j.at("random_faults").get<double>();
    // Zero is allowed here, unlike in a fault's "probability", and means the same as leaving the
    // key out. A rate of 0.001 becomes 1000 parts per million.
    if (!(rate >= 0.0 && rate <= 1.0)) throw Bad("\"random_faults\" must be from 0 to 1");
    r.random_ppm = static_cast<uint32_t>(rate * 1e6 + 0.5);
  }
  if (j.contains("faults")) {
    if (!j.at("faults").is_array()) throw Bad("\"faults\" must be a list");
    EachOf(j.at("faults"), "faults", [&](const json &f) { r.faults.push_back(Fault(f)); });
  }
  return r;
}

}  // namespace

// Works in two stages: the document is first read into local lists, then applied to s, with queues
// and faults cut back if an addition is refused. The error text is written only when the result is
// not DISCROBOT_SIM_OK.
int32_t LoadScenario(Sim &s, const std::string &text, std::string &error) {
  if (NestsDeeperThan(text, kMaxJsonDepth)) {
    error = "the scenario nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return DISCROBOT_SIM_SCENARIO;
  }
  // The false argument makes the parser return a discarded value on bad syntax instead of
  // throwing, which matters because this line stands outside the try block.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    error = "the scenario is not valid JSON";
    return DISCROBOT_SIM_SCENARIO;
  }
  try {
    if (!doc.is_object()) throw Bad("the scenario must be a JSON object");
    OnlyKeys(doc, {"printers", "robots", "faults", "seed", "driver_directory"}, "top-level key");
    std::vector<std::pair<std::string, std::string>> printers;
    std::vector<StagedRobot> robots;
    std::vector<discrobot_sim_fault> shared_faults;
    std::vector<std::string> names;
    // Printers and robots share one set of names, so a robot may not reuse a printer's queue.
    // Within the scenario names are compared without regard to case: "Front" and "front" clash.
    // The clash is reported at the later entry.
    auto claim = [&](const std::string &name) {
      if (FindQueue(s, name.c_str())) throw Bad("queue \"" + name + "\" exists already");
      for (const std::string &n : names)
        if (Lower(n) == Lower(name)) throw Bad("queue \"" + name + "\" is named twice");
      names.push_back(name);
    };
    if (doc.contains("printers")) {
      if (!doc.at("printers").is_array()) throw Bad("\"printers\" must be a list");
      EachOf(doc.at("printers"), "printers", [&](const json &p) {
        if (!p.is_object()) throw Bad("a printer must be an object");
        OnlyKeys(p, {"queue", "driver"});
        const std::string queue = Str(p, "queue", "");
        if (queue.empty()) throw Bad("a printer needs a \"queue\"");
        claim(queue);
        printers.emplace_back(queue, Str(p, "driver", "Generic Office Printer"));
      });
    }
    if (doc.contains("robots")) {
      if (!doc.at("robots").is_array()) throw Bad("\"robots\" must be a list");
      EachOf(doc.at("robots"), "robots", [&](const json &r) {
        // The robot is stored before its name is claimed. If the claim throws, the whole local
        // list is dropped with it, so nothing of it reaches s.
        robots.push_back(ReadRobot(r));
        claim(robots.back().queue);
      });
    }
    if (doc.contains("faults")) {
      if (!doc.at("faults").is_array()) throw Bad("\"faults\" must be a list");
      EachOf(doc.at("faults"), "faults", [&](const json &f) { shared_faults.push_back(Fault(f)); });
    }
    // Read now, though used last, so that a malformed seed is refused before s is touched.
    const uint64_t seed = U64(doc, "seed", 0);
    const std::string directory = Str(doc, "driver_directory", s.driver_directory);

    // Everything is read; apply it, undoing the queues if a rule is refused.
    const size_t queues_before = s.queues.size();
    const size_t faults_before = s.faults.size();
    // Cuts both lists back to their earlier lengths, which relies on additions going at the end.
    // It always throws, so no caller carries on after it. No list place is added at this stage, so
    // the messages name the queue instead.
    auto undo = [&](const std::string &why) {
      s.queues.resize(queues_before);
      s.faults.resize(faults_before);
      throw Bad(why);
    };
    for (const auto &[queue, driver] : printers)
      if (AddPrinter(s, queue.c_str(), driver.c_str()) != DISCROBOT_SIM_OK)
        undo("printer \"" + queue + "\" cannot be added");
    for (const StagedRobot &r : robots) {
      if (AddRobot(s, r.queue.c_str(), r.driver.c_str(), r.config) != DISCROBOT_SIM_OK)
        undo("robot \"" + r.queue + "\" has settings out of range");
      // The queue was added under this name just above, so the lookup finds the new robot, and its
      // power and random rate can be set before its faults are added.
      Queue *q = FindQueue(s, r.queue.c_str());
      q->robot->powered = r.powered;
      q->robot->random_ppm = r.random_ppm;
      for (const discrobot_sim_fault &f : r.faults) {
        std::string why;
        if (AddFault(s, r.queue.c_str(), f, &why) != DISCROBOT_SIM_OK)
          undo("a fault of robot \"" + r.queue + "\" is refused: " + why);
      }
    }
    for (const discrobot_sim_fault &f : shared_faults) {
      std::string why;
      // Shared faults are passed with no queue name, and come after every robot's own faults.
      if (AddFault(s, nullptr, f, &why) != DISCROBOT_SIM_OK) undo("a shared fault is refused: " + why);
    }
    // Asks for the key again because a seed of 0 and a missing seed read the same. Without the key
    // the generator carries on from its present state. This and the directory are set after the
    // last step that can be refused, so undo need not restore them.
    if (doc.contains("seed")) s.rng.seed(seed);
    s.driver_directory = directory;
    return DISCROBOT_SIM_OK;
  } catch (const Bad &bad) {
    error = bad.Text();
  } catch (const json::exception &e) {
    // Errors from the JSON library are not of type Bad, so they pass through Within unchanged and
    // are reported without a place.
    error = e.what();
  }
  return DISCROBOT_SIM_SCENARIO;
}

}  // namespace discrobot::sim
