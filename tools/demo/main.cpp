// The demo host: the library at work against simulated robots, on virtual
// time, through the public interface alone, as any host would use it. It
// sets up a simulated spooler with two robots, a switched-off robot and an
// office printer (the first robot's first two status replies are spoilt),
// finds the robots and reads each one's status, prints a label on one of
// them the way a host's own print path does (a job on the robot's queue)
// and follows the print through the status replies, opens and closes a
// cover, then shows what the robots received and the log the library wrote.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "discrobot/port.h"
#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "discrobot/vclock.h"

namespace {

// The host's view: the raw status through the exported call.
uint32_t PrintHostStatus(const char *robot) {
  RobotStatus2Record s{};
  const uint32_t result = Robot_GetRobotStatus2(robot, &s);
  if (result != RES_SUCCESS) {
    std::printf("  %-24s Robot_GetRobotStatus2: result %u (no status now)\n", robot, result);
    return result;
  }
  std::printf("  %-24s Robot_GetRobotStatus2: tray '%c', levels %u/%u, counters %u %u\n", robot,
              char(s.dwPrinterTray), s.dwLevel1, s.dwLevel2, s.dwCounter5, s.dwCounter6);
  return result;
}

// What the simulated robot itself says it is doing.
void PrintRobot(discrobot_sim *sim, const char *robot) {
  discrobot_sim_robot_state st{};
  if (discrobot_sim_get_robot_state(sim, robot, &st) != DISCROBOT_SIM_OK) return;
  std::printf("  %-24s the robot: state '%c', error flags 0x%02X, printer tray '%c', discs %u left, "
              "%u right, %u in the printer\n",
              robot, st.state_letter, unsigned{st.error_flags}, st.printer_tray,
              st.discs[DISCROBOT_SIM_LOC_LEFT_BIN], st.discs[DISCROBOT_SIM_LOC_RIGHT_BIN],
              st.discs[DISCROBOT_SIM_LOC_PRINTER]);
}

// A label print as the host's printing software sends it: a job of its own
// data type on the robot's queue, through the spooler in force.
bool PrintLabel(const char *robot) {
  discrobot_spooler_port sp{};
  if (discrobot_get_spooler_port(&sp) != DISCROBOT_PORT_OK) return false;
  discrobot_printer_handle h = nullptr;
  if (!sp.open_printer(sp.user, robot, &h, nullptr)) return false;
  char doc_name[] = "Disc label";
  char datatype[] = "NT EMF 1.008";
  discrobot_doc_info_1 doc{doc_name, nullptr, datatype};
  const std::vector<uint8_t> page(4096, 0x5A);
  uint32_t written = 0;
  bool ok = sp.start_doc_printer(sp.user, h, 1, &doc) != 0 && sp.start_page_printer(sp.user, h) != 0 &&
            sp.write_printer(sp.user, h, page.data(), static_cast<uint32_t>(page.size()), &written) != 0 &&
            written == page.size();
  ok = sp.end_page_printer(sp.user, h) != 0 && ok;
  ok = sp.end_doc_printer(sp.user, h) != 0 && ok;
  sp.close_printer(sp.user, h);
  return ok;
}

void PrintReceived(discrobot_sim *sim, const char *robot) {
  discrobot_sim_robot_state st{};
  discrobot_sim_get_robot_state(sim, robot, &st);
  const uint32_t jobs = discrobot_sim_job_count(sim, robot);
  std::printf("  %s: %u jobs, %u commands taken, %u frames refused\n", robot, jobs,
              discrobot_sim_command_count(sim, robot), st.frames_refused);
  for (uint32_t i = 0; i < jobs; ++i) {
    discrobot_sim_job job{};
    discrobot_sim_get_job(sim, robot, i, &job, nullptr, 0);
    std::printf("    job %u \"%s\" (%s), %u bytes, from %u to %u ms\n", job.job_id, job.doc_name,
                job.datatype, job.size, job.start_ms, job.end_ms);
  }
}

uint32_t CountTrace(discrobot_sim *sim, const char *text) {
  uint32_t n = 0;
  char line[512];
  for (uint32_t i = 0; i < discrobot_sim_trace_count(sim); ++i) {
    discrobot_sim_trace_line(sim, i, line, sizeof line);
    if (std::strstr(line, text)) ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char **argv) {
  const std::filesystem::path log_path =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::temp_directory_path() / "discrobot-demo.log";
  std::filesystem::remove(log_path);

  discrobot_vclock *clock = discrobot_vclock_create(100000, nullptr);
  discrobot_clock_port clock_port{};
  discrobot_vclock_port(clock, &clock_port);
  discrobot_vclock_attach(clock);

  discrobot_sim *sim = discrobot_sim_create(&clock_port);
  const char *pro = "Quillon Pro on USB001";
  const char *old = "Quillon on USB002";
  const char *off = "Tessival on USB003";
  discrobot_sim_add_robot(sim, pro, nullptr);
  discrobot_sim_robot_config config{};
  discrobot_sim_robot_config_default(DISCROBOT_SIM_MODEL_QUILLON, &config);
  config.left_discs = 10;
  discrobot_sim_add_robot(sim, old, &config);
  discrobot_sim_robot_config_default(DISCROBOT_SIM_MODEL_TESSIVAL, &config);
  discrobot_sim_add_robot(sim, off, &config);
  discrobot_sim_set_power(sim, off, 0);
  discrobot_sim_add_printer(sim, "Office", "LaserWriter 9");
  // The first two status replies of the first robot come with a bad
  // checksum: the library asks again.
  discrobot_sim_fault spoilt{};
  spoilt.kind = DISCROBOT_SIM_FAULT_BAD_CHECKSUM;
  spoilt.count = 2;
  discrobot_sim_add_fault(sim, pro, &spoilt);
  // Installs the spooler, registry and clock ports: before Robot_Initialize.
  discrobot_sim_install(sim);

  Robot_Initialize(log_path.string().c_str(), 5);
  Robot_SetOpenCloseFunction(discrobot_sim_open_close_callback);

  char names[8][100];
  uint32_t count = 8;
  const uint32_t found = Robot_EnumRobots(&names[0][0], sizeof names[0], &count);
  std::printf("Robot_EnumRobots: result %u, %u robots (the switched-off one and the office printer "
              "are not)\n",
              found, count);
  for (uint32_t i = 0; i < count; ++i) {
    PrintHostStatus(names[i]);
    PrintRobot(sim, names[i]);
  }

  std::printf("\na label printed on %s, with a disc the operator put in the printer\n", pro);
  discrobot_sim_operator_move(sim, pro, DISCROBOT_SIM_LOC_RIGHT_BIN, DISCROBOT_SIM_LOC_PRINTER, 1,
                              nullptr);
  const bool printed = PrintLabel(pro);
  for (int poll = 0; poll < 10; ++poll) {
    discrobot_vclock_sleep(clock, 10000);
    std::printf("  after %2d s:", (poll + 1) * 10);
    if (PrintHostStatus(pro) == RES_SUCCESS) break;
  }
  PrintRobot(sim, pro);

  std::printf("\nthe cover of %s opened and closed by the operator\n", old);
  discrobot_sim_set_cover(sim, old, 1);
  PrintRobot(sim, old);
  PrintHostStatus(old);
  discrobot_sim_set_cover(sim, old, 0);
  PrintRobot(sim, old);

  std::printf("\nafter %llu ms of virtual time:\n",
              static_cast<unsigned long long>(discrobot_vclock_elapsed(clock)));
  for (uint32_t i = 0; i < count; ++i) PrintReceived(sim, names[i]);
  std::printf("  spoilt replies met: %u\n", CountTrace(sim, "reply fault"));
  const uint32_t handles = discrobot_sim_open_handles(sim);
  std::printf("  printer handles left open: %u\n", handles);

  Robot_Destroy();
  discrobot_sim_destroy(sim);  // uninstalls
  discrobot_vclock_detach(clock);
  discrobot_vclock_destroy(clock);

  std::printf("\nlog written to %s:\n", log_path.string().c_str());
  std::ifstream log(log_path, std::ios::binary);
  std::stringstream text;
  text << log.rdbuf();
  std::string shown;
  for (char c : text.str()) {
    if (c != '\r') shown += c;
  }
  std::cout << shown;
  return count == 2 && printed && handles == 0 ? 0 : 1;
}
