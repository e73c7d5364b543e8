// The simulated robot: a behavioural model whose status follows from its
// state. Mechanical work is a list of steps with end times; Advance carries
// out every step, print and tray movement whose time has come, in time order.
#include <algorithm>
#include <cstring>

#include "protocol/commands.h"
#include "sim/sim_internal.h"

namespace discrobot::sim {

namespace {

constexpr ModelInfo kModels[] = {
    {"Quillon", false, 0, 'A', "QUILLON    1.20", 77},
    {"Quillon Plus", true, 1, 'E', "QUILLON+   2.04", 90},
    {"Quillon Pro", true, 4, 'E', "QUILLON PRO 3.1", 90},
    {"Tessival", true, 4, 'E', "TESSIVAL   1.07", 90},
};

struct OpName {
  uint8_t op;
  const char *name;
};
constexpr OpName kOpNames[] = {
    {0x00, "NULL"},
    {OP_TWO_FRAME_SEQUENCE, "TWO_FRAME_SEQUENCE"},
    {OP_RESET_ROBOTICS, "RESET_ROBOTICS"},
    {OP_CLEAR_ERROR, "CLEAR_ERROR"},
    {OP_OPTIONS, "OPTIONS"},
    {OP_MOVE_LEFTBIN_TO_RECORDER, "MOVE_LEFTBIN_TO_RECORDER"},
    {OP_MOVE_LEFTBIN_TO_PRINTER, "MOVE_LEFTBIN_TO_PRINTER"},
    {OP_MOVE_LEFTBIN_TO_RIGHTBIN, "MOVE_LEFTBIN_TO_RIGHTBIN"},
    {OP_MOVE_RIGHTBIN_TO_RECORDER, "MOVE_RIGHTBIN_TO_RECORDER"},
    {OP_MOVE_RIGHTBIN_TO_PRINTER, "MOVE_RIGHTBIN_TO_PRINTER"},
    {OP_MOVE_RIGHTBIN_TO_LEFTBIN, "MOVE_RIGHTBIN_TO_LEFTBIN"},
    {OP_MOVE_RECORDER_TO_PRINTER, "MOVE_RECORDER_TO_PRINTER"},
    {OP_MOVE_RECORDER_TO_RIGHTBIN, "MOVE_RECORDER_TO_RIGHTBIN"},
    {OP_MOVE_RECORDER_TO_LEFTBIN, "MOVE_RECORDER_TO_LEFTBIN"},
    {OP_MOVE_PRINTER_TO_RIGHTBIN, "MOVE_PRINTER_TO_RIGHTBIN"},
    {OP_MOVE_PRINTER_TO_LEFTBIN, "MOVE_PRINTER_TO_LEFTBIN"},
    {OP_MOVE_PRINTER_TO_REJECT, "MOVE_PRINTER_TO_REJECT"},
    {OP_MOVE_TO_LEFT_IN, "MOVE_TO_LEFT_IN"},
    {OP_MOVE_TO_PRINTER, "MOVE_TO_PRINTER"},
    {OP_MOVE_TO_RECORDER, "MOVE_TO_RECORDER"},
    {OP_MOVE_TO_RIGHTBIN, "MOVE_TO_RIGHTBIN"},
    {OP_MOVE_TO_REJECT, "MOVE_TO_REJECT"},
    {OP_PICK_DROP_DISC, "PICK_DROP_DISC"},
    {OP_MOVE_PRINTER_TRAY_OUT, "MOVE_PRINTER_TRAY_OUT"},
    {OP_MOVE_PRINTER_TRAY_IN, "MOVE_PRINTER_TRAY_IN"},
    {OP_MOVE_PRINTER_TO_RECORDER, "MOVE_PRINTER_TO_RECORDER"},
    {OP_CHECK_DISCS_LEFT, "CHECK_DISCS_LEFT"},
    {OP_QUICK_PICK, "QUICK_PICK"},
};

// Source and destination of the two-location moves.
struct Route {
  uint8_t op;
  uint32_t from, to;
};
constexpr Route kRoutes[] = {
    {OP_MOVE_LEFTBIN_TO_RECORDER, DISCROBOT_SIM_LOC_LEFT_BIN, DISCROBOT_SIM_LOC_RECORDER},
    {OP_MOVE_LEFTBIN_TO_PRINTER, DISCROBOT_SIM_LOC_LEFT_BIN, DISCROBOT_SIM_LOC_PRINTER},
    {OP_MOVE_LEFTBIN_TO_RIGHTBIN, DISCROBOT_SIM_LOC_LEFT_BIN, DISCROBOT_SIM_LOC_RIGHT_BIN},
    {OP_MOVE_RIGHTBIN_TO_RECORDER, DISCROBOT_SIM_LOC_RIGHT_BIN, DISCROBOT_SIM_LOC_RECORDER},
    {OP_MOVE_RIGHTBIN_TO_PRINTER, DISCROBOT_SIM_LOC_RIGHT_BIN, DISCROBOT_SIM_LOC_PRINTER},
    {OP_MOVE_RIGHTBIN_TO_LEFTBIN, DISCROBOT_SIM_LOC_RIGHT_BIN, DISCROBOT_SIM_LOC_LEFT_BIN},
    {OP_MOVE_RECORDER_TO_PRINTER, DISCROBOT_SIM_LOC_RECORDER, DISCROBOT_SIM_LOC_PRINTER},
    {OP_MOVE_RECORDER_TO_RIGHTBIN, DISCROBOT_SIM_LOC_RECORDER, DISCROBOT_SIM_LOC_RIGHT_BIN},
    {OP_MOVE_RECORDER_TO_LEFTBIN, DISCROBOT_SIM_LOC_RECORDER, DISCROBOT_SIM_LOC_LEFT_BIN},
    {OP_MOVE_PRINTER_TO_RIGHTBIN, DISCROBOT_SIM_LOC_PRINTER, DISCROBOT_SIM_LOC_RIGHT_BIN},
    {OP_MOVE_PRINTER_TO_LEFTBIN, DISCROBOT_SIM_LOC_PRINTER, DISCROBOT_SIM_LOC_LEFT_BIN},
    {OP_MOVE_PRINTER_TO_REJECT, DISCROBOT_SIM_LOC_PRINTER, DISCROBOT_SIM_LOC_REJECT},
    {OP_MOVE_PRINTER_TO_RECORDER, DISCROBOT_SIM_LOC_PRINTER, DISCROBOT_SIM_LOC_RECORDER},
};

const Route *FindRoute(uint8_t op) {
  for (const Route &r : kRoutes)
    if (r.op == op) return &r;
  return nullptr;
}

uint32_t GotoTarget(uint8_t op) {
  switch (op) {
    case OP_MOVE_TO_LEFT_IN: return DISCROBOT_SIM_LOC_LEFT_BIN;
    case OP_MOVE_TO_PRINTER: return DISCROBOT_SIM_LOC_PRINTER;
    case OP_MOVE_TO_RECORDER: return DISCROBOT_SIM_LOC_RECORDER;
    case OP_MOVE_TO_RIGHTBIN: return DISCROBOT_SIM_LOC_RIGHT_BIN;
    case OP_MOVE_TO_REJECT: return DISCROBOT_SIM_LOC_REJECT;
    default: return DISCROBOT_SIM_LOC_NONE;
  }
}

bool IsBin(uint32_t loc) {
  return loc == DISCROBOT_SIM_LOC_LEFT_BIN || loc == DISCROBOT_SIM_LOC_RIGHT_BIN;
}

void PutU32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

bool RecorderOpen(const Robot &r, Ms t) {
  return r.recorder_target_open && t >= r.recorder_move_end;
}

bool Holding(const Robot &r) { return !r.places[DISCROBOT_SIM_LOC_ARM].empty(); }

void MoveTop(Robot &r, uint32_t from, uint32_t to) {
  auto &src = r.places[from];
  if (src.empty()) return;
  r.places[to].push_back(src.back());
  src.pop_back();
}

// Ends the motion under way with the given error flags.
void Abort(Sim &s, Queue &q, uint8_t flags, const char *why) {
  Robot &r = *q.robot;
  r.flags = static_cast<uint8_t>(r.flags | flags);
  Trace(s, "%s: %s: flags 0x%02X", q.name.c_str(), why, r.flags);
  r.motion.reset();
}

uint32_t TravelMs(const Robot &r, uint32_t to) { return r.arm_pos == to ? 0 : kArmTravelMs; }

const uint32_t kRandomRobotFaults[] = {
    DISCROBOT_SIM_FAULT_NOT_PICKED,     DISCROBOT_SIM_FAULT_MULTI_PICK,
    DISCROBOT_SIM_FAULT_DROP,           DISCROBOT_SIM_FAULT_CARRIAGE_STALL,
    DISCROBOT_SIM_FAULT_ARM_ERROR,      DISCROBOT_SIM_FAULT_CARRIER,
    DISCROBOT_SIM_FAULT_TRAY_MOVEMENT,  DISCROBOT_SIM_FAULT_CARTRIDGE_CODE,
    DISCROBOT_SIM_FAULT_CARTRIDGE_EMPTY, DISCROBOT_SIM_FAULT_PRINTER_RESET,
};

}  // namespace

const ModelInfo &Model(uint32_t model) { return kModels[model < 4 ? model : 2]; }

const char *OpcodeName(uint32_t opcode) {
  for (const OpName &n : kOpNames)
    if (n.op == opcode) return n.name;
  return "UNKNOWN";
}

const char *LocationName(uint32_t loc) {
  static const char *const names[] = {"none",   "recorder", "printer", "left bin", "right bin",
                                      "reject", "arm",      "floor",   "outside"};
  return loc < DISCROBOT_SIM_LOC_COUNT ? names[loc] : "?";
}

std::unique_ptr<Robot> MakeRobot(const discrobot_sim_robot_config &config, uint32_t &next_disc) {
  auto r = std::make_unique<Robot>();
  r->config = config;
  r->extended = Model(config.model).extended;
  r->options = static_cast<uint8_t>(config.option_byte);
  uint32_t id = 1;
  for (uint32_t i = 0; i < config.left_discs; ++i) r->places[DISCROBOT_SIM_LOC_LEFT_BIN].push_back(id++);
  for (uint32_t i = 0; i < config.right_discs; ++i) r->places[DISCROBOT_SIM_LOC_RIGHT_BIN].push_back(id++);
  for (uint32_t i = 0; i < config.spare_discs; ++i) r->places[DISCROBOT_SIM_LOC_OUTSIDE].push_back(id++);
  r->total_discs = id - 1;
  next_disc = id;
  return r;
}

bool CheckDiscs(const Robot &r) {
  std::vector<int> seen(r.total_discs + 1, 0);
  size_t n = 0;
  for (const auto &place : r.places)
    for (uint32_t id : place) {
      if (id == 0 || id > r.total_discs || seen[id]++) return false;
      ++n;
    }
  return n == r.total_discs && r.places[DISCROBOT_SIM_LOC_ARM].size() <= 1;
}

bool CoverOpen(const Sim &s, const Queue &q, Ms t) {
  return q.robot->manual_cover || TimedActive(s, q, DISCROBOT_SIM_FAULT_COVER_OPEN, t);
}

char PrinterTrayLetter(const Robot &r) {
  switch (r.tray) {
    case Robot::Tray::Out: return 'O';
    case Robot::Tray::In: return r.places[DISCROBOT_SIM_LOC_PRINTER].empty() ? 'I' : 'D';
    default: return 'X';
  }
}

char RecorderLetter(const Robot &r, Ms t) {
  return RecorderOpen(r, t) ? 'O' : r.config.recorder_closed_letter;
}

uint8_t StateLetter(const Sim &s, const Queue &q, Ms t) {
  const Robot &r = *q.robot;
  if (CoverOpen(s, q, t)) return 'C';
  return (r.motion || r.printing) ? 'B' : 'I';
}

void BuildRecord(const Robot &r, Ms t, uint8_t out[kRecordSize]) {
  std::memset(out, 0, kRecordSize);
  out[0] = 0x01;
  out[4] = r.cartridge_id;
  PutU32(out + 5, r.picks);
  PutU32(out + 9, r.drops);
  PutU32(out + 13, r.labels);
  PutU32(out + 17, r.commands);
  PutU32(out + 37, static_cast<uint32_t>(t / 1000));
  PutU32(out + 41, r.resets);
  out[45] = 36;  // ink levels
  out[46] = 38;
  out[51] = 0x31;
  const ModelInfo &m = Model(r.config.model);
  const char *text = r.config.info_text[0] ? r.config.info_text : m.info_text;
  size_t len = strnlen(text, 15);
  std::memset(out + 52, ' ', 15);
  std::memcpy(out + 52, text, len);
  out[67] = static_cast<uint8_t>(r.config.robot_type ? r.config.robot_type : m.type_letter);
  out[68] = r.last_cmd;
  out[69] = r.flags;
  // State letter, tray letters and checksum are set by the caller's view.
  out[71] = static_cast<uint8_t>(PrinterTrayLetter(r));
  out[72] = static_cast<uint8_t>(RecorderLetter(r, t));
  out[84] = r.options;
  out[89] = 0x04;
}

namespace {

void Checksum90(uint8_t *rec) {
  unsigned sum = 0;
  for (size_t i = 1; i <= 87; ++i) sum += rec[i];
  rec[88] = static_cast<uint8_t>(sum);
}

std::vector<uint8_t> ToOldForm(const uint8_t *rec) {
  std::vector<uint8_t> old(kOldRecordSize, 0);
  std::memcpy(old.data(), rec, 41);
  std::memcpy(old.data() + 41, rec + 47, 26);
  std::memcpy(old.data() + 67, rec + 74, 8);
  unsigned sum = 0;
  for (size_t i = 1; i <= 74; ++i) sum += old[i];
  old[75] = static_cast<uint8_t>(sum);
  old[76] = 0x04;
  return old;
}

void StartStep(Robot &r, Ms t) { r.motion->step_end = t + r.motion->steps[r.motion->next].ms; }

// A pick at loc (kind Pick or QuickPick): true when the disc is in the arm.
bool DoPick(Sim &s, Queue &q, uint32_t loc, bool quick) {
  Robot &r = *q.robot;
  const uint8_t op = r.motion->opcode;
  if (Holding(r)) {
    Abort(s, q, 0x40, "pick with a disc in the arm");
    return false;
  }
  if (loc == DISCROBOT_SIM_LOC_NONE) {
    Abort(s, q, quick ? 0x04 : 0x40, "pick at no position");
    return false;
  }
  const bool reachable = !(loc == DISCROBOT_SIM_LOC_PRINTER && r.tray != Robot::Tray::Out) &&
                         !(loc == DISCROBOT_SIM_LOC_RECORDER && !RecorderOpen(r, r.t));
  if (!reachable || r.places[loc].empty()) {
    // An empty bin is told apart from a pick that missed.
    const uint8_t f = (!quick && reachable && IsBin(loc)) ? 0x24 : 0x04;
    Abort(s, q, f, !reachable ? "nothing reachable to pick" : "nothing to pick");
    return false;
  }
  uint32_t kind = 0, value = 0;
  if (const FaultRule *rule = Fire(s, q, {DISCROBOT_SIM_FAULT_NOT_PICKED, DISCROBOT_SIM_FAULT_MULTI_PICK},
                                   0, op, loc)) {
    kind = rule->f.kind;
    value = rule->f.value;
  } else if (r.motion->planned == DISCROBOT_SIM_FAULT_NOT_PICKED ||
             r.motion->planned == DISCROBOT_SIM_FAULT_MULTI_PICK) {
    kind = r.motion->planned;
    r.motion->planned = 0;
  }
  if (kind == DISCROBOT_SIM_FAULT_MULTI_PICK) {
    Abort(s, q, 0x40, "two discs picked, both let go");
    return false;
  }
  if (kind == DISCROBOT_SIM_FAULT_NOT_PICKED) {
    Abort(s, q, static_cast<uint8_t>(value ? value : 0x04), "pick failed (fault)");
    return false;
  }
  MoveTop(r, loc, DISCROBOT_SIM_LOC_ARM);
  ++r.picks;
  return true;
}

void DoDrop(Sim &s, Queue &q, uint32_t loc) {
  Robot &r = *q.robot;
  if (!Holding(r)) return;
  const bool open = !(loc == DISCROBOT_SIM_LOC_PRINTER && r.tray != Robot::Tray::Out) &&
                    !(loc == DISCROBOT_SIM_LOC_RECORDER && !RecorderOpen(r, r.t)) &&
                    loc != DISCROBOT_SIM_LOC_NONE;
  if (!open) {
    MoveTop(r, DISCROBOT_SIM_LOC_ARM, DISCROBOT_SIM_LOC_FLOOR);
    Abort(s, q, 0x28, "disc dropped on a closed tray");
    return;
  }
  // The printer tray and the recorder take one disc: a second one slides
  // off the first.
  if ((loc == DISCROBOT_SIM_LOC_PRINTER || loc == DISCROBOT_SIM_LOC_RECORDER) && !r.places[loc].empty()) {
    MoveTop(r, DISCROBOT_SIM_LOC_ARM, DISCROBOT_SIM_LOC_FLOOR);
    Abort(s, q, 0x28, "disc dropped onto the disc already there");
    return;
  }
  MoveTop(r, DISCROBOT_SIM_LOC_ARM, loc);
  ++r.drops;
}

// Carries out the step that has just reached its end.
void FinishStep(Sim &s, Queue &q) {
  Robot &r = *q.robot;
  Motion &m = *r.motion;
  const Step st = m.steps[m.next];
  switch (st.kind) {
    case Step::Goto:
      if (Holding(r) && r.arm_pos != st.loc &&
          (Fire(s, q, {DISCROBOT_SIM_FAULT_DROP}, 0, m.opcode, r.arm_pos) ||
           m.planned == DISCROBOT_SIM_FAULT_DROP)) {
        MoveTop(r, DISCROBOT_SIM_LOC_ARM, DISCROBOT_SIM_LOC_FLOOR);
        r.arm_pos = st.loc;
        Abort(s, q, 0x28, "disc dropped on the way (fault)");
        return;
      }
      r.arm_pos = st.loc;
      break;
    case Step::Pick:
      if (!DoPick(s, q, st.loc, false)) return;
      break;
    case Step::QuickPick:
      if (!DoPick(s, q, r.arm_pos, true)) return;
      break;
    case Step::Drop:
      DoDrop(s, q, st.loc);
      if (!r.motion) return;
      break;
    case Step::PickOrDrop:
      if (Holding(r)) {
        DoDrop(s, q, r.arm_pos);
        if (!r.motion) return;
      } else if (!DoPick(s, q, r.arm_pos, false)) {
        return;
      }
      break;
    case Step::TrayOut: r.tray = Robot::Tray::Out; break;
    case Step::TrayIn: r.tray = Robot::Tray::In; break;
    case Step::Reset:
      r.arm_pos = DISCROBOT_SIM_LOC_NONE;
      ++r.resets;
      break;
    case Step::Wait: break;
  }
  if (++m.next < m.steps.size()) {
    StartStep(r, m.step_end);
    return;
  }
  if (m.lose_command) {
    r.last_cmd = 0;
    r.arm_pos = DISCROBOT_SIM_LOC_NONE;
    Trace(s, "%s: printer reset, last command lost", q.name.c_str());
  }
  Trace(s, "%s: %s done", q.name.c_str(), OpcodeName(m.opcode));
  r.motion.reset();
}

std::vector<Step> PlanSteps(const Robot &r, uint8_t op, uint8_t &start_flags) {
  std::vector<Step> steps;
  start_flags = 0;
  if (const Route *route = FindRoute(op)) {
    const bool carry = Holding(r) && r.arm_pos == route->from;
    if (Holding(r) && !carry) {
      start_flags = 0x40;  // a second disc cannot be picked
      return steps;
    }
    uint32_t at = r.arm_pos;
    if (!carry) {
      steps.push_back({Step::Goto, route->from, TravelMs(r, route->from)});
      if (route->from == DISCROBOT_SIM_LOC_PRINTER && r.tray != Robot::Tray::Out)
        steps.push_back({Step::TrayOut, 0, kPrinterTrayMs});
      steps.push_back({Step::Pick, route->from, kPickMs});
      at = route->from;
    }
    const bool out_already = (route->from == DISCROBOT_SIM_LOC_PRINTER) || r.tray == Robot::Tray::Out;
    if (route->to == DISCROBOT_SIM_LOC_PRINTER && !out_already)
      steps.push_back({Step::TrayOut, 0, kPrinterTrayMs});
    steps.push_back({Step::Goto, route->to, at == route->to ? 0 : kArmTravelMs});
    steps.push_back({Step::Drop, route->to, kDropMs});
    if (route->to == DISCROBOT_SIM_LOC_PRINTER) steps.push_back({Step::TrayIn, 0, kPrinterTrayMs});
    return steps;
  }
  if (uint32_t to = GotoTarget(op)) {
    steps.push_back({Step::Goto, to, TravelMs(r, to)});
    return steps;
  }
  switch (op) {
    case OP_PICK_DROP_DISC: steps.push_back({Step::PickOrDrop, 0, Holding(r) ? kDropMs : kPickMs}); break;
    case OP_QUICK_PICK: steps.push_back({Step::QuickPick, 0, kPickMs}); break;
    case OP_MOVE_PRINTER_TRAY_OUT: steps.push_back({Step::TrayOut, 0, kPrinterTrayMs}); break;
    case OP_MOVE_PRINTER_TRAY_IN: steps.push_back({Step::TrayIn, 0, kPrinterTrayMs}); break;
    case OP_CHECK_DISCS_LEFT:
      steps.push_back({Step::Goto, DISCROBOT_SIM_LOC_LEFT_BIN, kCheckDiscsMs / 2});
      steps.push_back({Step::Goto, DISCROBOT_SIM_LOC_NONE, kCheckDiscsMs / 2});
      break;
    case OP_TWO_FRAME_SEQUENCE: steps.push_back({Step::Wait, 0, kTwoFrameMs}); break;
    case OP_RESET_ROBOTICS: steps.push_back({Step::Reset, 0, kResetMs}); break;
    default: break;
  }
  return steps;
}

bool IsMotionOp(uint8_t op) {
  return FindRoute(op) || GotoTarget(op) || op == OP_PICK_DROP_DISC || op == OP_QUICK_PICK ||
         op == OP_MOVE_PRINTER_TRAY_OUT || op == OP_MOVE_PRINTER_TRAY_IN || op == OP_CHECK_DISCS_LEFT ||
         op == OP_TWO_FRAME_SEQUENCE;
}

void StartPrint(Sim &s, Queue &q) {
  Robot &r = *q.robot;
  r.printing = true;
  const uint32_t len = r.config.print_ms ? r.config.print_ms : kDefaultPrintMs;
  r.print_end = r.t + len + (r.tray == Robot::Tray::In ? 0 : kPrinterTrayMs);
  r.tray = Robot::Tray::In;
  Trace(s, "%s: label print starts (%s), %u ms", q.name.c_str(),
        r.places[DISCROBOT_SIM_LOC_PRINTER].empty() ? "no disc in the printer" : "disc in the printer",
        static_cast<unsigned>(len));
}

void FinishPrint(Sim &s, Queue &q) {
  Robot &r = *q.robot;
  r.printing = false;
  ++r.labels;
  r.tray = Robot::Tray::Out;
  Trace(s, "%s: label print done, tray out", q.name.c_str());
  if (const FaultRule *rule = Fire(s, q, {DISCROBOT_SIM_FAULT_CARTRIDGE_CODE, DISCROBOT_SIM_FAULT_CARTRIDGE_EMPTY},
                                   0, DISCROBOT_SIM_ON_PRINT, DISCROBOT_SIM_LOC_PRINTER)) {
    if (rule->f.kind == DISCROBOT_SIM_FAULT_CARTRIDGE_CODE) {
      r.flags |= 0x02;
    } else {
      r.flags |= 0x10;
      r.cartridge_id = static_cast<uint8_t>(rule->f.value ? rule->f.value : 1);
    }
    Trace(s, "%s: cartridge fault after the print: flags 0x%02X", q.name.c_str(), r.flags);
  }
}

// Takes the next received command (or print) and starts it at r.t.
void StartNext(Sim &s, Queue &q) {
  Robot &r = *q.robot;
  Pending p = r.pending.front();
  r.pending.pop_front();
  if (p.label_print) {
    StartPrint(s, q);
    return;
  }
  const uint8_t op = p.frame[2];
  const char *name = OpcodeName(op);
  if (op == OP_CLEAR_ERROR) {
    r.flags = 0;
    r.last_cmd = op;
    Trace(s, "%s: CLEAR_ERROR: error cleared", q.name.c_str());
    return;
  }
  if (op == OP_OPTIONS) {
    r.options = p.frame[3];
    r.last_cmd = op;
    Trace(s, "%s: options byte now 0x%02X", q.name.c_str(), r.options);
    return;
  }
  if (op == OP_RESET_ROBOTICS) {
    r.flags = 0;
    r.last_cmd = op;
    uint8_t unused_flags = 0;
    r.motion = Motion{};
    r.motion->opcode = op;
    r.motion->steps = PlanSteps(r, op, unused_flags);
    StartStep(r, r.t);
    Trace(s, "%s: RESET_ROBOTICS", q.name.c_str());
    return;
  }
  if (!IsMotionOp(op)) {
    r.last_cmd = op;
    Trace(s, "%s: unknown opcode 0x%02X recorded, nothing done", q.name.c_str(), op);
    return;
  }
  if (r.flags) {
    Trace(s, "%s: %s refused: error 0x%02X pending", q.name.c_str(), name, r.flags);
    return;
  }
  r.last_cmd = op;
  uint32_t source = DISCROBOT_SIM_LOC_NONE;
  if (const Route *route = FindRoute(op)) source = route->from;

  // Faults that strike before anything moves, scripted or random.
  uint32_t kind = 0, value = 0;
  if (const FaultRule *rule =
          Fire(s, q,
               {DISCROBOT_SIM_FAULT_CARRIAGE_STALL, DISCROBOT_SIM_FAULT_ARM_ERROR, DISCROBOT_SIM_FAULT_CARRIER,
                DISCROBOT_SIM_FAULT_TRAY_MOVEMENT, DISCROBOT_SIM_FAULT_CARTRIDGE_CODE,
                DISCROBOT_SIM_FAULT_CARTRIDGE_EMPTY, DISCROBOT_SIM_FAULT_PRINTER_RESET},
               0, op, source)) {
    kind = rule->f.kind;
    value = rule->f.value;
  } else if (r.random_ppm && Chance(s) * 1e6 < r.random_ppm) {
    kind = kRandomRobotFaults[s.rng() % std::size(kRandomRobotFaults)];
    value = static_cast<uint32_t>(s.rng() % 2);
  }

  uint8_t start_flags = 0;
  std::vector<Step> steps = PlanSteps(r, op, start_flags);
  bool lose = false;
  switch (kind) {
    case DISCROBOT_SIM_FAULT_CARRIAGE_STALL: start_flags |= 0x08; break;
    case DISCROBOT_SIM_FAULT_ARM_ERROR: start_flags |= 0x40; break;
    case DISCROBOT_SIM_FAULT_CARRIER: start_flags |= 0x80; break;
    case DISCROBOT_SIM_FAULT_TRAY_MOVEMENT:
      start_flags |= 0x01;
      r.tray = Robot::Tray::Unknown;
      break;
    case DISCROBOT_SIM_FAULT_CARTRIDGE_CODE: start_flags |= 0x02; break;
    case DISCROBOT_SIM_FAULT_CARTRIDGE_EMPTY:
      start_flags |= 0x10;
      r.cartridge_id = static_cast<uint8_t>(value ? value : 1);
      break;
    case DISCROBOT_SIM_FAULT_PRINTER_RESET:
      lose = true;
      if (value == 0) steps.clear();  // lost before anything moved
      steps.push_back({Step::Wait, 0, kResetMs});
      break;
    default: break;
  }
  Trace(s, "%s: %s starts (%zu steps)", q.name.c_str(), name, steps.size());
  if (start_flags) {
    r.flags |= start_flags;
    Trace(s, "%s: %s failed at once: flags 0x%02X", q.name.c_str(), name, r.flags);
    return;
  }
  if (steps.empty()) return;
  r.motion = Motion{};
  r.motion->opcode = op;
  r.motion->steps = std::move(steps);
  r.motion->lose_command = lose;
  // The random mode's disc faults strike at their moment in the command.
  if (kind == DISCROBOT_SIM_FAULT_NOT_PICKED || kind == DISCROBOT_SIM_FAULT_MULTI_PICK ||
      kind == DISCROBOT_SIM_FAULT_DROP)
    r.motion->planned = kind;
  StartStep(r, r.t);
}

void ApplyCover(Sim &s, Queue &q, bool open) {
  Robot &r = *q.robot;
  if (open == r.cover_state) return;
  r.cover_state = open;
  Trace(s, "%s: cover %s", q.name.c_str(), open ? "opened" : "closed");
  if (!r.motion) return;
  if (open) {
    r.motion->paused_left = r.motion->step_end > r.t ? r.motion->step_end - r.t : 0;
    r.paused = true;
  } else if (r.paused) {
    r.motion->step_end = r.t + r.motion->paused_left;
    r.paused = false;
  }
}

// The next boundary of a timed cover rule after t, or ~0.
Ms NextCoverBoundary(const Sim &s, const Queue &q, Ms t) {
  Ms best = ~Ms{0};
  for (const FaultRule &rule : s.faults) {
    if (rule.f.kind != DISCROBOT_SIM_FAULT_COVER_OPEN) continue;
    if (!rule.queue.empty() && rule.queue != q.name) continue;
    const Ms a = rule.f.at_ms, b = a + rule.f.duration_ms;
    if (a > t) best = std::min(best, a);
    if (b > t) best = std::min(best, b);
  }
  return best;
}

}  // namespace

void Advance(Sim &s, Queue &q, Ms until) {
  Robot &r = *q.robot;
  if (until < r.t) until = r.t;
  const Ms saved_trace_at = s.trace_at;
  for (;;) {
    s.trace_at = r.t;
    ApplyCover(s, q, CoverOpen(s, q, r.t));
    if (r.powered && !r.motion && !r.printing && !r.cover_state && !r.pending.empty()) {
      StartNext(s, q);
      continue;
    }
    Ms next = NextCoverBoundary(s, q, r.t);
    if (r.motion && !r.paused) next = std::min(next, r.motion->step_end);
    if (r.printing) next = std::min(next, r.print_end);
    if (next > until) break;
    r.t = next;
    if (r.motion && !r.paused && r.motion->step_end <= r.t) FinishStep(s, q);
    if (r.printing && r.print_end <= r.t) FinishPrint(s, q);
  }
  s.trace_at = saved_trace_at;
  r.t = until;
}

void DeliverJob(Sim &s, Queue &q, const Job &job) {
  Robot &r = *q.robot;
  Advance(s, q, s.now);
  if (!r.powered) {
    Trace(s, "%s: job %u ignored: robot switched off", q.name.c_str(), job.id);
    return;
  }
  if (Lower(job.datatype) != "raw") {
    r.pending.push_back(Pending{{}, true});
    Advance(s, q, s.now);
    return;
  }
  const auto &d = job.data;
  size_t i = 0;
  for (; i + 8 <= d.size(); i += 8) {
    std::array<uint8_t, 8> f;
    std::copy(d.begin() + static_cast<long>(i), d.begin() + static_cast<long>(i + 8), f.begin());
    if (f[0] != 0x1B || f[1] != 0x04 || FrameChecksum(f.data()) != f[7]) {
      Trace(s, "%s: frame %02X %02X %02X .. %02X ignored", q.name.c_str(), f[0], f[1], f[2], f[7]);
      continue;
    }
    if (f[2] == OP_TWO_FRAME_SEQUENCE && i + 16 <= d.size() && d[i + 8] == 0x1B && d[i + 9] == 0x33)
      i += 8;  // the second half belongs to the sequence
    r.received.push_back({f, s.now});
    ++r.commands;
    r.pending.push_back(Pending{f, false});
  }
  if (i < d.size()) Trace(s, "%s: %zu trailing bytes ignored", q.name.c_str(), d.size() - i);
  Advance(s, q, s.now);
}

std::vector<uint8_t> BuildReply(Sim &s, Queue &q) {
  Robot &r = *q.robot;
  Advance(s, q, s.now);
  const FaultRule *rule =
      Fire(s, q,
           {DISCROBOT_SIM_FAULT_REPLY_SIZE, DISCROBOT_SIM_FAULT_BAD_CHECKSUM, DISCROBOT_SIM_FAULT_BAD_START,
            DISCROBOT_SIM_FAULT_BAD_END, DISCROBOT_SIM_FAULT_BAD_STATE, DISCROBOT_SIM_FAULT_ONE_BYTE},
           0, 0, 0);
  uint32_t kind = rule ? rule->f.kind : 0;
  uint32_t value = rule ? rule->f.value : 0;
  if (kind == DISCROBOT_SIM_FAULT_ONE_BYTE && rule->f.duration_ms) kind = 0;  // timed: below
  if (!kind && r.random_ppm && Chance(s) * 1e6 < r.random_ppm) {
    static const uint32_t kinds[] = {DISCROBOT_SIM_FAULT_REPLY_SIZE, DISCROBOT_SIM_FAULT_BAD_CHECKSUM,
                                     DISCROBOT_SIM_FAULT_BAD_START,  DISCROBOT_SIM_FAULT_BAD_END,
                                     DISCROBOT_SIM_FAULT_BAD_STATE,  DISCROBOT_SIM_FAULT_ONE_BYTE};
    kind = kinds[s.rng() % std::size(kinds)];
    value = kind == DISCROBOT_SIM_FAULT_REPLY_SIZE ? 60 : 0;
  }
  if (r.printing || kind == DISCROBOT_SIM_FAULT_ONE_BYTE ||
      TimedActive(s, q, DISCROBOT_SIM_FAULT_ONE_BYTE, s.now))
    return {'P'};
  uint8_t rec[kRecordSize];
  BuildRecord(r, s.now, rec);
  rec[70] = StateLetter(s, q, s.now);
  if (kind == DISCROBOT_SIM_FAULT_BAD_STATE) rec[70] = static_cast<uint8_t>(value ? value : 'X');
  Checksum90(rec);
  std::vector<uint8_t> out;
  if (r.config.firmware_form == kOldRecordSize) {
    out = ToOldForm(rec);
  } else {
    out.assign(rec, rec + kRecordSize);
  }
  const size_t sum_at = out.size() == kOldRecordSize ? 75 : 88;
  if (kind) Trace(s, "%s: reply fault %u on this reply", q.name.c_str(), static_cast<unsigned>(kind));
  switch (kind) {
    case DISCROBOT_SIM_FAULT_BAD_CHECKSUM: out[sum_at] = static_cast<uint8_t>(out[sum_at] + 1); break;
    case DISCROBOT_SIM_FAULT_BAD_START: out[0] = 0x02; break;
    case DISCROBOT_SIM_FAULT_BAD_END: out.back() = 0x05; break;
    case DISCROBOT_SIM_FAULT_REPLY_SIZE: out.resize(value, 0); break;
    default: break;
  }
  return out;
}

void SetRecorderTray(Sim &s, Queue &q, bool open) {
  Robot &r = *q.robot;
  Advance(s, q, s.now);
  if (r.recorder_target_open == open) {
    Trace(s, "%s: recorder tray already %s", q.name.c_str(), open ? "open(ing)" : "closed");
    return;
  }
  r.recorder_target_open = open;
  r.recorder_move_end = s.now + kRecorderTrayMs;
  Trace(s, "%s: recorder tray %s", q.name.c_str(), open ? "opening" : "closing");
}

void SetCover(Sim &s, Queue &q, bool open) {
  Advance(s, q, s.now);
  q.robot->manual_cover = open;
  Advance(s, q, s.now);
}

}  // namespace discrobot::sim
