// The publishing run's records, rendered: its opening lines, each disc's
// steps, the progress line of a terminal, and the summary.
#include <algorithm>
#include <cstdio>

#include "host/render.h"
#include "words/codes.h"
#include "world/scenario.h"

namespace cli {
namespace render {
namespace {

using nlohmann::json;
using record::Fate;

std::string DiscName(uint32_t number) { return "disc " + std::to_string(number); }

// A step within a disc's way, which a terminal's progress line shows
// instead of a line of its own.
bool Fine(record::DiscStep step) { return step != record::DiscStep::kInterrupted; }

const char *StepText(record::DiscStep step) {
  switch (step) {
    case record::DiscStep::kLoaded: return ": in the recorder";
    case record::DiscStep::kRecorded: return ": recorded";
    case record::DiscStep::kRecordingFailed: return ": recording failed; to the reject, unprinted";
    case record::DiscStep::kPrinted: return ": printed";
    case record::DiscStep::kInterrupted: return ": interrupted while recording; the disc stays in the recorder";
  }
  return "";
}

const char *StepEvent(record::DiscStep step) {
  switch (step) {
    case record::DiscStep::kLoaded: return "loaded";
    case record::DiscStep::kRecorded: return "recorded";
    case record::DiscStep::kRecordingFailed: return "recording-failed";
    case record::DiscStep::kPrinted: return "printed";
    case record::DiscStep::kInterrupted: return "interrupted";
  }
  return "";
}

std::string Padded(const std::string &text, size_t width) {
  const size_t used = DisplayWidth(text);
  return used < width ? text + std::string(width - used, ' ') : text;
}

// Below this many columns a terminal shows the summary as a name and a
// value a line: the box would not fit.
constexpr size_t kBoxColumns = 70;

// The summary's box: as wide as its longest value, within 80 columns (or
// the terminal's, from kBoxColumns); a value longer than that goes on over
// more rows. On a narrower terminal a name and its value on a line, the
// value folded under itself.
void ShowBox(Output &out, const std::vector<std::pair<std::string, std::string>> &rows) {
  constexpr size_t kNames = 17, kLeast = 44;
  const size_t columns = out.terminal() ? std::min<size_t>(80, out.Columns()) : 80;
  if (columns < kBoxColumns) {
    for (const auto &[name, value] : rows) out.Line("  " + Padded(name, kNames) + " " + value);
    return;
  }
  const size_t most = columns - kNames - 9;
  size_t width = kLeast;
  for (const auto &row : rows) width = std::max(width, std::min(most, DisplayWidth(row.second)));
  const std::string rule = "  +" + std::string(kNames + 2, '-') + "+" + std::string(width + 2, '-') + "+";
  out.Line(rule);
  for (const auto &[name, value] : rows) {
    const std::vector<std::string> parts = Fold(value, width);
    for (size_t i = 0; i < parts.size(); ++i)
      out.Line("  | " + Padded(i ? "" : name, kNames) + " | " + Padded(parts[i], width) + " |");
  }
  out.Line(rule);
}

// The time per disc of the discs that got to their end.
struct Times {
  uint64_t least = 0, most = 0, sum = 0;
  uint32_t timed = 0;
  uint64_t Average() const { return timed ? sum / timed : 0; }
  std::string Text() const {
    if (!timed) return "-";
    if (timed == 1) return Duration(sum);
    if (least == most) return Duration(least) + " each";
    return Duration(Average()) + " on average (" + Duration(least) + " to " + Duration(most) + ")";
  }
};

Times TimesOf(const std::vector<record::DiscRecord> &records) {
  Times t;
  for (const record::DiscRecord &d : records) {
    if (d.fate == Fate::kUnfinished) continue;
    t.least = t.timed ? std::min<uint64_t>(t.least, d.ms) : d.ms;
    t.most = std::max<uint64_t>(t.most, d.ms);
    t.sum += d.ms;
    ++t.timed;
  }
  return t;
}

// Calls take with the number of each disc of the run listed in a place
// (and of that fate, when one is given), in their order.
template <class Take>
void EachListedAt(const record::RunSummary &r, uint32_t place, std::optional<Fate> fate, Take take) {
  for (uint32_t i = 0; i < r.records->size(); ++i) {
    const record::DiscRecord &d = (*r.records)[i];
    if (d.listed && d.place == place && (!fate || d.fate == *fate)) take(i + 1);
  }
}

// Runs of numbers as ranges ("1-7, 9, 11-12"), and how many, taken one
// number at a time: a run of 100,000 discs needs no list of them.
struct RangesText {
  std::string text;
  uint32_t count = 0, first = 0, last = 0;
  void Add(uint32_t n) {
    if (count++ && n == last + 1) {
      last = n;
      return;
    }
    Close();
    first = last = n;
  }
  void Close() {
    if (!count || first == 0) return;
    text += (text.empty() ? "" : ", ") + std::to_string(first) + (last > first ? "-" + std::to_string(last) : "");
    first = 0;
  }
  std::string Done() {
    Close();
    return text;
  }
};

// "discs 1-4, 6-12 published; disc 5 rejected, unprinted; 3 not in the run"
std::string PlaceText(const record::RunSummary &r, const record::PlaceCount &p) {
  std::string text;
  for (const Fate fate : {Fate::kPublished, Fate::kRejected, Fate::kUnfinished}) {
    RangesText numbers;
    if (p.run) EachListedAt(r, p.place, fate, [&](uint32_t n) { numbers.Add(n); });
    if (!numbers.count) continue;
    const uint32_t count = numbers.count;
    text += (text.empty() ? "" : "; ") + std::string(count == 1 ? "disc " : "discs ") + numbers.Done() + " " +
            FateWord(fate) + (fate == Fate::kRejected ? ", unprinted" : "");
  }
  if (p.others && text.empty()) return "not in the run";
  if (p.others) text += "; " + std::to_string(p.others) + " not in the run";
  return text;
}

std::string PlaceWordOf(uint32_t place) { return SimLocationWord(kDiscPlaces[place]); }

void ShowSummaryText(Output &out, const record::RunSummary &r) {
  std::string rejected_text = std::to_string(r.rejected);
  std::vector<uint32_t> rejected_list;
  for (uint32_t i = 0; i < r.records->size(); ++i)
    if ((*r.records)[i].fate == Fate::kRejected) rejected_list.push_back(i + 1);
  if (!rejected_list.empty())
    rejected_text += std::string(" (recording failed: ") + (rejected_list.size() == 1 ? "disc " : "discs ") +
                     Ranges(rejected_list) + ")";
  const size_t recovered = r.recoveries.size() + r.cleared.size();
  const std::string recovered_text = std::to_string(recovered) + " (by the library " +
                                     std::to_string(r.recoveries.size()) + ", errors cleared " +
                                     std::to_string(r.cleared.size()) + ")";
  out.Line("");
  out.Line("publishing run " + r.ending);
  if (!r.repairs.empty()) {
    out.Line("recoveries:");
    for (const std::string &repair : r.repairs) out.Line("  " + repair);
  }
  if (r.places && !r.places->empty()) {
    out.Line("where every disc is:");
    for (const record::PlaceCount &p : *r.places) {
      char head[64];
      std::snprintf(head, sizeof head, "  %-12s %2zu: ", PlaceWordOf(p.place).c_str(), size_t{p.run} + p.others);
      out.Line(head + PlaceText(r, p));
    }
    out.Line(r.accounted.value_or(true) ? "  every disc accounted for" : "  SOME DISCS ARE UNACCOUNTED FOR");
  }
  ShowBox(out, {{"discs published", std::to_string(r.published) + " of " + std::to_string(r.discs)},
                {"discs rejected", rejected_text},
                {"errors recovered", recovered_text},
                {"time per disc", TimesOf(*r.records).Text()},
                {"total", Duration(r.total_ms) + (r.virtual_time ? " of robot time" : "")}});
  // Last, where the operator looks once the run is over.
  if (!r.next.empty()) out.Line("next: " + r.next);
}

// The stop's record as the summary's member.
json StopJson(const record::RunStopped &s) {
  json stop = {{"disc", s.disc},       {"step", s.step},     {"end", JobEndWord(s.end)},
               {"error", s.error},     {"error_name", s.error ? s.error_name : SystemErrorName(0)},
               {"refusal", s.refusal}, {"status", s.status}, {"dropped", s.dropped}};
  if (s.standing) {
    stop["standing_error"] = s.standing;
    stop["standing_error_name"] = SystemErrorName(s.standing);
  }
  return stop;
}

// An object's members as JSON text, without its braces.
std::string Members(const json &object) {
  const std::string text = JsonText(object);
  return text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
}

// The summary object, one line, written as it is made: it lists every disc
// of the run, and a run of 100,000 discs must not hold them all as JSON.
// Its members come in the order of a JSON object's keys (by name), the
// lists of discs among them.
void ShowSummaryJson(Output &out, const record::RunSummary &r) {
  const Times times = TimesOf(*r.records);
  json before = {{"cleared", r.cleared}, {"discs", r.discs}, {"ending", r.ending}, {"event", "summary"},
                 {"ok", r.ok}};
  if (r.accounted) before["accounted"] = *r.accounted;
  if (!r.next.empty()) before["next"] = r.next;
  json after = {{"published", r.published},
                      {"recovered", r.recoveries.size() + r.cleared.size()},
                      {"recoveries", r.recoveries},
                      {"rejected", r.rejected},
                      {"robot", r.robot},
                      {"seconds", JsonSeconds(r.total_ms)},
                      {"seconds_per_disc", times.timed ? JsonSeconds(times.Average()) : 0.0}};
  if (!r.ok) after["status"] = r.status;
  if (r.stop) after["stop"] = StopJson(*r.stop);
  std::ostream &stream = out.stream();
  stream << '{' << Members(before) << ",\"per_disc\":[";
  for (uint32_t i = 0; i < r.records->size(); ++i) {
    const record::DiscRecord &d = (*r.records)[i];
    json disc = {{"disc", i + 1}, {"fate", FateWord(d.fate)}, {"seconds", JsonSeconds(d.ms)}};
    if (d.place != record::kNoPlace) disc["place"] = PlaceWordOf(d.place);
    stream << (i ? "," : "") << JsonText(disc);
  }
  stream << ']';
  if (r.places) {
    stream << ",\"places\":[";
    for (size_t i = 0; i < r.places->size(); ++i) {
      const record::PlaceCount &p = (*r.places)[i];
      stream << (i ? "," : "") << "{\"count\":" << size_t{p.run} + p.others << ",\"discs\":[";
      bool first = true;
      if (p.run)
        EachListedAt(r, p.place, std::nullopt, [&](uint32_t n) {
          stream << (first ? "" : ",") << n;
          first = false;
        });
      stream << "],\"others\":" << p.others << ",\"place\":" << JsonText(PlaceWordOf(p.place)) << '}';
    }
    stream << ']';
  }
  stream << ',' << Members(after) << "}\n" << std::flush;
}

}  // namespace

void Show(Output &out, const record::PublishStarted &r) {
  Emit(out,
       {"publishing " + std::to_string(r.discs) + (r.discs == 1 ? " disc" : " discs") + " on " + r.robot + ", on " +
            r.where,
        std::string("  input: ") + (r.kiosk ? "right bin, then left (kiosk mode)" : "right bin") + "; output: " +
            r.output + "; failed recordings: reject, unprinted; recording " + r.recording,
        // The one name of a disc, said once.
        r.discs == 1 ? "  disc 1: the disc the run takes from the input"
                     : "  disc 1 to " + std::to_string(r.discs) +
                           ": the run's discs, in the order it takes them from the input"},
       json{{"event", "publish"},
            {"robot", r.robot},
            {"discs", r.discs},
            {"kiosk", r.kiosk},
            {"output", r.output},
            {"failed_recordings", r.failed_recordings}});
}

void Show(Output &out, const record::DiscEvent &r) {
  std::string text = StepText(r.step);
  // A recording command that failed says how: its line is shown on a
  // terminal too.
  const bool said = r.exit && r.step == record::DiscStep::kRecordingFailed;
  if (said) text = ": recording failed (the command exited with " + std::to_string(*r.exit) + "); to the reject, unprinted";
  if (said || !Fine(r.step) || !out.terminal()) out.Line(Stamp(r.ms) + DiscName(r.disc) + text);
  json object = {{"event", StepEvent(r.step)}, {"disc", r.disc}, {"t", JsonSeconds(r.ms)}};
  if (r.exit) object["exit"] = *r.exit;
  out.Object(object);
}

void Show(Output &out, const record::DiscDone &r) {
  out.Line(Stamp(r.ms) + DiscName(r.disc) + ": " + FateWord(r.fate) + " in " + Duration(r.took_ms));
  out.Object({{"event", FateWord(r.fate)}, {"disc", r.disc}, {"seconds", JsonSeconds(r.took_ms)},
              {"t", JsonSeconds(r.ms)}});
}

// Told in words by the summary's ending, which comes next.
void Show(Output &, const record::RunStopped &) {}

std::optional<uint64_t> TimeLeft(const record::RunProgress &r, Estimate &estimate) {
  if (r.done != estimate.done) {
    estimate.done = r.done;
    estimate.done_at_ms = r.elapsed_ms;
  }
  if (r.done == 0 || r.done >= r.discs) return std::nullopt;
  const uint64_t per_disc = estimate.done_at_ms / r.done;
  const uint64_t into = r.elapsed_ms - std::min(r.elapsed_ms, estimate.done_at_ms);
  uint64_t left = per_disc * (r.discs - r.done - 1) + (per_disc > into ? per_disc - into : 0);
  // A disc slower than those before makes the estimate of the rest larger:
  // the time told waits for it instead of going back up.
  if (estimate.left_ms) left = std::min(left, *estimate.left_ms);
  estimate.left_ms = left;
  return left;
}

// Where the run is first, its bar as wide as the terminal has room for;
// then the disc under way and the time left (on a terminal narrower than
// 80 columns the time left first), then the counts, each as the terminal
// has room for it whole.
void Show(Output &out, const record::RunProgress &r, Estimate &estimate) {
  const size_t columns = out.Columns();
  const uint32_t width = columns >= 100 ? 20 : columns >= 50 ? 8 : 5;
  const uint32_t filled = r.discs ? static_cast<uint32_t>(uint64_t{r.done} * width / r.discs) : width;
  std::string bar(filled, '#');
  bar += std::string(width - filled, '.');
  const std::string head = "[" + bar + "] " + std::to_string(r.done) + "/" + std::to_string(r.discs);
  const std::string disc =
      "  disc " + std::to_string(r.done + 1 > r.discs ? r.discs : r.done + 1) + ": " + r.phase;
  std::string left_text;
  if (const std::optional<uint64_t> left = TimeLeft(r, estimate)) {
    // On virtual time the robot's time runs at the speed the run is paced
    // at: told in real time, as the user waits for it, unless it runs as
    // fast as it goes.
    if (!r.virtual_time)
      left_text = "  ~" + Duration(*left) + " left (real time)";
    else if (r.speed > 0)
      left_text = "  ~" + Duration(static_cast<uint64_t>(static_cast<double>(*left) / r.speed)) + " left (real time)";
    else
      left_text = "  ~" + Duration(*left) + " left (robot time)";
  }
  char counts[128];
  std::snprintf(counts, sizeof counts, "  published %u, rejected %u, recovered %zu", r.published, r.rejected,
                r.recovered);
  std::vector<std::string> pieces = {head};
  if (columns >= 80) pieces.push_back(disc);
  if (!left_text.empty()) pieces.push_back(left_text);
  if (columns < 80) pieces.push_back(disc);
  pieces.push_back(counts);
  out.Progress(Fitted(out, pieces));
}

void Show(Output &out, const record::RunProgress &r) {
  Estimate none;
  Show(out, r, none);
}

void Show(Output &out, const record::RunSummary &r) {
  out.EndProgress();
  ShowSummaryText(out, r);
  if (out.json()) ShowSummaryJson(out, r);
}

}  // namespace render
}  // namespace cli
