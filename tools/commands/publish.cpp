// publish: a whole publishing run (host/publish_run.h) on one robot, as its
// options and the scenario's "publish" section make it, told through the
// command line's renderer.
#include <algorithm>
#include <memory>
#include <variant>

#include "commands/commands.h"
#include "host/session.h"
#include "discrobot/robot.h"
#include "host/background.h"
#include "host/publish_run.h"
#include "host/render.h"
#include "words/codes.h"

namespace cli {
namespace {
// Named too: the files of the host are compiled together.
namespace publish_cmd {

struct PublishArgs {
  std::string robot;
  std::optional<uint32_t> discs;
  double record_s = -1;                // --record-time; <0: not given
  std::optional<uint32_t> record_ms;   // --record-ms, the old name in milliseconds
  std::string record_cmd;
  std::optional<std::vector<uint32_t>> failed_recordings;
  std::string output = "";  // left, right, reject, default; empty: as the scenario or default
  bool kiosk = false;
  bool clear_first = false;
  bool no_wait = false;
  int retries = 2;
};

// The run as the options and the scenario's "publish" settings make it.
void Configure(PublishSettings &run, const PublishArgs &a, const nlohmann::json &cfg) {
  run.discs = a.discs.value_or(cfg.value("discs", 12u));
  run.record_ms = a.record_s >= 0 ? static_cast<uint32_t>(a.record_s * 1000)
                                  : a.record_ms.value_or(cfg.value("record_ms", 20000u));
  run.record_cmd = a.record_cmd;
  run.retries = a.retries;
  run.clear_first = a.clear_first;
  // The command's exit status says which discs fail: a simulated failure
  // beside it would say nothing.
  if (!a.record_cmd.empty() && a.failed_recordings)
    throw Failure(kExitUsage, "--fail and --record-cmd cannot go together: the recording command's exit status "
                              "says which discs fail");
  const std::string output = !a.output.empty() ? a.output : cfg.value("output", std::string("default"));
  run.output = ParseLocation(output, "output");
  if (run.output == LOCATION_PRINTER) throw Failure(kExitUsage, "the output cannot be the printer");
  if (run.discs == 0) throw Failure(kExitUsage, "--discs must be 1 or more");
  const std::string range = run.discs == 1 ? "only disc 1" : "discs 1 to " + std::to_string(run.discs);
  if (a.failed_recordings) {
    for (const uint32_t n : *a.failed_recordings)
      if (n == 0 || n > run.discs)
        throw Failure(kExitUsage, "--fail " + std::to_string(n) + ": the run has " + range);
    run.failing = *a.failed_recordings;
  } else if (cfg.contains("failed_recordings") && cfg.at("failed_recordings").is_array()) {
    // The scenario's are for its own run: those past a shorter run's
    // discs are not in this one.
    for (const auto &n : cfg.at("failed_recordings"))
      if (n.is_number_unsigned() && n.get<uint64_t>() <= run.discs) run.failing.push_back(n.get<uint32_t>());
  }
}

// Published discs put in a bin the run takes blank discs from would lie on
// them, and the next disc taken would be a published one.
void CheckOutput(const PublishSettings &run, bool kiosk, bool given) {
  const bool right = run.output == LOCATION_RIGHT_BIN;
  if (!right && !(kiosk && run.output == LOCATION_LEFT_BIN)) return;
  const std::string what = given ? "--output " : "the scenario's publish output ";
  const std::string why = kiosk ? "in kiosk mode both bins are inputs" : "the right bin is the input";
  throw Failure(given ? kExitUsage : kExitSetup,
                what + (right ? "right" : "left") + ": " + why +
                    ", and published discs would land on the blank ones; use " +
                    (kiosk ? "reject (the default in kiosk mode)" : "left (the default) or reject"));
}

// The "publish" section of a scenario: each of the type the run reads it as.
void CheckPublishKeys(const nlohmann::json &publish, const std::string &name) {
  if (!publish.is_object()) throw Failure(kExitSetup, "scenario " + name + ": \"publish\" must be an object");
  OnlyKeys(publish, {"robot", "discs", "record_ms", "failed_recordings", "output"}, "publish", name);
  auto wrong = [&](const std::string &key, const std::string &what) {
    throw Failure(kExitSetup, "scenario " + name + ": \"publish\": \"" + key + "\" must be " + what);
  };
  for (const char *key : {"robot", "output"})
    if (publish.contains(key) && !publish.at(key).is_string()) wrong(key, "a string");
  if (publish.contains("discs") && !(IsCount(publish.at("discs")) && publish.at("discs").get<uint64_t>() > 0))
    wrong("discs", "a whole number from 1 to 4294967295");
  if (publish.contains("record_ms") && !IsCount(publish.at("record_ms")))
    wrong("record_ms", "a whole number from 0 to 4294967295");
  if (publish.contains("failed_recordings")) {
    const auto &failed = publish.at("failed_recordings");
    if (!failed.is_array() || !std::all_of(failed.begin(), failed.end(), IsCount))
      wrong("failed_recordings", "a list of disc numbers");
  }
}

const ScenarioSection kPublishSection{"publish", CheckPublishKeys};

// The run's records on their way: a run that another process stopped
// (discrobot cancel) says so, where Ctrl-C would have.
class CancelWords final : public RecordSink {
 public:
  explicit CancelWords(RecordSink &to) : to_(to) {}
  void Take(const Record &r) override {
    const auto *summary = std::get_if<record::RunSummary>(&r);
    if (summary && summary->ending.rfind("cancelled", 0) == 0 && CancelledFromElsewhere()) {
      record::RunSummary told = *summary;
      told.ending = "cancelled by discrobot cancel";
      to_.Take(told);
      return;
    }
    to_.Take(r);
  }
 private:
  RecordSink &to_;
};

int Publish(Session &s, const PublishSettings &settings, RecordSink &sink) {
  CancelWords words(sink);
  PublishRun run(s, settings, words);
  run.StopWhen([] { return Interrupted(); },
               [] {
                 const std::string cause = InterruptCause();
                 return cause.empty() ? cause : "by " + cause;
               });
  return run.Run();
}

int RunPublish(Session &s, Output &out, const PublishArgs &a) {
  const nlohmann::json &cfg = s.scenario_section("publish");
  PublishSettings settings;
  settings.robot = s.Resolve(!a.robot.empty() ? a.robot : cfg.value("robot", std::string()));
  Configure(settings, a, cfg);
  if (a.kiosk) Robot_SetRobotOptions(settings.robot.c_str(), OPTION_KIOSK_MODE);
  uint32_t options = 0;
  Robot_GetRobotOptions(settings.robot.c_str(), &options);
  CheckOutput(settings, (options & OPTION_KIOSK_MODE) != 0, !a.output.empty());
  if (a.no_wait)
    return StartInBackground(s, out, settings.robot, "publish", "publish",
                             [&s, &settings](RecordSink &sink, const std::function<void(uint32_t)> &tell) {
                               tell(RES_SUCCESS);
                               return Publish(s, settings, sink);
                             });
  Renderer render(out);
  return Publish(s, settings, render);
}

Invocation SetUp(CommandOptions &o) {
  auto a = std::make_shared<PublishArgs>();
  o.Robot(a->robot);
  o.Number("--discs", a->discs, 1, 1000000, "N", "a number of discs", "how many discs (default 12, or the scenario's)");
  o.Seconds("--record-time", a->record_s, "simulated recording time per disc, in seconds (default 20)");
  o.Number("--record-ms", a->record_ms, 0, 0xFFFFFFFF, "MS", "milliseconds",
           "simulated recording time per disc, in milliseconds");
  o.Hide("--record-ms");
  o.Text("--record-cmd", a->record_cmd, "COMMAND",
         "record each disc with this shell command (exit 0: good); it sees DISCROBOT_DISC, "
         "DISCROBOT_DISC_ID and DISCROBOT_ROBOT; its output goes to standard error");
  o.Numbers("--fail", a->failed_recordings, 1, 0xFFFFFFFF, "N,...", "disc numbers",
            "simulated recordings that fail, by disc number in the run (1 to --discs)");
  o.Text("--output", a->output, "PLACE",
         "where published discs go: left, reject, or default (left bin; reject in kiosk mode); "
         "not a bin discs are taken from",
         // The right bin is the input of every run: never an output.
         PlaceWords({LOCATION_DEFAULT, LOCATION_LEFT_BIN, LOCATION_REJECT}));
  o.Flag("--kiosk", a->kiosk, "kiosk mode: input from both bins, output to the reject");
  o.Flag("--clear-first", a->clear_first,
         "first take a disc left in the recorder or the printer to the reject, and clear an error left from "
         "before (never a dropped disc's)");
  o.Flag("--no-wait", a->no_wait,
         "return once the run has started; it goes on in a process of its own (discrobot jobs tells how it ended)");
  o.Number("--retry", a->retries, 0, 1000, "a number of errors",
           "robot errors to clear per step (in its job, or when its call is refused) before stopping the run");
  return {[a](Session &s, Output &out) { return RunPublish(s, out, *a); },
          // On a terminal the run is paced so that its progress can be watched;
          // in the background nobody watches it.
          [a](const Session &s) { return !a->no_wait && s.terminal() && !s.json() ? 150.0 : 0.0; },
          [a] { return std::string(!a->record_cmd.empty() ? "--record-cmd" : a->no_wait ? "--no-wait" : ""); }};
}

}  // namespace publish_cmd
}  // namespace

const Command kPublishCommand{"publish", "a whole publishing run: record, print and sort N discs",
                              "discrobot publish\ndiscrobot publish USB002 --discs 5 --output reject\n"
                              "discrobot publish USB002 --record-cmd 'wodim dev=/dev/sr0 image.iso'\n"
                              "discrobot publish USB002 --discs 50 --no-wait\n"
                              "discrobot --json publish --discs 3 --fail 2",
                              publish_cmd::SetUp, &publish_cmd::kPublishSection};

}  // namespace cli
