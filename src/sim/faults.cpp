// The fault engine and the table of fault kinds. A new kind is a number in
// sim.h, a row here and a line in docs/simulator.md.
#include "sim/faults.h"

#include <algorithm>

#include "sim/wire.h"

namespace discrobot::sim {

namespace {

// The event a rule of a kind watches.
enum class Event {
  Call,     // a call of a spooler operation
  Write,    // WritePrinter
  Reply,    // a status reply
  Pick,     // the arm picks a disc
  Carry,    // the arm travels with a disc
  Command,  // a motion command starts (and, for some kinds, a label print ends)
  Timed,    // a window of virtual time
};

// Whether a rule counts events, holds for a window, or either (a window
// when it has a duration).
enum class Timing { Counted, Either, Windowed };

const char *NoCheck(const discrobot_sim_fault &) { return nullptr; }
const char *ValueIsOneByte(const discrobot_sim_fault &f) {
  return f.value > 0xFF ? "its value is one byte" : nullptr;
}

uint8_t Byte(uint32_t value, uint8_t fallback) {
  return static_cast<uint8_t>(value ? value : fallback);
}

struct Kind {
  uint32_t kind = 0;
  const char *name = "";  // in scenarios
  Event event = Event::Command;
  Timing timing = Timing::Counted;
  bool after_print = false;  // a command kind that also strikes when a label print ends
  bool needs_robot = true;   // acts on the robot: the queue must have one
  bool shared = false;       // may watch every queue
  bool random = false;       // drawn by the random mode
  uint32_t random_value = 0;  // its value when the random mode draws a reply kind
  uint32_t only_op = 0;       // a call kind that watches this spooler operation alone
  // Why a rule of this kind is refused, or null.
  const char *(*check)(const discrobot_sim_fault &f) = NoCheck;
  void (*effect)(uint32_t value, Effect &e) = nullptr;
};

const Kind kKinds[] = {
    // Spooler calls.
    {.kind = DISCROBOT_SIM_FAULT_FAIL,
     .name = "fail",
     .event = Event::Call,
     .needs_robot = false,
     .shared = true,
     .check = [](const discrobot_sim_fault &f) -> const char * {
       return f.op > DISCROBOT_SIM_OP_DRIVER_DIRECTORY ? "unknown operation" : nullptr;
     },
     .effect = [](uint32_t v, Effect &e) { e.error = v ? v : DISCROBOT_ERROR_GEN_FAILURE; }},
    // The spooler took the job and handed it on, but the end of the
    // document still reports failure: a caller that trusts the answer and
    // writes again has the robot carry the command out twice.
    {.kind = DISCROBOT_SIM_FAULT_FAIL_AFTER_DELIVERY,
     .name = "fail_after_delivery",
     .event = Event::Call,
     .needs_robot = false,
     .shared = true,
     .only_op = DISCROBOT_SIM_OP_END_DOC,
     .effect =
         [](uint32_t v, Effect &e) {
           e.error = v ? v : DISCROBOT_ERROR_GEN_FAILURE;
           e.done_anyway = true;
         }},
    {.kind = DISCROBOT_SIM_FAULT_SHORT_WRITE,
     .name = "short_write",
     .event = Event::Write,
     .needs_robot = false,
     .shared = true,
     .effect = [](uint32_t v, Effect &e) { e.write_limit = v; }},
    // Status replies.
    {.kind = DISCROBOT_SIM_FAULT_REPLY_SIZE,
     .name = "reply_size",
     .event = Event::Reply,
     .needs_robot = false,
     .shared = true,
     .random = true,
     .random_value = 60,
     .check = [](const discrobot_sim_fault &f) -> const char * {
       return f.value > 4096 ? "a reply has at most 4096 bytes" : nullptr;
     },
     .effect = [](uint32_t v, Effect &e) { e.reply->resize(v, 0); }},
    {.kind = DISCROBOT_SIM_FAULT_BAD_CHECKSUM,
     .name = "bad_checksum",
     .event = Event::Reply,
     .needs_robot = false,
     .shared = true,
     .random = true,
     .effect =
         [](uint32_t, Effect &e) {
           uint8_t &sum = (*e.reply)[e.reply->size() - 2];
           sum = static_cast<uint8_t>(sum + 1);
         }},
    {.kind = DISCROBOT_SIM_FAULT_BAD_START,
     .name = "bad_start",
     .event = Event::Reply,
     .needs_robot = false,
     .shared = true,
     .random = true,
     .effect = [](uint32_t, Effect &e) { e.reply->front() = 0x02; }},
    {.kind = DISCROBOT_SIM_FAULT_BAD_END,
     .name = "bad_end",
     .event = Event::Reply,
     .needs_robot = false,
     .shared = true,
     .random = true,
     .effect = [](uint32_t, Effect &e) { e.reply->back() = 0x05; }},
    {.kind = DISCROBOT_SIM_FAULT_BAD_STATE,
     .name = "bad_state",
     .event = Event::Reply,
     .needs_robot = false,
     .shared = true,
     .random = true,
     .check = ValueIsOneByte,
     .effect =
         [](uint32_t v, Effect &e) {
           std::vector<uint8_t> &r = *e.reply;
           r[wire::StateOffset(r.size())] = Byte(v, 'X');
           wire::SealStatus(r.data(), r.size());  // only the letter is wrong
         }},
    {.kind = DISCROBOT_SIM_FAULT_ONE_BYTE,
     .name = "one_byte",
     .event = Event::Reply,
     .timing = Timing::Either,
     .shared = true,
     .random = true,
     .effect = [](uint32_t, Effect &e) { e.reply->assign(1, 'P'); }},
    // Picks and carries.
    {.kind = DISCROBOT_SIM_FAULT_NOT_PICKED,
     .name = "not_picked",
     .event = Event::Pick,
     .random = true,
     .check = ValueIsOneByte,
     .effect =
         [](uint32_t v, Effect &e) {
           e.flags = Byte(v, 0x04);
           e.why = "pick failed (fault)";
         }},
    {.kind = DISCROBOT_SIM_FAULT_MULTI_PICK,
     .name = "multi_pick",
     .event = Event::Pick,
     .random = true,
     .effect =
         [](uint32_t, Effect &e) {
           e.flags = 0x40;
           e.why = "two discs picked, both let go";
         }},
    {.kind = DISCROBOT_SIM_FAULT_DROP,
     .name = "drop",
     .event = Event::Carry,
     .random = true,
     .effect =
         [](uint32_t, Effect &e) {
           e.flags = 0x28;
           e.why = "disc dropped on the way (fault)";
         }},
    // Commands, before anything moves.
    {.kind = DISCROBOT_SIM_FAULT_CARRIAGE_STALL,
     .name = "carriage_stall",
     .random = true,
     .effect = [](uint32_t, Effect &e) { e.flags = 0x08; }},
    {.kind = DISCROBOT_SIM_FAULT_ARM_ERROR,
     .name = "arm_error",
     .random = true,
     .effect = [](uint32_t, Effect &e) { e.flags = 0x40; }},
    {.kind = DISCROBOT_SIM_FAULT_CARRIER,
     .name = "carrier",
     .random = true,
     .effect = [](uint32_t, Effect &e) { e.flags = 0x80; }},
    {.kind = DISCROBOT_SIM_FAULT_TRAY_MOVEMENT,
     .name = "tray_movement",
     .random = true,
     .effect =
         [](uint32_t, Effect &e) {
           e.flags = 0x01;
           e.tray_unknown = true;
         }},
    {.kind = DISCROBOT_SIM_FAULT_CARTRIDGE_CODE,
     .name = "cartridge_code",
     .after_print = true,
     .random = true,
     .effect = [](uint32_t, Effect &e) { e.flags = 0x02; }},
    {.kind = DISCROBOT_SIM_FAULT_CARTRIDGE_EMPTY,
     .name = "cartridge_empty",
     .after_print = true,
     .random = true,
     .check = ValueIsOneByte,
     .effect =
         [](uint32_t v, Effect &e) {
           e.flags = 0x10;
           e.cartridge = Byte(v, 1);
         }},
    {.kind = DISCROBOT_SIM_FAULT_PRINTER_RESET,
     .name = "printer_reset",
     .random = true,
     .effect =
         [](uint32_t v, Effect &e) {
           e.printer_reset = true;
           e.act_first = v != 0;
         }},
    // Commands, while they run: the only way to a busy robot with flags.
    {.kind = DISCROBOT_SIM_FAULT_BUSY_FLAGS,
     .name = "busy_flags",
     .check = ValueIsOneByte,
     .effect = [](uint32_t v, Effect &e) { e.busy_flags = Byte(v, 0x08); }},
    // Windows of time.
    {.kind = DISCROBOT_SIM_FAULT_COVER_OPEN,
     .name = "cover_open",
     .event = Event::Timed,
     .timing = Timing::Windowed,
     .check = [](const discrobot_sim_fault &f) -> const char * {
       return f.duration_ms ? nullptr : "a cover_open needs a duration_ms";
     },
     .effect = [](uint32_t, Effect &) {}},
};

const Kind *KindOf(uint32_t kind) {
  for (const Kind &k : kKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

bool Windowed(const Kind &k, const discrobot_sim_fault &f) {
  return k.timing == Timing::Windowed || (k.timing == Timing::Either && f.duration_ms != 0);
}

bool ForQueue(const FaultRule &rule, const std::string &queue) {
  return rule.queue.empty() || rule.queue == queue;
}

// Counts the event for every counted rule that watches it and answers the
// first that fires (one rule fires per event). A label print's end is the
// Command event of the kinds that strike after a print, with the command
// DISCROBOT_SIM_ON_PRINT.
const FaultRule *Fire(Sim &s, const std::string &queue, Event event, uint32_t op, uint32_t command,
                      uint32_t location) {
  const bool print = event == Event::Command && command == DISCROBOT_SIM_ON_PRINT;
  const FaultRule *fired = nullptr;
  for (FaultRule &rule : s.faults) {
    const discrobot_sim_fault &f = rule.f;
    const Kind *k = KindOf(f.kind);
    if (!k || k->event != event || (print && !k->after_print) || Windowed(*k, f)) continue;
    if (!ForQueue(rule, queue)) continue;
    if (f.op && f.op != op) continue;
    if (f.command && f.command != command) continue;
    if (f.location && f.location != location) continue;
    ++rule.seen;
    if (fired || rule.seen <= f.skip) continue;
    const uint32_t every = f.every ? f.every : 1;
    if ((rule.seen - f.skip - 1) % every != 0) continue;
    if (f.count && rule.fired >= f.count) continue;
    if (f.probability_ppm && Chance(s) * 1e6 >= f.probability_ppm) continue;
    ++rule.fired;
    fired = &rule;
  }
  return fired;
}

Effect EffectOf(const Kind &k, uint32_t value, std::vector<uint8_t> *reply = nullptr) {
  Effect e;
  e.reply = reply;
  if (k.effect) k.effect(value, e);
  return e;
}

std::optional<Effect> EffectOf(const FaultRule *rule) {
  const Kind *k = rule ? KindOf(rule->f.kind) : nullptr;  // every kept rule has a kind
  if (!k) return std::nullopt;
  return EffectOf(*k, rule->f.value);
}

// The kinds the random mode draws from for an event set, in table order.
template <typename Pred>
std::vector<const Kind *> RandomPool(Pred watches) {
  std::vector<const Kind *> pool;
  for (const Kind &k : kKinds)
    if (k.random && watches(k.event)) pool.push_back(&k);
  return pool;
}

bool RandomStrikes(Sim &s, const Queue &q) {
  return q.robot && q.robot->random_ppm && Chance(s) * 1e6 < q.robot->random_ppm;
}

// Uses up a planned fault of the event, if that is what was planned.
std::optional<Effect> TakePlanned(uint32_t &planned, Event event) {
  const Kind *k = planned ? KindOf(planned) : nullptr;
  if (!k || k->event != event) return std::nullopt;
  planned = 0;
  return EffectOf(*k, 0);
}

bool InWindow(const Sim &s, const Queue &q, uint32_t kind, Ms t) {
  for (const FaultRule &rule : s.faults) {
    if (rule.f.kind != kind || !rule.f.duration_ms || !ForQueue(rule, q.name)) continue;
    if (t >= rule.f.at_ms && t < Ms{rule.f.at_ms} + rule.f.duration_ms) return true;
  }
  return false;
}

}  // namespace

double Chance(Sim &s) { return static_cast<double>(s.rng() >> 11) * (1.0 / 9007199254740992.0); }

uint32_t CallFailure(Sim &s, const Queue *q, uint32_t op, bool *done_anyway) {
  const std::optional<Effect> e = EffectOf(Fire(s, q ? q->name : std::string(), Event::Call, op, 0, 0));
  if (done_anyway) *done_anyway = e && e->done_anyway;
  return e ? e->error : 0;
}

uint32_t WriteLimit(Sim &s, const Queue &q, uint32_t count) {
  const std::optional<Effect> e = EffectOf(Fire(s, q.name, Event::Write, 0, 0, 0));
  return e ? std::min(count, e->write_limit) : count;
}

void SpoilReply(Sim &s, Queue &q, std::vector<uint8_t> &reply) {
  const Kind *kind = nullptr;
  uint32_t value = 0;
  if (const FaultRule *rule = Fire(s, q.name, Event::Reply, 0, 0, 0)) {
    kind = KindOf(rule->f.kind);
    value = rule->f.value;
  } else if (RandomStrikes(s, q)) {
    const std::vector<const Kind *> pool = RandomPool([](Event e) { return e == Event::Reply; });
    kind = pool[s.rng() % pool.size()];
    value = kind->random_value;
  }
  if (kind) {
    Trace(s, "%s: reply fault %u on this reply", q.name.c_str(), static_cast<unsigned>(kind->kind));
    EffectOf(*kind, value, &reply);
  }
  if (InWindow(s, q, DISCROBOT_SIM_FAULT_ONE_BYTE, s.now)) reply.assign(1, 'P');
}

bool OneByteWindow(const Sim &s, const Queue &q, Ms t) {
  return InWindow(s, q, DISCROBOT_SIM_FAULT_ONE_BYTE, t);
}

std::optional<Effect> CommandFault(Sim &s, Queue &q, uint8_t opcode, uint32_t source, uint32_t &planned) {
  if (const FaultRule *rule = Fire(s, q.name, Event::Command, 0, opcode, source)) return EffectOf(rule);
  if (!RandomStrikes(s, q)) return std::nullopt;
  // A random robot fault: one that strikes now, or one planned for the
  // pick or the carry of this command.
  const std::vector<const Kind *> pool = RandomPool(
      [](Event e) { return e == Event::Command || e == Event::Pick || e == Event::Carry; });
  const Kind *kind = pool[s.rng() % pool.size()];
  const auto coin = static_cast<uint32_t>(s.rng() % 2);  // e.g. a printer reset after acting
  if (kind->event == Event::Command) return EffectOf(*kind, coin);
  planned = kind->kind;
  return std::nullopt;
}

std::optional<Effect> PickFault(Sim &s, Queue &q, uint8_t opcode, uint32_t location, uint32_t &planned) {
  if (const FaultRule *rule = Fire(s, q.name, Event::Pick, 0, opcode, location)) return EffectOf(rule);
  return TakePlanned(planned, Event::Pick);
}

std::optional<Effect> CarryFault(Sim &s, Queue &q, uint8_t opcode, uint32_t from, uint32_t &planned) {
  if (const FaultRule *rule = Fire(s, q.name, Event::Carry, 0, opcode, from)) return EffectOf(rule);
  return TakePlanned(planned, Event::Carry);
}

std::optional<Effect> PrintFault(Sim &s, Queue &q) {
  return EffectOf(Fire(s, q.name, Event::Command, 0, DISCROBOT_SIM_ON_PRINT, DISCROBOT_SIM_LOC_PRINTER));
}

bool CoverWindow(const Sim &s, const Queue &q, Ms t) {
  return InWindow(s, q, DISCROBOT_SIM_FAULT_COVER_OPEN, t);
}

Ms NextCoverBoundary(const Sim &s, const Queue &q, Ms t) {
  Ms best = ~Ms{0};
  for (const FaultRule &rule : s.faults) {
    if (rule.f.kind != DISCROBOT_SIM_FAULT_COVER_OPEN || !ForQueue(rule, q.name)) continue;
    const Ms a = rule.f.at_ms, b = a + rule.f.duration_ms;
    if (a > t) best = std::min(best, a);
    if (b > t) best = std::min(best, b);
  }
  return best;
}

int32_t CheckFault(std::vector<std::unique_ptr<Queue>> &queues, const char *queue, const discrobot_sim_fault &f,
                   FaultRule &rule, std::string *why) {
  auto refuse = [why](const std::string &reason) {
    if (why) *why = reason;
    return DISCROBOT_SIM_INVALID;
  };
  const Kind *k = KindOf(f.kind);
  if (!k) return refuse("unknown fault kind");
  if (const char *problem = k->check(f)) return refuse(problem);
  if (k->only_op && f.op != 0 && f.op != k->only_op) {
    return refuse(std::string("a ") + k->name + " fault watches one operation only");
  }
  if (f.probability_ppm > 1000000) return refuse("the probability is above 1");
  if (f.location != DISCROBOT_SIM_LOC_NONE && !IsPlace(f.location)) return refuse("unknown location");
  if (f.command > DISCROBOT_SIM_ON_PRINT) return refuse("the command is an opcode of 0 to 255");
  rule = FaultRule{};
  rule.f = f;
  if (k->only_op) rule.f.op = k->only_op;
  if (queue) {
    Queue *q = FindQueueIn(queues, queue);
    if (!q) {
      if (why) *why = "no such queue";
      return DISCROBOT_SIM_NOT_FOUND;
    }
    if (k->needs_robot && !q->robot) return refuse("the queue has no robot");
    rule.queue = q->name;
  } else if (!k->shared) {
    return refuse(std::string("a ") + k->name + " fault belongs to one robot");
  }
  return DISCROBOT_SIM_OK;
}

int32_t AddFault(Sim &s, const char *queue, const discrobot_sim_fault &f, std::string *why) {
  FaultRule rule;
  if (const int32_t refused = CheckFault(s.queues, queue, f, rule, why)) return refused;
  if (Queue *q = FindQueue(s, rule.queue.c_str()); q && q->robot) {
    Now(s);
    Advance(s, *q, s.now);  // a new rule acts from now on
  }
  s.faults.push_back(rule);
  return DISCROBOT_SIM_OK;
}

std::optional<uint32_t> FaultKindByName(std::string_view name) {
  for (const Kind &k : kKinds)
    if (name == k.name) return k.kind;
  return std::nullopt;
}

const char *FaultKindName(uint32_t kind) {
  const Kind *k = KindOf(kind);
  return k ? k->name : nullptr;
}

}  // namespace discrobot::sim
