// The simulated robot: a behavioural model whose status follows from its
// state. Mechanical work is a list of steps with end times; Advance carries
// out every step, print and tray movement whose time has come, in time order.
#include <algorithm>
#include <cstring>

#include "sim/faults.h"
#include "sim/sim_internal.h"
#include "sim/wire.h"

namespace discrobot::sim {

namespace {

// The row's place is the model number that Model looks up. Model also holds the number of rows and
// the fallback row, so adding, removing or reordering rows means changing it too.
constexpr ModelInfo kModels[] = {
    {"Quillon", false, 0, 'A', "QUILLON    1.20", 77},
    {"Quillon Plus", true, 1, 'E', "QUILLON+   2.04", 90},
    {"Quillon Pro", true, 4, 'E', "QUILLON PRO 3.1", 90},
    {"Tessival", true, 4, 'E', "TESSIVAL   1.07", 90},
};

// Source and destination of the two-location moves.
struct Route {
  uint8_t op;
  uint32_t from, to;
};
// PlanSteps turns a row into its steps, and StartNext takes the source from it when it asks for a
// fault. An opcode without a row is no two-location move, which FindRoute reports as null.
constexpr Route kRoutes[] = {
    {wire::MOVE_LEFTBIN_TO_RECORDER, DISCROBOT_SIM_LOC_LEFT_BIN, DISCROBOT_SIM_LOC_RECORDER},
    {wire::MOVE_LEFTBIN_TO_PRINTER, DISCROBOT_SIM_LOC_LEFT_BIN, DISCROBOT_SIM_LOC_PRINTER},
    {wire::MOVE_LEFTBIN_TO_RIGHTBIN, DISCROBOT_SIM_LOC_LEFT_BIN, DISCROBOT_SIM_LOC_RIGHT_BIN},
    {wire::MOVE_RIGHTBIN_TO_RECORDER, DISCROBOT_SIM_LOC_RIGHT_BIN, DISCROBOT_SIM_LOC_RECORDER},
    {wire::MOVE_RIGHTBIN_TO_PRINTER, DISCROBOT_SIM_LOC_RIGHT_BIN, DISCROBOT_SIM_LOC_PRINTER},
    {wire::MOVE_RIGHTBIN_TO_LEFTBIN, DISCROBOT_SIM_LOC_RIGHT_BIN, DISCROBOT_SIM_LOC_LEFT_BIN},
    {wire::MOVE_RECORDER_TO_PRINTER, DISCROBOT_SIM_LOC_RECORDER, DISCROBOT_SIM_LOC_PRINTER},
    {wire::MOVE_RECORDER_TO_RIGHTBIN, DISCROBOT_SIM_LOC_RECORDER, DISCROBOT_SIM_LOC_RIGHT_BIN},
    {wire::MOVE_RECORDER_TO_LEFTBIN, DISCROBOT_SIM_LOC_RECORDER, DISCROBOT_SIM_LOC_LEFT_BIN},
    {wire::MOVE_PRINTER_TO_RIGHTBIN, DISCROBOT_SIM_LOC_PRINTER, DISCROBOT_SIM_LOC_RIGHT_BIN},
    {wire::MOVE_PRINTER_TO_LEFTBIN, DISCROBOT_SIM_LOC_PRINTER, DISCROBOT_SIM_LOC_LEFT_BIN},
    {wire::MOVE_PRINTER_TO_REJECT, DISCROBOT_SIM_LOC_PRINTER, DISCROBOT_SIM_LOC_REJECT},
    {wire::MOVE_PRINTER_TO_RECORDER, DISCROBOT_SIM_LOC_PRINTER, DISCROBOT_SIM_LOC_RECORDER},
};

const Route *FindRoute(uint8_t op) {
  for (const Route &r : kRoutes)
    if (r.op == op) return &r;
  return nullptr;
}

// PlanSteps and IsMotionOp use the result as a truth value, so this rests on
// DISCROBOT_SIM_LOC_NONE being zero and the other locations not.
uint32_t GotoTarget(uint8_t op) {
  switch (op) {
    case wire::MOVE_TO_LEFT_IN: return DISCROBOT_SIM_LOC_LEFT_BIN;
    case wire::MOVE_TO_PRINTER: return DISCROBOT_SIM_LOC_PRINTER;
    case wire::MOVE_TO_RECORDER: return DISCROBOT_SIM_LOC_RECORDER;
    case wire::MOVE_TO_RIGHTBIN: return DISCROBOT_SIM_LOC_RIGHT_BIN;
    case wire::MOVE_TO_REJECT: return DISCROBOT_SIM_LOC_REJECT;
    default: return DISCROBOT_SIM_LOC_NONE;
  }
}

bool IsBin(uint32_t loc) {
  return loc == DISCROBOT_SIM_LOC_LEFT_BIN || loc == DISCROBOT_SIM_LOC_RIGHT_BIN;
}

// Most significant byte first: 0x01020304 is stored as 01 02 03 04.
void PutU32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// An opening tray counts as open only once its travel time is over, while a closing one counts as
// closed from the moment it is told to close. A pick or drop during either movement therefore
// finds it shut.
bool RecorderOpen(const Robot &r, Ms t) {
  return r.recorder_target_open && t >= r.recorder_move_end;
}

bool Holding(const Robot &r) { return !r.places[DISCROBOT_SIM_LOC_ARM].empty(); }

// Each place is a stack, so the last disc put down is the first taken. The id is moved, not made
// anew, which keeps the total that CheckDiscs verifies. An empty source changes nothing.
void MoveTop(Robot &r, uint32_t from, uint32_t to) {
  auto &src = r.places[from];
  if (src.empty()) return;
  r.places[to].push_back(src.back());
  src.pop_back();
}

// Ends the motion under way with the given error flags.
void Abort(Sim &s, Queue &q, uint8_t flags, const char *why) {
  Robot &r = *q.robot;
  // Flags add up: those already pending stay until CLEAR_ERROR or RESET_ROBOTICS clears them.
  r.flags = static_cast<uint8_t>(r.flags | flags);
  Trace(s, "%s: %s: flags 0x%02X", q.name.c_str(), why, r.flags);
  // This destroys the Motion and its steps. A caller that holds a reference to them must return
  // without using it, which is why FinishStep leaves at once after a failed pick or drop.
  r.motion.reset();
}

uint32_t TravelMs(const Robot &r, uint32_t to) { return r.arm_pos == to ? 0 : kArmTravelMs; }

// Every opcode the robot takes is in the wire table.
const char *OpName(uint8_t op) {
  const char *name = wire::OpName(op);
  return name ? name : "?";
}

const char *LocationName(uint32_t loc) {
  switch (loc) {
    case DISCROBOT_SIM_LOC_NONE: return "none";
    case DISCROBOT_SIM_LOC_RECORDER: return "recorder";
    case DISCROBOT_SIM_LOC_PRINTER: return "printer";
    case DISCROBOT_SIM_LOC_LEFT_BIN: return "left bin";
    case DISCROBOT_SIM_LOC_RIGHT_BIN: return "right bin";
    case DISCROBOT_SIM_LOC_REJECT: return "reject";
    case DISCROBOT_SIM_LOC_ARM: return "arm";
    case DISCROBOT_SIM_LOC_FLOOR: return "floor";
    case DISCROBOT_SIM_LOC_OUTSIDE: return "outside";
    default: return "?";
  }
}

// The error flags the robot reports: its own, and those a fault shows while
// the command runs.
uint8_t ReportedFlags(const Robot &r) {
  // The busy flags belong to the motion and are not stored in the robot's own flags, so they
  // vanish from the status when the motion ends.
  return static_cast<uint8_t>(r.flags | (r.motion ? r.motion->busy_flags : 0));
}

}  // namespace

// A number outside the table gives row 2 instead of reading past the end.
const ModelInfo &Model(uint32_t model) { return kModels[model < 4 ? model : 2]; }

// Disc ids run on from 1 through the left bin, the right bin and the spares. With 2, 1 and 1 discs
// the left bin gets 1 and 2, the right bin 3, the spares 4, and the total is 4. Id 0 is not used,
// and CheckDiscs rejects it.
std::unique_ptr<Robot> MakeRobot(const discrobot_sim_robot_config &config) {
  auto r = std::make_unique<Robot>();
  r->config = config;
  r->extended = Model(config.model).extended;
  r->options = static_cast<uint8_t>(config.option_byte);
  uint32_t id = 1;
  for (uint32_t i = 0; i < config.left_discs; ++i) r->places[DISCROBOT_SIM_LOC_LEFT_BIN].push_back(id++);
  for (uint32_t i = 0; i < config.right_discs; ++i) r->places[DISCROBOT_SIM_LOC_RIGHT_BIN].push_back(id++);
  for (uint32_t i = 0; i < config.spare_discs; ++i) r->places[DISCROBOT_SIM_LOC_OUTSIDE].push_back(id++);
  r->total_discs = id - 1;
  // Ends the text after at most 15 characters, the width of its field in the status record.
  r->config.info_text[15] = '\0';
  return r;
}

// Checks that discs are neither lost nor doubled: every id from 1 to the total lies in exactly one
// place, and the arm, the printer and the recorder hold at most one each.
bool CheckDiscs(const Robot &r) {
  std::vector<int> seen(r.total_discs + 1, 0);
  size_t n = 0;
  for (uint32_t place : kPlaces)
    for (uint32_t id : r.places[place]) {
      // The range is tested before the id is used as an index. The increment yields the count
      // before this sighting, so the first passes and a second one fails.
      if (id == 0 || id > r.total_discs || seen[id]++) return false;
      ++n;
    }
  return n == r.total_discs && r.places[DISCROBOT_SIM_LOC_ARM].size() <= 1 &&
         r.places[DISCROBOT_SIM_LOC_PRINTER].size() <= 1 && r.places[DISCROBOT_SIM_LOC_RECORDER].size() <= 1;
}

namespace {

bool CoverOpen(const Sim &s, const Queue &q, Ms t) {
  return q.robot->manual_cover || CoverWindow(s, q, t);
}

// A disc shows only while the tray is in. On an extended tray it is reported as O, with or without
// a disc.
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
  // An open cover outranks work in progress, so a motion paused by the cover reads C and not B.
  if (CoverOpen(s, q, t)) return 'C';
  return (r.motion || r.printing) ? 'B' : 'I';
}

// The full record as the robot's state gives it at t, sealed.
void BuildRecord(const Sim &s, const Queue &q, Ms t, uint8_t *out) {
  // Reads the stored state as it stands and computes only the cover, the recorder tray and the
  // clock for t. For a record that is true at t, the robot must have been advanced to t first.
  const Robot &r = *q.robot;
  std::memset(out, 0, wire::kRecordSize);
  out[0] = 0x01;
  out[wire::kCartridgeByte] = r.cartridge_id;
  PutU32(out + 5, r.picks);
  PutU32(out + 9, r.drops);
  PutU32(out + 13, r.labels);
  PutU32(out + 17, r.commands);
  // Whole seconds, rounded down: 12500 ms is stored as 12.
  PutU32(out + 37, static_cast<uint32_t>(t / 1000));
  PutU32(out + 41, r.resets);
  out[45] = 36;  // ink levels
  out[46] = 38;
  out[51] = 0x31;
  const ModelInfo &m = Model(r.config.model);
  const char *text = r.config.info_text[0] ? r.config.info_text : m.info_text;
  // The field is 15 bytes, padded with spaces and without a terminator. A text from the
  // configuration takes the place of the model's own.
  size_t len = strnlen(text, 15);
  std::memset(out + 52, ' ', 15);
  std::memcpy(out + 52, text, len);
  out[67] = static_cast<uint8_t>(r.config.robot_type ? r.config.robot_type : m.type_letter);
  out[wire::kLastCommandByte] = r.last_cmd;
  out[wire::kErrorFlagsByte] = ReportedFlags(r);
  out[wire::kStateByte] = StateLetter(s, q, t);
  out[wire::kPrinterTrayByte] = static_cast<uint8_t>(PrinterTrayLetter(r));
  out[wire::kRecorderTrayByte] = static_cast<uint8_t>(RecorderLetter(r, t));
  out[wire::kOptionsByte] = r.options;
  out[wire::kRecordSize - 1] = 0x04;
  // Comes last because it works on the finished record: a byte set after it would not be covered.
  wire::SealStatus(out, wire::kRecordSize);
}

// Needs a motion whose next index lies within its steps. The end time counts from t, which lets
// FinishStep chain steps without a gap.
void StartStep(Robot &r, Ms t) { r.motion->step_end = t + r.motion->steps[r.motion->next].ms; }

// A pick at loc (kind Pick or QuickPick): true when the disc is in the arm.
bool DoPick(Sim &s, Queue &q, uint32_t loc, bool quick) {
  // A false result means that Abort has already set the flags and destroyed the motion, so the
  // caller has nothing left to clean up and must not touch it.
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
  // The printer can be reached only with its tray out and the recorder only when fully open. The
  // bins have no such condition. The test uses r.t, which Advance has already moved to the end of
  // this step.
  const bool reachable = !(loc == DISCROBOT_SIM_LOC_PRINTER && r.tray != Robot::Tray::Out) &&
                         !(loc == DISCROBOT_SIM_LOC_RECORDER && !RecorderOpen(r, r.t));
  // For an empty left bin a normal pick gives 0x24 and a quick pick 0x04. A printer tray that is
  // not out gives 0x04 either way.
  if (!reachable || r.places[loc].empty()) {
    // An empty bin is told apart from a pick that missed.
    const uint8_t f = (!quick && reachable && IsBin(loc)) ? 0x24 : 0x04;
    Abort(s, q, f, !reachable ? "nothing reachable to pick" : "nothing to pick");
    return false;
  }
  // Asked last, so a fault strikes only a pick that would otherwise have succeeded. The disc then
  // stays where it was.
  if (const std::optional<Effect> fault = PickFault(s, q, op, loc, r.motion->planned)) {
    Abort(s, q, fault->flags, fault->why);
    return false;
  }
  MoveTop(r, loc, DISCROBOT_SIM_LOC_ARM);
  ++r.picks;
  return true;
}

// Returns nothing: failure shows in r.motion being gone, which the callers check. With an empty
// arm it does nothing and the motion goes on.
void DoDrop(Sim &s, Queue &q, uint32_t loc) {
  Robot &r = *q.robot;
  if (!Holding(r)) return;
  const bool open = !(loc == DISCROBOT_SIM_LOC_PRINTER && r.tray != Robot::Tray::Out) &&
                    !(loc == DISCROBOT_SIM_LOC_RECORDER && !RecorderOpen(r, r.t)) &&
                    loc != DISCROBOT_SIM_LOC_NONE;
  if (!open) {
    // The disc goes to the floor and not out of the model, so the count of discs still holds.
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
  // A copy, because Abort destroys the motion and its steps while this step is being handled.
  const Step st = m.steps[m.next];
  switch (st.kind) {
    case Step::Goto:
      // A disc can be lost only on a real journey. A Goto to the place where the arm already
      // stands doesn't ask for a carry fault.
      if (Holding(r) && r.arm_pos != st.loc) {
        if (const std::optional<Effect> fault = CarryFault(s, q, m.opcode, r.arm_pos, m.planned)) {
          MoveTop(r, DISCROBOT_SIM_LOC_ARM, DISCROBOT_SIM_LOC_FLOOR);
          // The arm still arrives, although its disc fell on the way. The remaining steps are
          // dropped with the motion.
          r.arm_pos = st.loc;
          Abort(s, q, fault->flags, fault->why);
          return;
        }
      }
      r.arm_pos = st.loc;
      break;
    case Step::Pick:
      if (!DoPick(s, q, st.loc, false)) return;
      break;
    case Step::QuickPick:
      // A quick pick happens wherever the arm stands. The step's own location is only a filler
      // from PlanSteps.
      if (!DoPick(s, q, r.arm_pos, true)) return;
      break;
    case Step::Drop:
      DoDrop(s, q, st.loc);
      if (!r.motion) return;
      break;
    case Step::PickOrDrop:
      // Whether this is a pick or a drop is decided here, at the end of the step, by what the arm
      // holds. PlanSteps chose only the duration.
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
      ++r.resets;
      if (r.config.reset_arm == DISCROBOT_SIM_ARM_HOME) r.arm_pos = DISCROBOT_SIM_LOC_NONE;
      break;
    case Step::Wait: break;
  }
  if (++m.next < m.steps.size()) {
    // The next step starts where this one ended, so a row of steps adds up exactly however far
    // apart the calls of Advance are. A step of 0 ms ends at the same moment and is finished in
    // the next round of its loop.
    StartStep(r, m.step_end);
    return;
  }
  // Reached only after the last step, so the printer's reset takes its full time before the last
  // command is lost. A motion that Abort ended doesn't get here.
  if (m.lose_command) {
    r.last_cmd = 0;
    if (r.config.printer_reset_arm == DISCROBOT_SIM_ARM_HOME) r.arm_pos = DISCROBOT_SIM_LOC_NONE;
    Trace(s, "%s: printer reset, last command lost", q.name.c_str());
  }
  Trace(s, "%s: %s done", q.name.c_str(), OpName(m.opcode));
  r.motion.reset();
}

// Plans from the robot's present state without changing it. Flags in start_flags with no steps
// mean a command that fails at once. For left bin to printer with an empty arm and the tray in,
// the plan is Goto, Pick, TrayOut, Goto, Drop, and TrayIn if the configuration asks for it.
std::vector<Step> PlanSteps(const Robot &r, uint8_t op, uint8_t &start_flags) {
  std::vector<Step> steps;
  start_flags = 0;
  if (const Route *route = FindRoute(op)) {
    // A disc already in the arm at the source counts as picked, so the move starts with the carry.
    // A disc held anywhere else makes the command fail.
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
    // The tray comes out before the arm sets off, because DoDrop throws the disc on the floor if
    // the tray is not out by then. A tray that is out already costs no step.
    if (route->to == DISCROBOT_SIM_LOC_PRINTER && !out_already)
      steps.push_back({Step::TrayOut, 0, kPrinterTrayMs});
    // Measured from where the arm will be after the pick, not from where it is while planning.
    steps.push_back({Step::Goto, route->to, at == route->to ? 0 : kArmTravelMs});
    steps.push_back({Step::Drop, route->to, kDropMs});
    if (route->to == DISCROBOT_SIM_LOC_PRINTER && r.config.printer_tray_after_load == DISCROBOT_SIM_TRAY_IN)
      steps.push_back({Step::TrayIn, 0, kPrinterTrayMs});
    return steps;
  }
  if (uint32_t to = GotoTarget(op)) {
    steps.push_back({Step::Goto, to, TravelMs(r, to)});
    return steps;
  }
  switch (op) {
    case wire::PICK_DROP_DISC: steps.push_back({Step::PickOrDrop, 0, Holding(r) ? kDropMs : kPickMs}); break;
    case wire::QUICK_PICK: steps.push_back({Step::QuickPick, 0, kPickMs}); break;
    case wire::MOVE_PRINTER_TRAY_OUT: steps.push_back({Step::TrayOut, 0, kPrinterTrayMs}); break;
    case wire::MOVE_PRINTER_TRAY_IN: steps.push_back({Step::TrayIn, 0, kPrinterTrayMs}); break;
    case wire::CHECK_DISCS_LEFT:
      // The time is split between the way there and the way back and doesn't depend on where the
      // arm starts. The arm ends at no position, so a quick pick right after this fails.
      steps.push_back({Step::Goto, DISCROBOT_SIM_LOC_LEFT_BIN, kCheckDiscsMs / 2});
      steps.push_back({Step::Goto, DISCROBOT_SIM_LOC_NONE, kCheckDiscsMs / 2});
      break;
    case wire::TWO_FRAME_SEQUENCE: steps.push_back({Step::Wait, 0, kTwoFrameMs}); break;
    case wire::RESET_ROBOTICS: steps.push_back({Step::Reset, 0, kResetMs}); break;
    default: break;
  }
  return steps;
}

// Has to agree with PlanSteps: a motion opcode missing here is passed over by StartNext even if
// steps exist for it. RESET_ROBOTICS is left out because StartNext handles it earlier.
bool IsMotionOp(uint8_t op) {
  return FindRoute(op) || GotoTarget(op) || op == wire::PICK_DROP_DISC || op == wire::QUICK_PICK ||
         op == wire::MOVE_PRINTER_TRAY_OUT || op == wire::MOVE_PRINTER_TRAY_IN || op == wire::CHECK_DISCS_LEFT ||
         op == wire::TWO_FRAME_SEQUENCE;
}

void StartPrint(Sim &s, Queue &q) {
  Robot &r = *q.robot;
  r.printing = true;
  const uint32_t len = r.config.print_ms ? r.config.print_ms : kDefaultPrintMs;
  // Needs the tray as it was, so it comes before the tray is set to In. With print_ms 5000 at time
  // 1000 the print ends at 6000 if the tray was in, and kPrinterTrayMs later if it was not.
  r.print_end = r.t + len + (r.tray == Robot::Tray::In ? 0 : kPrinterTrayMs);
  r.tray = Robot::Tray::In;
  Trace(s, "%s: label print starts (%s), %u ms", q.name.c_str(),
        r.places[DISCROBOT_SIM_LOC_PRINTER].empty() ? "no disc in the printer" : "disc in the printer",
        static_cast<unsigned>(len));
}

// Counts the label and brings the tray out whether or not a disc was in the printer. A fault comes
// on top of a finished print, and its flags stay pending for the next command.
void FinishPrint(Sim &s, Queue &q) {
  Robot &r = *q.robot;
  r.printing = false;
  ++r.labels;
  r.tray = Robot::Tray::Out;
  Trace(s, "%s: label print done, tray out", q.name.c_str());
  if (const std::optional<Effect> fault = PrintFault(s, q)) {
    r.flags |= fault->flags;
    if (fault->cartridge) r.cartridge_id = *fault->cartridge;
    Trace(s, "%s: cartridge fault after the print: flags 0x%02X", q.name.c_str(), r.flags);
  }
}

// Takes the next received command (or print) and starts it at r.t.
void StartNext(Sim &s, Queue &q) {
  Robot &r = *q.robot;
  // Copied before the pop, which destroys the queue's own entry.
  Pending p = r.pending.front();
  r.pending.pop_front();
  if (p.label_print) {
    StartPrint(s, q);
    return;
  }
  const uint8_t op = p.frame[2];
  const char *name = OpName(op);
  // Carried out: the robot took the command up and acted on it; a command
  // refused, lost before it moved or failed at once was not.
  bool &carried_out = r.received[p.received].carried_out;
  // The reference points into r.received, so nothing may be added there while this function runs.
  // TakeJob does the adding. The mark is set first and taken back on the paths that refuse or
  // fail.
  carried_out = true;
  // Handled ahead of the error check below, as is RESET_ROBOTICS, since otherwise a robot that
  // refuses motion in error could not be brought out of it.
  if (op == wire::CLEAR_ERROR) {
    r.flags = 0;
    if (r.config.clear_error_recorded) r.last_cmd = op;
    Trace(s, "%s: CLEAR_ERROR: error cleared", q.name.c_str());
    return;
  }
  if (op == wire::OPTIONS) {
    r.options = p.frame[3];
    r.last_cmd = op;
    Trace(s, "%s: options byte now 0x%02X", q.name.c_str(), r.options);
    return;
  }
  if (op == wire::RESET_ROBOTICS) {
    // The flags clear when the reset starts, not when it ends, so the status shows a busy robot
    // without errors for the length of the reset.
    r.flags = 0;
    if (r.config.reset_last_command == DISCROBOT_SIM_RESET_LAST_RESET) r.last_cmd = op;
    if (r.config.reset_last_command == DISCROBOT_SIM_RESET_LAST_ZERO) r.last_cmd = 0;
    uint8_t unused_flags = 0;
    r.motion = Motion{};
    r.motion->opcode = op;
    r.motion->steps = PlanSteps(r, op, unused_flags);
    StartStep(r, r.t);
    Trace(s, "%s: RESET_ROBOTICS", q.name.c_str());
    return;
  }
  if (!IsMotionOp(op)) {  // the job reader lets no other frame through
    carried_out = false;
    return;
  }
  // Comes before last_cmd is set, so a refused command leaves the previous one in the status.
  if (r.flags && r.config.motion_refused_in_error) {
    carried_out = false;
    Trace(s, "%s: %s refused: error 0x%02X pending", q.name.c_str(), name, r.flags);
    return;
  }
  // A robot that takes motion in error keeps its flags until they are
  // cleared.
  if (op != wire::TWO_FRAME_SEQUENCE || r.config.two_frame_recorded) r.last_cmd = op;
  uint32_t source = DISCROBOT_SIM_LOC_NONE;
  if (const Route *route = FindRoute(op)) source = route->from;

  // Faults that strike before anything moves, scripted or random; the
  // random mode may plan one for the pick or the carry instead.
  uint32_t planned = 0;
  const std::optional<Effect> fault = CommandFault(s, q, op, source, planned);
  uint8_t start_flags = 0;
  // Planned before the fault's effects are applied, so the steps rest on the tray as it was and
  // not on one the fault has just made unknown.
  std::vector<Step> steps = PlanSteps(r, op, start_flags);
  bool lose = false;
  uint8_t busy_flags = 0;
  if (fault) {
    start_flags |= fault->flags;
    if (fault->tray_unknown) r.tray = Robot::Tray::Unknown;
    if (fault->cartridge) r.cartridge_id = *fault->cartridge;
    busy_flags = fault->busy_flags;
    if (fault->printer_reset) {
      lose = true;
      carried_out = fault->act_first;
      if (!fault->act_first) steps.clear();  // lost before anything moved
      // Keeps the robot busy while the printer resets. If the fault lets the command act first,
      // this wait follows its steps; if not, it is the only step. In both cases FinishStep then
      // clears the last command.
      steps.push_back({Step::Wait, 0, kResetMs});
    }
  }
  Trace(s, "%s: %s starts (%llu steps)", q.name.c_str(), name,
        static_cast<unsigned long long>(steps.size()));
  // No motion is created, so the robot doesn't turn busy: the status goes straight to the error
  // flags, with this opcode normally already entered as the last command.
  if (start_flags) {
    carried_out = false;
    r.flags |= start_flags;
    Trace(s, "%s: %s failed at once: flags 0x%02X", q.name.c_str(), name, r.flags);
    return;
  }
  // StartStep reads the first step, so a motion without steps must not be set up.
  if (steps.empty()) return;
  r.motion = Motion{};
  r.motion->opcode = op;
  r.motion->steps = std::move(steps);
  r.motion->lose_command = lose;
  r.motion->planned = planned;
  r.motion->busy_flags = busy_flags;
  StartStep(r, r.t);
}

void ApplyCover(Sim &s, Queue &q, bool open) {
  Robot &r = *q.robot;
  // Acts on a change only. Advance calls this in every round of its loop, and a repeated opening
  // would otherwise store the time left again.
  if (open == r.cover_state) return;
  r.cover_state = open;
  Trace(s, "%s: cover %s", q.name.c_str(), open ? "opened" : "closed");
  // Only a motion is paused; a label print keeps its end time. No new motion begins under an open
  // cover, because Advance doesn't call StartNext then.
  if (!r.motion) return;
  if (open) {
    // A step due at 900 when the cover opens at 600 has 300 ms left. If the cover closes at 2000,
    // the step ends at 2300.
    r.motion->paused_left = r.motion->step_end > r.t ? r.motion->step_end - r.t : 0;
    r.paused = true;
  } else if (r.paused) {
    r.motion->step_end = r.t + r.motion->paused_left;
    r.paused = false;
  }
}

// A piece of a raw job that is no frame of the table: the robot takes
// nothing from it.
void Refuse(Sim &s, Queue &q, const uint8_t *f, std::string_view why) {
  ++q.robot->refused;
  // The reason is a string_view and need not end in a terminator, so its length is passed along.
  Trace(s, "%s: frame %02X %02X %02X %02X %02X %02X %02X %02X refused: %.*s", q.name.c_str(), f[0], f[1],
        f[2], f[3], f[4], f[5], f[6], f[7], static_cast<int>(why.size()), why.data());
}

// The robot takes a job handed to it, at r.t: a label print, or its frames.
void TakeJob(Sim &s, Queue &q, const Delivery &job) {
  Robot &r = *q.robot;
  // The job is lost, not kept: switching the robot on later doesn't bring it back.
  if (!r.powered) {
    Trace(s, "%s: job %u ignored: robot switched off", q.name.c_str(), job.job);
    return;
  }
  // Any other datatype counts as a label print. It joins the same queue as the frames, so it waits
  // for the commands that came before it.
  if (Lower(job.datatype) != "raw") {
    r.pending.push_back(Pending{{}, true});
    return;
  }
  // Decided once for the whole job, so its first frame doesn't make the robot busy for its later
  // ones. Label prints were queued above and are not affected.
  const bool drop = r.config.busy_frames == DISCROBOT_SIM_BUSY_DROP &&
                    (r.motion || r.printing || CoverOpen(s, q, r.t));
  // Frames are taken one by one; the two-frame sequence is 16 bytes, its
  // first half and then its second.
  const auto &d = job.data;
  size_t i = 0;
  for (; i + wire::kFrameSize <= d.size(); i += wire::kFrameSize) {
    wire::Frame f;
    std::copy_n(d.begin() + static_cast<long>(i), wire::kFrameSize, f.begin());
    std::optional<std::string_view> fault = wire::FrameFault(f.data());
    if (!fault && f[2] == wire::TWO_FRAME_SEQUENCE) {
      const auto second = d.begin() + static_cast<long>(i + wire::kFrameSize);
      // The length is tested before the bytes are compared, so the comparison can't run past the
      // end of the job.
      if (i + 2 * wire::kFrameSize <= d.size() &&
          std::equal(wire::kSequenceSecondHalf.begin(), wire::kSequenceSecondHalf.end(), second)) {
        // Steps over the second half, so that the loop doesn't take it for a frame of its own. A
        // sequence at offset 0 moves the index to 8 here and to 16 at the loop's end.
        i += wire::kFrameSize;
      } else {
        fault = "the two-frame sequence lacks its second half";
      }
    }
    if (fault) {
      Refuse(s, q, f.data(), *fault);
      // Only this piece is refused. The next eight bytes are judged by themselves, so good frames
      // after a bad one still count.
      continue;
    }
    if (drop) {
      Trace(s, "%s: %s dropped: the robot is busy", q.name.c_str(), OpName(f[2]));
      continue;
    }
    // Added before the pending entry, which keeps its index so that StartNext can mark it as
    // carried out. An index stays valid when the list grows, where a pointer might not.
    r.received.push_back({f, r.t, false});
    ++r.commands;
    r.pending.push_back(Pending{f, false, r.received.size() - 1});
  }
  if (i < d.size()) {
    ++r.refused;
    Trace(s, "%s: %llu trailing bytes refused: no whole frame", q.name.c_str(),
          static_cast<unsigned long long>(d.size() - i));
  }
}

}  // namespace

// Runs the robot as a series of events. Everything due at r.t is done first, then time jumps to
// the next event, until none is left up to the limit. Work therefore comes out the same whether
// time passes in one call or in many.
void Advance(Sim &s, Queue &q, Ms until) {
  Robot &r = *q.robot;
  // The robot's time doesn't run backwards: a limit in its past only carries out what is due now.
  if (until < r.t) until = r.t;
  // Trace lines made in here carry the time of the event and not of the call, so the caller's
  // setting is kept and put back at the end.
  const Ms saved_trace_at = s.trace_at;
  for (;;) {
    s.trace_at = r.t;
    // Comes first because the test for starting a command reads cover_state, which must be up to
    // date for r.t.
    ApplyCover(s, q, CoverOpen(s, q, r.t));
    if (!r.deliveries.empty() && r.deliveries.front().due <= r.t) {
      const Delivery d = std::move(r.deliveries.front());
      r.deliveries.pop_front();
      TakeJob(s, q, d);
      continue;
    }
    // One piece of work at a time: a motion, a print or an open cover holds the queue. A command
    // that finishes at once, such as OPTIONS, lets the next one start in the same moment.
    if (r.powered && !r.motion && !r.printing && !r.cover_state && !r.pending.empty()) {
      StartNext(s, q);
      continue;
    }
    Ms next = NextCoverBoundary(s, q, r.t);
    if (!r.deliveries.empty()) next = std::min(next, r.deliveries.front().due);
    // A paused step has no valid end time until the cover closes, so it must not set the next
    // moment.
    if (r.motion && !r.paused) next = std::min(next, r.motion->step_end);
    if (r.printing) next = std::min(next, r.print_end);
    // An event exactly at the limit is still carried out: with a limit of 500 a step ending at 500
    // finishes now, one ending at 501 waits for the next call.
    if (next > until) break;
    r.t = next;
    // Work that ends at this step is traced at the moment it ends.
    s.trace_at = r.t;
    if (r.motion && !r.paused && r.motion->step_end <= r.t) FinishStep(s, q);
    if (r.printing && r.print_end <= r.t) FinishPrint(s, q);
  }
  s.trace_at = saved_trace_at;
  // Time moves on to the limit even when nothing happens there, so the next command starts from
  // the present and not from the last event.
  r.t = until;
}

void DeliverJob(Sim &s, Queue &q, const Job &job) {
  Robot &r = *q.robot;
  // Brings the robot up to the present first, so that the job meets the state of this moment,
  // which matters when a busy robot drops frames.
  Advance(s, q, s.now);
  Delivery d{s.now + r.config.delivery_delay_ms, job.id, job.datatype, job.data};
  if (r.config.delivery_delay_ms == 0) {
    const Ms saved_trace_at = s.trace_at;
    s.trace_at = r.t;
    TakeJob(s, q, d);
    s.trace_at = saved_trace_at;
  } else {
    Trace(s, "%s: job %u on its way, taken in %u ms", q.name.c_str(), job.id,
          static_cast<unsigned>(r.config.delivery_delay_ms));
    r.deliveries.push_back(std::move(d));
  }
  // Starts the work just queued without waiting for the next call.
  Advance(s, q, s.now);
}

std::vector<uint8_t> BuildReply(Sim &s, Queue &q) {
  Robot &r = *q.robot;
  Advance(s, q, s.now);
  uint8_t record[wire::kRecordSize];
  BuildRecord(s, q, s.now, record);
  // The old form is made from the full record, so the state is gathered in one place for both
  // forms.
  std::vector<uint8_t> reply = r.config.firmware_form == wire::kOldRecordSize
                                   ? wire::ToOldForm(record)
                                   : std::vector<uint8_t>(record, record + wire::kRecordSize);
  SpoilReply(s, q, reply);
  // Comes after SpoilReply and replaces whatever it left, so a printing robot answers with the
  // single byte in any case.
  if (r.printing) reply.assign(1, 'P');  // no status while a label prints
  return reply;
}

void SetRecorderTray(Sim &s, Queue &q, bool open) {
  Robot &r = *q.robot;
  // Work that ended before now must see the recorder tray as it was, so it is finished before the
  // target changes.
  Advance(s, q, s.now);
  // Asking again for the same position must not restart the travel time, or a tray that is already
  // open would count as closed until it had passed.
  if (r.recorder_target_open == open) {
    Trace(s, "%s: recorder tray already %s", q.name.c_str(), open ? "open(ing)" : "closed");
    return;
  }
  r.recorder_target_open = open;
  r.recorder_move_end = s.now + kRecorderTrayMs;
  Trace(s, "%s: recorder tray %s", q.name.c_str(), open ? "opening" : "closing");
}

void SetCover(Sim &s, Queue &q, bool open) {
  // The first Advance finishes what was due under the old cover state. The second lets the change
  // take effect at this moment, pausing or resuming a motion.
  Advance(s, q, s.now);
  q.robot->manual_cover = open;
  Advance(s, q, s.now);
}

void RobotState(const Sim &s, const Queue &q, discrobot_sim_robot_state &out) {
  const Robot &r = *q.robot;
  out = discrobot_sim_robot_state{};
  auto count = [&r](uint32_t loc) { return static_cast<uint32_t>(r.places[loc].size()); };
  // Filled by position, so the order must match the order of the members in the public struct.
  out.discs = {count(DISCROBOT_SIM_LOC_RIGHT_BIN), count(DISCROBOT_SIM_LOC_LEFT_BIN),
               count(DISCROBOT_SIM_LOC_PRINTER),   count(DISCROBOT_SIM_LOC_REJECT),
               count(DISCROBOT_SIM_LOC_RECORDER),  count(DISCROBOT_SIM_LOC_ARM),
               count(DISCROBOT_SIM_LOC_FLOOR),     count(DISCROBOT_SIM_LOC_OUTSIDE)};
  out.total_discs = r.total_discs;
  out.arm_position = r.arm_pos;
  out.busy = r.motion ? 1 : 0;
  out.printing = r.printing ? 1 : 0;
  out.cover_open = r.cover_state ? 1 : 0;
  out.recorder_open = RecorderOpen(r, s.now) ? 1 : 0;
  out.powered = r.powered ? 1 : 0;
  // A job still on its way counts as one, whatever the number of its frames, while a job that was
  // taken counts frame by frame.
  out.pending_commands = static_cast<uint32_t>(r.pending.size() + r.deliveries.size());
  out.commands_received = r.commands;
  out.labels_printed = r.labels;
  out.state_letter = StateLetter(s, q, s.now);
  out.error_flags = ReportedFlags(r);
  out.last_command = r.last_cmd;
  out.printer_tray = static_cast<uint8_t>(PrinterTrayLetter(r));
  out.recorder_tray = static_cast<uint8_t>(RecorderLetter(r, s.now));
  out.option_byte = r.options;
  out.cartridge_id = r.cartridge_id;
  out.frames_refused = r.refused;
}

// Does not advance the robot: position, flags and counters are those of the last Advance, while
// clock, cover and recorder tray are computed for now.
void StatusRecord(const Sim &s, const Queue &q, uint8_t *record) { BuildRecord(s, q, s.now, record); }

uint32_t OperatorMove(Sim &s, Queue &q, uint32_t from, uint32_t to, uint32_t count) {
  Robot &r = *q.robot;
  // The printer's tray and the recorder take one disc, from the hand as
  // from the arm: the rest stay where they were.
  const bool one_place = to == DISCROBOT_SIM_LOC_PRINTER || to == DISCROBOT_SIM_LOC_RECORDER;
  uint32_t n = 0;
  // The target is looked at again before each disc, so asking for 3 into an empty printer moves 1.
  // The count returned is what was moved, which can also fall short when the source runs out.
  for (; n < count && !r.places[from].empty() && !(one_place && !r.places[to].empty()); ++n) MoveTop(r, from, to);
  Trace(s, "%s: operator moves %u discs from %s to %s", q.name.c_str(), n, LocationName(from),
        LocationName(to));
  return n;
}

}  // namespace discrobot::sim
