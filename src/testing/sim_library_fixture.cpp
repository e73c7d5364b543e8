/*
 * Runs the library against a simulated spooler on virtual time, with a forwarding layer between
 * the two. The layer copies the spooler port in force, installs itself in its place and hands
 * calls on to the copy; on the way it notes the queue being opened and lets a test alter
 * successful data replies. The fixture builds the simulator first, then installs it, adds the
 * layer and initialises the library, and takes these down in the opposite order. Its helpers set
 * up robots and faults, and read back what the simulator and the log recorded.
 */
#include "testing/sim_library_fixture.h"

#include <cstdio>
#include <cstdlib>

namespace discrobot::testing {
namespace {

}  // namespace

ReplyRewriter::ReplyRewriter() {
  discrobot_get_spooler_port(&inner_);
  // Starting from a copy keeps the version and whatever else is not replaced below. Since user now
  // points at this object, a callback left as copied would be handed the wrong user pointer, so
  // one added to the port needs a forwarder here that passes inner_.user.
  discrobot_spooler_port layer = inner_;
  layer.user = this;
  layer.open_printer = Open;
  layer.close_printer = [](void *user, discrobot_printer_handle h) {
    auto *self = static_cast<ReplyRewriter *>(user);
    return self->inner_.close_printer(self->inner_.user, h);
  };
  layer.get_printer = [](void *user, discrobot_printer_handle h, uint32_t level, uint8_t *buffer,
                         uint32_t size, uint32_t *needed) {
    auto *self = static_cast<ReplyRewriter *>(user);
    return self->inner_.get_printer(self->inner_.user, h, level, buffer, size, needed);
  };
  layer.set_printer = [](void *user, discrobot_printer_handle h, uint32_t level,
                         const uint8_t *info, uint32_t command) {
    auto *self = static_cast<ReplyRewriter *>(user);
    return self->inner_.set_printer(self->inner_.user, h, level, info, command);
  };
  layer.set_printer_data = [](void *user, discrobot_printer_handle h, const char *value,
                              uint32_t type, const uint8_t *data, uint32_t size) {
    auto *self = static_cast<ReplyRewriter *>(user);
    return self->inner_.set_printer_data(self->inner_.user, h, value, type, data, size);
  };
  layer.get_printer_data = GetData;
  layer.enum_printers = [](void *user, uint32_t flags, const char *name, uint32_t level,
                           uint8_t *buffer, uint32_t size, uint32_t *needed, uint32_t *returned) {
    auto *self = static_cast<ReplyRewriter *>(user);
    return self->inner_.enum_printers(self->inner_.user, flags, name, level, buffer, size, needed,
                                      returned);
  };
  layer.start_doc_printer = [](void *user, discrobot_printer_handle h, uint32_t level,
                               const discrobot_doc_info_1 *doc) {
    auto *self = static_cast<ReplyRewriter *>(user);
    return self->inner_.start_doc_printer(self->inner_.user, h, level, doc);
  };
  layer.start_page_printer = [](void *user, discrobot_printer_handle h) {
    auto *self = static_cast<ReplyRewriter *>(user);
    return self->inner_.start_page_printer(self->inner_.user, h);
  };
  layer.end_page_printer = [](void *user, discrobot_printer_handle h) {
    auto *self = static_cast<ReplyRewriter *>(user);
    return self->inner_.end_page_printer(self->inner_.user, h);
  };
  layer.end_doc_printer = [](void *user, discrobot_printer_handle h) {
    auto *self = static_cast<ReplyRewriter *>(user);
    return self->inner_.end_doc_printer(self->inner_.user, h);
  };
  layer.write_printer = [](void *user, discrobot_printer_handle h, const void *data,
                           uint32_t count, uint32_t *written) {
    auto *self = static_cast<ReplyRewriter *>(user);
    return self->inner_.write_printer(self->inner_.user, h, data, count, written);
  };
  layer.get_printer_driver_directory = [](void *user, const char *server, const char *env,
                                          uint32_t level, uint8_t *buffer, uint32_t size,
                                          uint32_t *needed) {
    auto *self = static_cast<ReplyRewriter *>(user);
    return self->inner_.get_printer_driver_directory(self->inner_.user, server, env, level,
                                                     buffer, size, needed);
  };
  layer.get_last_error = [](void *user) {
    auto *self = static_cast<ReplyRewriter *>(user);
    return self->inner_.get_last_error(self->inner_.user);
  };
  // Without the layer a test's rewrites would silently not happen, so the program stops instead of
  // running on.
  if (discrobot_set_spooler_port(&layer) != DISCROBOT_PORT_OK) std::abort();
}

// Puts back the port that was copied at construction, which means layers must be removed in the
// reverse order of their installation.
ReplyRewriter::~ReplyRewriter() { discrobot_set_spooler_port(&inner_); }

void ReplyRewriter::SetRewrite(Rewrite rewrite) {
  // The lock is shared with GetData, which may be running on a library thread while the test swaps
  // the rewrite.
  std::lock_guard hold(mutex_);
  rewrite_ = std::move(rewrite);
}

// The sum covers bytes 1 to 87, leaves out byte 0 and keeps the low eight bits: a sum of 0x1A3
// stores 0xA3. The pointer must be at the start of the record, with at least 89 bytes behind it.
void ReplyRewriter::FixChecksum(uint8_t *record) {
  unsigned sum = 0;
  for (int i = 1; i <= 87; ++i) sum += record[i];
  record[88] = static_cast<uint8_t>(sum & 0xFF);
}

// Handles carry no queue name, so the layer remembers the latest opened one:
// the library opens, exchanges and closes in one go under its port lock.
// A plain array: a thread-local with a destructor corrupts the heap at
// thread exit with mingw's emulated thread-locals.
thread_local char t_queue[1024];

int32_t ReplyRewriter::Open(void *user, const char *name, discrobot_printer_handle *handle,
                            const discrobot_printer_defaults *defaults) {
  auto *self = static_cast<ReplyRewriter *>(user);
  // Noted before the open is tried, so a failed open changes the name too. A null name becomes an
  // empty string, and one over 1023 characters is cut.
  std::snprintf(t_queue, sizeof t_queue, "%s", name ? name : "");
  return self->inner_.open_printer(self->inner_.user, name, handle, defaults);
}

uint32_t ReplyRewriter::GetData(void *user, discrobot_printer_handle handle, const char *value,
                                uint32_t *type, uint8_t *data, uint32_t size, uint32_t *needed) {
  auto *self = static_cast<ReplyRewriter *>(user);
  const uint32_t result =
      self->inner_.get_printer_data(self->inner_.user, handle, value, type, data, size, needed);
  // A failed call, or one without a buffer, has no reply to alter. The rewrite works in place on
  // the caller's buffer and gets the size by value, so it can change bytes but not the length the
  // library is told.
  if (result == 0 && needed != nullptr && data != nullptr) {
    std::lock_guard hold(self->mutex_);
    // Runs with the mutex held: a rewrite that calls SetRewrite itself would deadlock.
    if (self->rewrite_) self->rewrite_(t_queue, data, *needed);
  }
  return result;
}

discrobot_sim_fault SimFault(uint32_t kind, uint32_t op, uint32_t value, uint32_t count,
                             uint32_t skip) {
  discrobot_sim_fault f{};
  f.kind = kind;
  f.op = op;
  f.value = value;
  f.count = count;
  f.skip = skip;
  return f;
}

// The simulator runs on the clock of time_, a member built before this body starts and destroyed
// after the destructor's body, so the clock outlives the simulator.
SimTest::SimTest() {
  discrobot_clock_port clock{};
  discrobot_vclock_port(time_.Clock(), &clock);
  sim_ = discrobot_sim_create(&clock);
  if (sim_ == nullptr) std::abort();
}

SimTest::~SimTest() { discrobot_sim_destroy(sim_); }

void SimTest::SetUp() {
  ASSERT_EQ(discrobot_sim_install(sim_), DISCROBOT_SIM_OK);
  // The layer wraps whatever port is in force at this moment, so it has to come after the
  // simulator's install and, as ports are set before the library starts, ahead of
  // Robot_Initialize.
  layer_.emplace();
  Robot_Initialize("memory.log", 5);
}

void SimTest::TearDown() {
  // The library goes first: its shutdown still needs the ports, and handles or keys count as
  // leaked once it is done.
  Robot_Destroy();
  EXPECT_EQ(discrobot_sim_open_handles(sim_), 0u) << "a printer handle was left open";
  EXPECT_EQ(discrobot_sim_open_keys(sim_), 0u) << "a registry key was left open";
  EXPECT_TRUE(lock_order_.Take().empty()) << "a lock was taken out of order";
  // Must come before the uninstall, as the layer's destructor sets the simulator's port again and
  // would otherwise leave it in force after the test.
  layer_.reset();
  discrobot_sim_uninstall(sim_);
}

// The model's defaults are filled in first, so adjust needs to touch just the fields a test cares
// about. A failed assertion here ends this helper, not the calling test.
void SimTest::AddRobot(const char *queue, uint32_t model,
                       const std::function<void(discrobot_sim_robot_config &)> &adjust) {
  discrobot_sim_robot_config config{};
  ASSERT_EQ(discrobot_sim_robot_config_default(model, &config), DISCROBOT_SIM_OK);
  if (adjust) adjust(config);
  ASSERT_EQ(discrobot_sim_add_robot(sim_, queue, &config), DISCROBOT_SIM_OK) << queue;
}

void SimTest::AddFault(const char *queue, discrobot_sim_fault fault) {
  ASSERT_EQ(discrobot_sim_add_fault(sim_, queue, &fault), DISCROBOT_SIM_OK);
}

std::vector<std::string> SimTest::Discover() {
  char names[8][100] = {};
  uint32_t count = 8;
  Robot_EnumRobots(&names[0][0], 100, &count);
  std::vector<std::string> found;
  // The count goes in as the room available and is read back as the number of names; the second
  // bound keeps the loop inside the array should a larger number come back.
  for (uint32_t i = 0; i < count && i < 8; ++i) found.emplace_back(names[i]);
  return found;
}

std::vector<std::string> SimTest::TakeLog() {
  auto lines = log_.LeveledMessages();
  log_.Clear();
  return lines;
}

std::vector<std::vector<uint8_t>> SimTest::Jobs(const char *queue) {
  std::vector<std::vector<uint8_t>> jobs;
  const uint32_t count = discrobot_sim_job_count(sim_, queue);
  for (uint32_t i = 0; i < count; ++i) {
    discrobot_sim_job job{};
    std::vector<uint8_t> data(256);
    discrobot_sim_get_job(sim_, queue, i, &job, data.data(), static_cast<uint32_t>(data.size()));
    // Keeps at most the first 256 bytes of a job: one of 40 bytes gives 40, one of 300 gives 256.
    data.resize(job.size < data.size() ? job.size : data.size());
    jobs.push_back(data);
  }
  return jobs;
}

std::vector<int> SimTest::Commands(const char *queue) {
  std::vector<int> ops;
  const uint32_t count = discrobot_sim_command_count(sim_, queue);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t frame[8] = {};
    uint32_t at = 0;
    discrobot_sim_get_command(sim_, queue, i, frame, &at);
    // The opcode is the third byte of the eight-byte frame; the rest of the frame and the time are
    // dropped.
    ops.push_back(frame[2]);
  }
  return ops;
}

discrobot_sim_robot_state SimTest::State(const char *queue) {
  discrobot_sim_robot_state state{};
  discrobot_sim_get_robot_state(sim_, queue, &state);
  return state;
}

void OneRobotTest::SetUp() {
  SimTest::SetUp();
  AddRobot(kRobot);
  // Discovery must yield exactly this one queue. If it does not, the fatal failure in SetUp makes
  // GoogleTest skip the test body.
  ASSERT_EQ(Discover(), std::vector<std::string>{kRobot});
  // Discards the lines from start-up and discovery, so a test sees just what its own calls log.
  TakeLog();
}

}  // namespace discrobot::testing
