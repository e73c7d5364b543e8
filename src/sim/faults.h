// The fault engine: which rules watch which events, when a rule fires, and
// what each kind of fault does. Every kind is one row of the table in
// faults.cpp (its name in scenarios, the event it watches, its checks and
// its effect); the spooler and the robot model only ask at each event
// whether a fault strikes and carry out the effect they are handed.
// Everything here runs with Sim::mutex held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/sim_internal.h"

namespace discrobot::sim {

// What a fired rule does. Each kind fills in its part; the caller carries
// out what concerns its event.
struct Effect {
  uint32_t error = 0;                       // a failed spooler call: its error number
  bool done_anyway = false;                 //   ... reported after the call did its work
  uint32_t write_limit = 0xFFFFFFFFu;       // bytes WritePrinter takes
  uint8_t flags = 0;                        // error flags the robot raises
  uint8_t busy_flags = 0;                   // flags reported while the command runs
  std::optional<uint8_t> cartridge;         // status byte 4
  bool tray_unknown = false;                // the printer tray's position is lost
  bool printer_reset = false;               // the command is lost in a printer reset
  bool act_first = false;                   //   ... after it was carried out
  std::vector<uint8_t> *reply = nullptr;    // the status reply to spoil
  const char *why = "fault";                // for the trace
};

// A scripted failure of a spooler call on q (null: a call that names no
// queue): its error number, or 0. *done_anyway (if given) tells a failure
// the call reports after doing its work (EndDocPrinter: the job delivered).
uint32_t CallFailure(Sim &s, const Queue *q, uint32_t op, bool *done_anyway = nullptr);
// How many of count bytes WritePrinter takes.
uint32_t WriteLimit(Sim &s, const Queue &q, uint32_t count);

// Spoils a full status reply (either form) as a reply fault or the random
// mode says; the reply may become one byte.
void SpoilReply(Sim &s, Queue &q, std::vector<uint8_t> &reply);
// Whether a timed one-byte window is open for q at t.
bool OneByteWindow(const Sim &s, const Queue &q, Ms t);

// Robot events. `planned` is the fault the random mode chose at the start
// of the command for a later moment of it (a pick or a carry); it is used
// up when that moment comes.
std::optional<Effect> CommandFault(Sim &s, Queue &q, uint8_t opcode, uint32_t source,
                                   uint32_t &planned);
std::optional<Effect> PickFault(Sim &s, Queue &q, uint8_t opcode, uint32_t location,
                                uint32_t &planned);
std::optional<Effect> CarryFault(Sim &s, Queue &q, uint8_t opcode, uint32_t from,
                                 uint32_t &planned);
std::optional<Effect> PrintFault(Sim &s, Queue &q);

// Timed covers: whether one holds q's cover open at t, and the next moment
// after t at which one opens or closes (or ~0).
bool CoverWindow(const Sim &s, const Queue &q, Ms t);
Ms NextCoverBoundary(const Sim &s, const Queue &q, Ms t);

// A rule from the C interface or a scenario, checked before it is kept.
// queue null: a rule for every queue. On refusal *why (if given) says why.
int32_t AddFault(Sim &s, const char *queue, const discrobot_sim_fault &fault,
                 std::string *why = nullptr);
// The checks of AddFault against a list of queues, without keeping the
// rule: on success *rule is the rule as it would be kept (its queue's own
// name, the operation of a kind that watches one), with nothing counted.
int32_t CheckFault(std::vector<std::unique_ptr<Queue>> &queues, const char *queue,
                   const discrobot_sim_fault &fault, FaultRule &rule, std::string *why = nullptr);
// The kind of a scenario's fault name ("not_picked", ...), and back (null
// for a number that is no kind).
std::optional<uint32_t> FaultKindByName(std::string_view name);
const char *FaultKindName(uint32_t kind);

// A uniform number in [0, 1) from the simulator's seeded generator.
double Chance(Sim &s);

}  // namespace discrobot::sim
