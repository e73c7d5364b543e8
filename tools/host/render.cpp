/*
 * Turns the records of a job into text lines for a person and a JSON object for a program.
 * Renderer::Take receives a record and picks the Show overload by its type; most overloads here
 * build both forms and hand them to Emit, which writes just one of them, depending on out.json().
 * Job progress goes to out.Progress instead. The progress of a publishing run takes a path of its
 * own through Take, because its time left depends on estimate_, which the Renderer keeps from one
 * such record to the next.
 */
#include "host/render.h"

#include <cstdio>
#include <map>

#include "words/codes.h"
#include "world/scenario.h"

namespace cli {
namespace render {
using nlohmann::json;

std::string ErrorText(uint32_t error) { return std::to_string(error) + " " + SystemErrorName(error); }

// ---- A job the host follows

void Show(Output &out, const record::JobStarted &r) {
  Emit(out, {Stamp(r.ms) + r.job + ": " + r.robot + ": " + r.what},
       json{{"event", "started"}, {"job", r.job}, {"robot", r.robot}, {"t", JsonSeconds(r.ms)}, {"what", r.what}});
}

void Show(Output &out, const record::CommandSent &r) {
  Emit(out, {Stamp(r.ms) + r.job + ": sent " + r.command},
       json{{"event", "command"}, {"job", r.job}, {"t", JsonSeconds(r.ms)}, {"robot", r.robot},
            {"command", r.command}});
}

void Show(Output &out, const record::TrayMoved &r) {
  Emit(out, {Stamp(r.ms) + r.job + ": " + r.what},
       json{{"event", "tray"}, {"job", r.job}, {"t", JsonSeconds(r.ms)}, {"robot", r.robot}, {"what", r.what}});
}

void Show(Output &out, const record::Recovery &r) {
  Emit(out, {Stamp(r.ms) + r.job + ": recovery: " + r.what},
       json{{"event", "recovery"}, {"job", r.job}, {"t", JsonSeconds(r.ms)}, {"what", r.what}});
}

void Show(Output &out, const record::Detail &r) {
  Emit(out, {Stamp(r.ms) + r.job + ":   " + r.what},
       json{{"event", "detail"}, {"job", r.job}, {"t", JsonSeconds(r.ms)}, {"what", r.what}});
}

// In text a nonzero error takes the place of the state name, while the JSON object carries both,
// with error 0 when there is none.
void Show(Output &out, const record::JobState &r) {
  std::string text = Stamp(r.ms) + r.job + ": ";
  if (r.error)
    text += "robot error " + ErrorText(r.error) + ": " + SystemErrorMeaning(r.error);
  else
    text += SystemStateName(r.state);
  Emit(out, {text},
       json{{"event", "state"},
            {"job", r.job},
            {"t", JsonSeconds(r.ms)},
            {"state", SystemStateName(r.state)},
            {"error", r.error},
            {"error_name", SystemErrorName(r.error)}});
}

void Show(Output &out, const record::ErrorClearing &r) {
  json object = {{"event", "clear"},
                 {"job", r.job},
                 {"t", JsonSeconds(r.ms)},
                 {"error", r.error},
                 {"error_name", SystemErrorName(r.error)}};
  // Checked ahead of the refusal, so an error left from before is told as such even if refused is
  // filled in, and that member then stays out of the object.
  if (r.before) {
    object["before"] = true;
    Emit(out, {Stamp(r.ms) + r.job + ": clearing error " + ErrorText(r.error) + " left from before (--clear-first)"},
         object);
    return;
  }
  // With no refused command there is nothing to send again: the text says the job goes on, and the
  // object has neither "before" nor "refused".
  if (r.refused.empty()) {
    Emit(out, {Stamp(r.ms) + r.job + ": clearing error " + ErrorText(r.error) + "; the job goes on"}, object);
    return;
  }
  object["refused"] = r.refused;
  Emit(out, {Stamp(r.ms) + r.job + ": " + r.refused + " refused: clearing error " + ErrorText(r.error) +
             "; trying again"},
       object);
}

void Show(Output &out, const record::CoverWait &r) {
  // The nullopt makes this a text-only record: in JSON mode Emit writes nothing for it.
  Emit(out, {Stamp(r.ms) + r.job + ": waiting for the cover to be closed"}, std::nullopt);
}

void Show(Output &out, const record::Cancelling &r) {
  json object = {{"event", "cancelling"}, {"job", r.job}, {"t", JsonSeconds(r.ms)}};
  if (!r.by.empty()) object["by"] = r.by;
  Emit(out, {Stamp(r.ms) + r.job + ": interrupted" + (r.by.empty() ? "" : " by " + r.by) + ": cancelling the job"},
       object);
}

void Show(Output &out, const record::JobProgress &r) {
  out.Progress(r.job + ": " + SystemStateName(r.state) + " for " + Duration(r.for_ms));
}

// Text only here; in JSON the places travel in the "discs" member of the job's end record.
void Show(Output &out, const record::DiscPlaces &r) { Emit(out, DiscPlacesLines(r), std::nullopt); }

static json PlacesJson(const record::DiscPlaces &places) {
  json list = json::array();
  for (const auto &[disc, location] : places.discs) list.push_back({{"disc", disc}, {"place", SimLocationWord(location)}});
  return list;
}

// The text is built as a list of lines in reading order: the result, the discs moved, what the
// operator has to do, the standing error, the places. The JSON object carries the facts without
// that advice, so a change to the wording leaves the object alone.
void Show(Output &out, const record::JobEnded &r) {
  json moved = json::array();
  std::string moved_text;
  for (const record::DiscMove &m : r.moved) {
    moved.push_back({{"disc", m.disc}, {"from", SimLocationWord(m.from)}, {"to", SimLocationWord(m.to)}});
    // Moves are joined on one line as "disc 3 X -> Y; disc 4 X -> Y", X and Y being the place
    // words; the separator is left out while the text is still empty.
    moved_text += (moved_text.empty() ? "" : "; ") +
                  ("disc " + std::to_string(m.disc) + " " + SimLocationWord(m.from) + " -> " + SimLocationWord(m.to));
  }
  std::string line = Stamp(r.ms) + r.job + ": " + JobEndWord(r.end) + " after " + Duration(r.took_ms);
  if (r.error) line += ", error " + ErrorText(r.error) + ": " + SystemErrorMeaning(r.error);
  // Both kinds of repair count together: one recovery and two cleared errors read "3 recoveries".
  // With none, "no recovery needed" is said only of a job that ended as done.
  const size_t repairs = r.recoveries.size() + r.cleared.size();
  if (repairs)
    line += ", " + std::to_string(repairs) + (repairs == 1 ? " recovery" : " recoveries");
  else if (r.end == JobEnd::kDone)
    line += ", no recovery needed";
  std::vector<std::string> lines = {line};
  if (!moved_text.empty()) lines.push_back("  " + moved_text);
  const std::string clear = "discrobot clear-error " + r.number;
  // This case comes before the two for a robot error, so that a dropped disc never gets the line
  // that offers --retry.
  if (r.dropped) {
    // Never cleared by the host: the next disc would follow it.
    std::string fell = "  a disc fell";
    if (const std::string where = DropWhere(r.error); !where.empty()) fell += " " + where;
    if (!r.fell.empty()) {
      fell += " (disc";
      // Discs 4 and 7 give " (disc 4, 7, now on the robot's floor)": the first number follows a
      // space, the later ones a comma.
      for (size_t i = 0; i < r.fell.size(); ++i) fell += (i ? ", " : " ") + std::to_string(r.fell[i]);
      fell += ", now on the robot's floor)";
    }
    // The command to clear the error is given only if the job ended in a robot error; otherwise
    // picking up the disc is all that is asked.
    lines.push_back(fell + (r.end == JobEnd::kRobotError
                                ? ": pick it up, then run " + clear + "; --retry never clears a dropped disc"
                                : ": pick it up"));
  } else if (r.end == JobEnd::kRobotError && ClearingCanHelp(r.error)) {
    lines.push_back("  the robot waits in its error: clear it with " + clear + ", or let --retry clear it");
  } else if (r.end == JobEnd::kRobotError) {
    lines.push_back("  the robot waits in its error: see to it (" + SystemErrorMeaning(r.error) + "), then run " +
                    clear);
  }
  if (r.standing)
    lines.push_back("  its status shows the error as " + ErrorText(r.standing) + ", the name later commands give it");
  // In text the places follow only a cancelled job, but the JSON object gets them whenever the
  // record has them.
  if (r.end == JobEnd::kCancelled && r.places) {
    const std::vector<std::string> places = DiscPlacesLines(*r.places);
    lines.insert(lines.end(), places.begin(), places.end());
  }
  // A job that ended as done still has "ok" false when state_lost is set, so "end" and "ok" can
  // differ.
  json end = {{"event", "end"},
              {"job", r.job},
              {"robot", r.robot},
              {"end", JobEndWord(r.end)},
              {"ok", r.end == JobEnd::kDone && !r.state_lost},
              {"error", r.error},
              {"error_name", SystemErrorName(r.error)},
              {"seconds", JsonSeconds(r.took_ms)},
              {"recoveries", r.recoveries},
              {"cleared", r.cleared},
              {"moved", moved}};
  if (r.places) end["discs"] = PlacesJson(*r.places);
  if (r.dropped) {
    end["dropped"] = true;
    end["fell"] = r.fell;
  }
  if (r.standing) {
    end["standing_error"] = r.standing;
    end["standing_error_name"] = SystemErrorName(r.standing);
  }
  // The line of the failure, after this, says why.
  if (r.state_lost) end["state_lost"] = *r.state_lost;
  Emit(out, lines, end);
}

void Show(Output &out, const record::BackgroundStarted &r) {
  Emit(out,
       {r.robot + ": " + r.job + " started; it goes on in process " + std::to_string(r.process) +
        " (discrobot jobs tells how it ends, discrobot cancel stops it)"},
       json{{"event", "started"}, {"job", r.job}, {"robot", r.robot}, {"process", r.process}});
}

void Show(Output &out, const record::BackgroundCancelled &r) {
  const std::string process = "discrobot process " + std::to_string(r.process);
  std::vector<std::string> lines;
  if (r.ended)
    lines = {r.robot + ": cancelled the " + r.job + " of " + process + ", which has ended",
             "  it was: " + r.command +
                 (r.background ? " (a background job; discrobot jobs tells how it ended)" : " (in another terminal)")};
  else
    lines = {r.robot + ": asked " + process + " to cancel its " + r.job + "; it has not ended in 30 s"};
  // "cancelled" is true in both outcomes; "ended" is what tells a process that has finished from
  // one that was only asked to.
  Emit(out, lines,
       json{{"event", "cancel"},
            {"robot", r.robot},
            {"process", r.process},
            {"cancelled", true},
            {"job", r.job},
            {"command", r.command},
            {"background", r.background},
            {"ended", r.ended}});
}

void Show(Output &out, const record::Failed &r) {
  Emit(out, {"discrobot: " + r.error}, json{{"event", "error"}, {"status", r.status}, {"error", r.error}});
}

std::string Seconds(uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

// A piece that does not fit is skipped, not cut, and later ones are still tried: with 40 columns
// the room is 39, so after a first piece of 20 one of 25 is left out and one of 15 still goes in.
// The first piece is added even if it is too wide.
std::string Fitted(Output &out, const std::vector<std::string> &pieces) {
  const size_t columns = out.Columns();
  // The test keeps the unsigned subtraction from wrapping to a huge room when the width is 0.
  const size_t room = columns > 1 ? columns - 1 : 0;
  std::string line;
  for (size_t i = 0; i < pieces.size(); ++i)
    if (i == 0 || DisplayWidth(line) + DisplayWidth(pieces[i]) <= room) line += pieces[i];
  return line;
}

void Emit(Output &out, const std::vector<std::string> &lines, const std::optional<nlohmann::json> &object) {
  if (out.json()) {
    // A record without an object leaves no trace in JSON mode; its text lines are dropped too.
    if (object) out.Object(*object);
    return;
  }
  for (const std::string &line : lines) out.Line(line);
}

}  // namespace render

std::vector<std::string> DiscPlacesLines(const record::DiscPlaces &places) {
  // No discs means no lines at all, not even the heading, so a caller can append the result
  // without a check.
  if (places.discs.empty()) return {};
  // The map puts the places in order of their location codes, not of their names; within a place
  // the discs keep the order of the record.
  std::map<uint32_t, std::vector<uint32_t>> by_place;
  for (const auto &[disc, location] : places.discs) by_place[location].push_back(disc);
  std::vector<std::string> lines = {"where every disc is:"};
  for (const auto &[location, list] : by_place) {
    char head[64];
    std::snprintf(head, sizeof head, "  %-12s %2zu: ", SimLocationWord(location).c_str(), list.size());
    lines.push_back(head + Ranges(list));
  }
  // The verdict is read from the record's flag; the lists above are not counted to reach it.
  lines.push_back(places.accounted ? "  every disc accounted for" : "  SOME DISCS ARE UNACCOUNTED FOR");
  return lines;
}

void Renderer::Take(const Record &record) {
  // The time left of a run is told from what the progress lines before
  // told.
  if (const auto *progress = std::get_if<record::RunProgress>(&record)) {
    // Passing estimate_ lets the time left be capped by the one told before; the overload without
    // it starts from an empty estimate each time.
    render::Show(out_, *progress, estimate_);
    return;
  }
  // The lambda is compiled for every type a Record can hold, so a new record type needs its own
  // Show. That includes RunProgress, whose overload without an estimate must exist although the
  // return above keeps it from being called here.
  std::visit([this](const auto &r) { render::Show(out_, r); }, record);
}

}  // namespace cli
