// printer-settings: read, change or restore the disc printer's settings.
#include <memory>
#include <optional>

#include "commands/commands.h"
#include "host/session.h"
#include "discrobot/robot.h"
#include "host/render.h"
#include "host/spooler.h"
#include "words/codes.h"

namespace cli {
namespace {
// Named too: the files of the host are compiled together.
namespace printer_settings_cmd {

struct PrinterSettingsArgs {
  std::string action;  // "get", "set", "restore"
  std::string printer;
  std::optional<uint32_t> resolution, inner_diameter, outer_margin;
};

int Run(Session &s, Output &out, const PrinterSettingsArgs &args) {
  std::string printer;
  if (!args.printer.empty() && PrinterExists(args.printer))
    printer = args.printer;
  else
    printer = s.Resolve(args.printer);
  PrinterSettings before{};
  Check("Robot_GetPrinterSettings", Robot_GetPrinterSettings(printer.c_str(), &before));
  if (args.action == "get") {
    Renderer(out).Take(record::PrinterSettingsShown{printer, args.action, before, before});
    return kExitOk;
  }
  if (args.action == "set") {
    if (!args.resolution && !args.inner_diameter && !args.outer_margin)
      throw Failure(kExitUsage, "printer-settings set needs --resolution, --inner-diameter or --outer-margin");
    PrinterSettings wanted = before;
    if (args.resolution) wanted.Resolution = *args.resolution;
    if (args.inner_diameter) wanted.InnerDiameter = *args.inner_diameter;
    if (args.outer_margin) wanted.OuterMargin = *args.outer_margin;
    Check("Robot_SetPrinterSettings", Robot_SetPrinterSettings(printer.c_str(), &wanted));
  } else if (args.action == "restore") {
    Check("Robot_RestorePrinterDefaults", Robot_RestorePrinterDefaults(printer.c_str()));
  } else {
    throw Failure(kExitUsage, "printer-settings takes get, set or restore");
  }
  PrinterSettings after{};
  Check("Robot_GetPrinterSettings", Robot_GetPrinterSettings(printer.c_str(), &after));
  Renderer(out).Take(record::PrinterSettingsShown{printer, args.action, before, after});
  return kExitOk;
}

Invocation SetUp(CommandOptions &o) {
  auto args = std::make_shared<PrinterSettingsArgs>();
  o.Argument("action", args->action, "get, set or restore", {"get", "set", "restore"}, true);
  o.Argument("printer", args->printer, "the printer queue (a robot's, or any other)");
  // What the library stores: the resolution in 32 bits, the other two in the
  // printer's 16 (a larger value would lose its high bits unseen). The two
  // lengths are in the printer driver's own units, which the library passes
  // through as numbers.
  o.Number("--resolution", args->resolution, 0, 0xFFFFFFFF, "DPI", "dots per inch",
           "the print resolution, in dots per inch");
  o.Number("--inner-diameter", args->inner_diameter, 0, 0xFFFF, "N", "the printer driver's units",
           "the printable area's inner diameter, in the printer driver's units");
  o.Number("--outer-margin", args->outer_margin, 0, 0xFFFF, "N", "the printer driver's units",
           "the printable area's outer margin, in the printer driver's units");
  return {[args](Session &s, Output &out) {
            args->action = Lower(args->action);
            return Run(s, out, *args);
          },
          nullptr, nullptr};
}

}  // namespace printer_settings_cmd
}  // namespace

const Command kPrinterSettingsCommand{"printer-settings", "read, change or restore the disc printer's settings",
                                      "discrobot printer-settings get USB001\n"
                                      "discrobot printer-settings set USB001 --inner-diameter 40\n"
                                      "discrobot --sim-registry reg.txt printer-settings restore USB001",
                                      printer_settings_cmd::SetUp};

}  // namespace cli
