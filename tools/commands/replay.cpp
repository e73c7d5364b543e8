// replay: a recording of a session brought back through the library on
// this machine, on virtual time, with the recorded host's calls made again;
// or, with --story, the session told as an operator reads it.
#include <memory>

#include "commands/commands.h"
#include "host/render.h"
#include "words/codes.h"

namespace cli {
namespace {
// Named too: the files of the host are compiled together.
namespace replay_cmd {

struct ReplayArgs {
  std::string file;
  bool story = false;
};

// A replay that is freed however the command ends.
struct Loaded {
  discrobot_sim_replay *replay = nullptr;
  ~Loaded() {
    if (replay) discrobot_sim_replay_destroy(replay);
  }
};

const char *StoryKind(uint32_t kind) {
  switch (kind) {
    case DISCROBOT_SIM_STORY_START: return "start";
    case DISCROBOT_SIM_STORY_ROBOTS: return "robots";
    case DISCROBOT_SIM_STORY_CALL: return "call";
    case DISCROBOT_SIM_STORY_REFUSED: return "refused";
    case DISCROBOT_SIM_STORY_JOB: return "job";
    case DISCROBOT_SIM_STORY_COMMAND: return "command";
    case DISCROBOT_SIM_STORY_STATUS: return "status";
    case DISCROBOT_SIM_STORY_ERROR: return "error";
    case DISCROBOT_SIM_STORY_TRAY: return "tray";
    default: return "end";
  }
}

int Story(Output &out, discrobot_sim_replay *replay) {
  Renderer renderer(out);
  const uint32_t count = discrobot_sim_replay_story_count(replay);
  for (uint32_t i = 0; i < count; ++i) {
    discrobot_sim_story_item item{};
    if (discrobot_sim_replay_story_item(replay, i, &item) != DISCROBOT_SIM_OK) break;
    record::StoryLine line;
    line.ms = item.ms;
    line.kind = StoryKind(item.kind);
    line.robot = item.robot;
    line.thread = item.thread;
    line.text = item.text;
    line.line = item.line;
    renderer.Take(line);
  }
  return kExitOk;
}

int Run(Output &out, const ReplayArgs &args) {
  Loaded loaded;
  char error[512] = "";
  const int32_t result = discrobot_sim_replay_load(args.file.c_str(), &loaded.replay, error, sizeof error);
  if (result != DISCROBOT_SIM_OK) throw Failure(kExitSetup, "cannot replay " + args.file + ": " + error);
  if (args.story) return Story(out, loaded.replay);
  discrobot_sim_replay_result r{};
  if (discrobot_sim_replay_run(loaded.replay, &r) != DISCROBOT_SIM_OK)
    throw Failure(kExitUnexpected, "cannot replay " + args.file + ": the library is in use in this process");
  char report[4096];
  discrobot_sim_replay_report(&r, report, sizeof report);
  record::ReplayEnded ended;
  ended.file = args.file;
  ended.outcome = r.outcome == DISCROBOT_SIM_REPLAY_SAME       ? "no divergence"
                  : r.outcome == DISCROBOT_SIM_REPLAY_DIVERGED ? "diverged"
                                                               : "recording ended";
  ended.host_calls = r.host_calls;
  ended.port_calls = r.port_calls;
  ended.seq = r.seq;
  ended.line = r.line;
  ended.thread = r.thread;
  ended.recorded = r.recorded;
  ended.came = r.came;
  ended.after = r.host_call;
  ended.last_status = r.last_status;
  ended.report = report;
  Renderer(out).Take(ended);
  return r.outcome == DISCROBOT_SIM_REPLAY_DIVERGED ? kExitDiverged : kExitOk;
}

Invocation SetUp(CommandOptions &o) {
  auto args = std::make_shared<ReplayArgs>();
  o.Argument("FILE", args->file, "the recording (DISCROBOT_RECORD=FILE, or discrobot --record FILE)", {}, true);
  o.Flag("--story", args->story, "tell the recorded session as an operator reads it, without replaying it");
  Invocation invocation;
  // The replay brings its own ports and clock: no robots, real or simulated.
  invocation.alone = [args](Output &out) { return Run(out, *args); };
  return invocation;
}

}  // namespace replay_cmd
}  // namespace

const Command kReplayCommand{"replay",
                             "replay a recorded session through the library on virtual time, or tell its story",
                             "discrobot replay session.jsonl\ndiscrobot replay --story session.jsonl",
                             replay_cmd::SetUp};

}  // namespace cli
