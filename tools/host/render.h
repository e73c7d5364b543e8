// The command line's output made from its records, in one place: each
// record's lines of text and its JSON object are written side by side here,
// and nowhere else, so that the two say the same and the JSON schema has
// one definition (docs/cli.md lists it).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/records.h"
#include "term/output.h"

namespace cli {

namespace render {
// The time left of a publishing run as its progress lines have told it: it
// only goes down. Times are robot milliseconds since the run's first disc.
struct Estimate {
  uint32_t done = 0;            // discs at their end, at the last line
  uint64_t done_at_ms = 0;      // when the last of them got there
  std::optional<uint64_t> left_ms;  // the time left last told
};
// The time left after this progress, in robot milliseconds (none: not
// known yet, or nothing left): the run's time per disc so far, for the
// discs still to come, the one under way less the time it has been at it;
// never more than the time told before.
std::optional<uint64_t> TimeLeft(const record::RunProgress &r, Estimate &estimate);
}  // namespace render

class Renderer final : public RecordSink {
 public:
  explicit Renderer(Output &out) : out_(out) {}
  void Take(const Record &record) override;
  Output &output() { return out_; }

 private:
  Output &out_;
  render::Estimate estimate_;
};

// The text of a disc's places: "where every disc is:" and a line a place.
std::vector<std::string> DiscPlacesLines(const record::DiscPlaces &places);
// The lines a status takes in text, for the redraw that replaces it.
size_t StatusLineCount(const record::StatusShown &shown);


namespace render {
// The lines in text mode, the object in JSON mode (none: text only): the
// two renderings of one record, each written only where it belongs.
void Emit(Output &out, const std::vector<std::string> &lines, const std::optional<nlohmann::json> &object);
// A progress line of pieces: the first, then each of the others that fits
// whole after those before it, within a column less than the terminal.
std::string Fitted(Output &out, const std::vector<std::string> &pieces);
// "12.5 s": robot time as the time stamps give it.
std::string Seconds(uint64_t ms);
// "8 SYSERR_NOT_PICKED": an error by its code and its one name.
std::string ErrorText(uint32_t error);

// Each record's two renderings (those of the publishing run, in
// render_publish.cpp; of a robot and the commands beside a job, in
// render_robots.cpp; a job's, in render.cpp).
void Show(Output &out, const record::JobStarted &r);
void Show(Output &out, const record::CommandSent &r);
void Show(Output &out, const record::TrayMoved &r);
void Show(Output &out, const record::Recovery &r);
void Show(Output &out, const record::Detail &r);
void Show(Output &out, const record::JobState &r);
void Show(Output &out, const record::ErrorClearing &r);
void Show(Output &out, const record::CoverWait &r);
void Show(Output &out, const record::Cancelling &r);
void Show(Output &out, const record::JobProgress &r);
void Show(Output &out, const record::DiscPlaces &r);
void Show(Output &out, const record::JobEnded &r);
void Show(Output &out, const record::BackgroundStarted &r);
void Show(Output &out, const record::BackgroundCancelled &r);
void Show(Output &out, const record::Failed &r);
void Show(Output &out, const record::HolderGone &r);
void Show(Output &out, const record::JobsListed &r);
void Show(Output &out, const record::StoryLine &r);
void Show(Output &out, const record::ReplayEnded &r);
void Show(Output &out, const record::ActionSent &r);
void Show(Output &out, const record::ErrorCleared &r);
void Show(Output &out, const record::DiscsChecked &r);
void Show(Output &out, const record::PrintingWaited &r);
void Show(Output &out, const record::PrintSent &r);
void Show(Output &out, const record::StatusShown &r);
void Show(Output &out, const record::StatusLive &r);
void Show(Output &out, const record::InfoShown &r);
void Show(Output &out, const record::OptionsShown &r);
void Show(Output &out, const record::FreshWorld &r);
void Show(Output &out, const record::RobotList &r);
void Show(Output &out, const record::PrinterSettingsShown &r);
void Show(Output &out, const record::PublishStarted &r);
void Show(Output &out, const record::DiscEvent &r);
void Show(Output &out, const record::DiscDone &r);
void Show(Output &out, const record::RunStopped &r);
void Show(Output &out, const record::RunProgress &r);  // with no estimate before it
void Show(Output &out, const record::RunProgress &r, Estimate &estimate);
void Show(Output &out, const record::RunSummary &r);
}  // namespace render

}  // namespace cli
