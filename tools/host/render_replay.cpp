// The renderings of a replay: the session a recording tells (--story), and
// how the replay of it ended, its divergence in words.
#include "host/render.h"

namespace cli {
namespace render {

using nlohmann::json;

// Both forms treat an empty robot name as absent: the text drops the "name: " prefix and the JSON
// gives null, as it does for an empty thread.
void Show(Output &out, const record::StoryLine &r) {
  std::string text = Stamp(r.ms);
  if (!r.robot.empty()) text += r.robot + ": ";
  text += r.text;
  Emit(out, {text},
       json{{"event", "story"},
            {"t", JsonSeconds(r.ms)},
            {"kind", r.kind},
            {"robot", r.robot.empty() ? json(nullptr) : json(r.robot)},
            {"thread", r.thread.empty() ? json(nullptr) : json(r.thread)},
            {"line", r.line},
            {"text", r.text}});
}

void Show(Output &out, const record::ReplayEnded &r) {
  std::vector<std::string> lines;
  size_t at = 0;
  // The test is <= so that an empty report still gives one empty line, and a newline at the end
  // gives a last empty one. For "a\nb", at goes 0, 2, 4: the second find returns npos, min caps it
  // at the size 3, and 4 ends the loop.
  while (at <= r.report.size()) {
    const size_t end = std::min(r.report.find('\n', at), r.report.size());
    lines.push_back(r.report.substr(at, end - at));
    at = end + 1;
  }
  json object = {{"event", "replay"},         {"file", r.file},
                 {"outcome", r.outcome},      {"host_calls", r.host_calls},
                 {"library_calls", r.port_calls}};
  if (r.outcome == "diverged") {
    object["divergence"] = {{"call", r.seq},
                            {"line", r.line},
                            {"thread", r.thread},
                            {"recorded", r.recorded},
                            {"came", r.came},
                            {"after", r.after.empty() ? json(nullptr) : json(r.after)},
                            {"last_status", r.last_status.empty() ? json(nullptr) : json(r.last_status)}};
  } else if (r.outcome == "recording ended") {
    // Here came holds how the recording ended; in a divergence it is the call that came.
    object["ending"] = r.came;
  }
  Emit(out, lines, object);
}

}  // namespace render
}  // namespace cli
