#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "discrobot/vclock.h"
#include "settings/printer_settings.h"
#include "testing/log_capture.h"
#include "testing/log_files.h"
#include "testing/virtual_time.h"
#include "testing/spin_latch.h"

namespace discrobot {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

constexpr const char *kPrinter = "Office";
constexpr const char *kRobot = "Disc Robot";
const std::string kKeyPrefix = "Software\\Veltrix\\Zandorx\\";

// A layer over the Windows registry port in force that can make chosen
// value writes or reads fail, and run a hook after a read.
class RegistryLayer {
 public:
  RegistryLayer() {
    discrobot_get_registry_port(&inner_);
    discrobot_registry_port layer = inner_;
    layer.user = this;
    layer.create_key = [](void *user, const char *subkey, uint32_t access, discrobot_registry_key *key) {
      auto *self = static_cast<RegistryLayer *>(user);
      return self->inner_.create_key(self->inner_.user, subkey, access, key);
    };
    layer.query_value = [](void *user, discrobot_registry_key key, const char *name, uint32_t *type,
                           uint8_t *data, uint32_t *size) {
      auto *self = static_cast<RegistryLayer *>(user);
      if (self->Fails(self->failing_queries, name)) return DISCROBOT_ERROR_ACCESS_DENIED;
      const uint32_t result = self->inner_.query_value(self->inner_.user, key, name, type, data, size);
      std::function<void(const std::string &)> hook;
      {
        std::lock_guard hold(self->mutex_);
        hook = self->after_query;
      }
      if (hook) hook(name);
      return result;
    };
    layer.set_value = [](void *user, discrobot_registry_key key, const char *name, uint32_t type,
                         const uint8_t *data, uint32_t size) {
      auto *self = static_cast<RegistryLayer *>(user);
      if (self->Fails(self->failing_writes, name)) return DISCROBOT_ERROR_ACCESS_DENIED;
      return self->inner_.set_value(self->inner_.user, key, name, type, data, size);
    };
    layer.close_key = [](void *user, discrobot_registry_key key) {
      auto *self = static_cast<RegistryLayer *>(user);
      return self->inner_.close_key(self->inner_.user, key);
    };
    discrobot_set_registry_port(&layer);
  }
  ~RegistryLayer() { discrobot_set_registry_port(&inner_); }
  RegistryLayer(const RegistryLayer &) = delete;
  RegistryLayer &operator=(const RegistryLayer &) = delete;

  void FailWrites(std::set<std::string> names) {
    std::lock_guard hold(mutex_);
    failing_writes = std::move(names);
  }
  void FailQueries(std::set<std::string> names) {
    std::lock_guard hold(mutex_);
    failing_queries = std::move(names);
  }
  void AfterQuery(std::function<void(const std::string &)> hook) {
    std::lock_guard hold(mutex_);
    after_query = std::move(hook);
  }

 private:
  bool Fails(const std::set<std::string> &names, const char *name) {
    std::lock_guard hold(mutex_);
    return name != nullptr && names.count(name) > 0;
  }

  discrobot_registry_port inner_{};
  std::mutex mutex_;
  std::set<std::string> failing_writes, failing_queries;
  std::function<void(const std::string &)> after_query;
};

// The library on virtual time behind the simulator: a plain printer (no
// robot, not in the robot registry) and a robot queue, each with the
// simulated device mode (Resolution 600, InnerDiameter 45, OuterMargin 10).
class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() {
    discrobot_clock_port clock{};
    discrobot_vclock_port(time_.Clock(), &clock);
    sim_ = discrobot_sim_create(&clock);
  }
  ~SettingsTest() override { discrobot_sim_destroy(sim_); }

  void SetUp() override {
    ASSERT_EQ(discrobot_sim_add_printer(sim_, kPrinter, "LaserWriter 9"), DISCROBOT_SIM_OK);
    ASSERT_EQ(discrobot_sim_add_robot(sim_, kRobot, nullptr), DISCROBOT_SIM_OK);
    ASSERT_EQ(discrobot_sim_install(sim_), DISCROBOT_SIM_OK);
    layer_.emplace();
    Robot_Initialize("memory.log", 5);
  }
  void TearDown() override {
    Robot_Destroy();
    EXPECT_EQ(discrobot_sim_open_handles(sim_), 0u) << "a printer handle was left open";
    EXPECT_EQ(discrobot_sim_open_keys(sim_), 0u) << "a registry key was left open";
    layer_.reset();
    discrobot_sim_uninstall(sim_);
  }

  std::vector<std::string> TakeLog() {
    auto lines = log_.LeveledMessages();
    log_.Clear();
    return lines;
  }

  // A robot queue whose device mode has a private part of `size` bytes.
  void AddQueue(const char *queue, uint32_t private_size) {
    discrobot_sim_robot_config config{};
    discrobot_sim_robot_config_default(DISCROBOT_SIM_MODEL_QUILLON_PRO, &config);
    config.private_size = private_size;
    ASSERT_EQ(discrobot_sim_add_robot(sim_, queue, &config), DISCROBOT_SIM_OK);
  }

  // The printer's whole device mode as the spooler holds it (empty: none).
  std::vector<uint8_t> Devmode(const char *queue) {
    std::vector<uint8_t> info = PrinterInfo(queue);
    discrobot_printer_info_2 record;
    std::memcpy(&record, info.data(), sizeof record);
    if (record.pDevMode == nullptr) return {};
    discrobot_devmode head;
    std::memcpy(&head, record.pDevMode, sizeof head);
    const auto *start = reinterpret_cast<const uint8_t *>(record.pDevMode);
    return {start, start + head.dmSize + head.dmDriverExtra};
  }
  // Writes bytes into the private part at offset, as another program would.
  void PutPrivate(const char *queue, size_t offset, const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> info = PrinterInfo(queue);
    discrobot_printer_info_2 record;
    std::memcpy(&record, info.data(), sizeof record);
    ASSERT_NE(record.pDevMode, nullptr);
    auto *start = reinterpret_cast<uint8_t *>(record.pDevMode);
    std::memcpy(start + record.pDevMode->dmSize + offset, bytes.data(), bytes.size());
    Spooler([&](const discrobot_spooler_port &s, discrobot_printer_handle h) {
      ASSERT_TRUE(s.set_printer(s.user, h, 2, info.data(), 0));
    }, queue);
  }
  PrinterSettings Read(const char *queue = kPrinter) {
    PrinterSettings s{0xEE, 0xEE, 0xEE};
    EXPECT_EQ(Robot_GetPrinterSettings(queue, &s), RES_SUCCESS) << queue;
    return s;
  }
  // The backup as the Windows registry holds it: -1 for a value not there.
  std::vector<int64_t> Backup(const char *queue = kPrinter) {
    std::vector<int64_t> values;
    const std::string key = kKeyPrefix + queue;
    for (const char *name : {"fRestorePrintDefaults", "InnerDiameter", "OuterMargin", "Resolution"}) {
      uint32_t value = 0;
      values.push_back(discrobot_sim_registry_get_dword(sim_, key.c_str(), name, &value) == DISCROBOT_SIM_OK
                           ? int64_t{value}
                           : -1);
    }
    return values;
  }
  void AddFault(const char *queue, uint32_t op, uint32_t count = 0) {
    discrobot_sim_fault f{};
    f.kind = DISCROBOT_SIM_FAULT_FAIL;
    f.op = op;
    f.value = DISCROBOT_ERROR_ACCESS_DENIED;
    f.count = count;
    ASSERT_EQ(discrobot_sim_add_fault(sim_, queue, &f), DISCROBOT_SIM_OK);
  }

  testing::LogCapture log_;
  testing::VirtualTime time_;
  discrobot_sim *sim_ = nullptr;
  std::optional<RegistryLayer> layer_;

 private:
  template <class Body>
  void Spooler(Body body, const char *queue) {
    discrobot_spooler_port s{};
    discrobot_get_spooler_port(&s);
    discrobot_printer_handle h = nullptr;
    ASSERT_TRUE(s.open_printer(s.user, queue, &h, nullptr));
    body(s, h);
    s.close_printer(s.user, h);
  }
  std::vector<uint8_t> PrinterInfo(const char *queue) {
    std::vector<uint8_t> info;
    Spooler([&](const discrobot_spooler_port &s, discrobot_printer_handle h) {
      uint32_t needed = 0;
      s.get_printer(s.user, h, 2, nullptr, 0, &needed);
      info.assign(needed, 0);
      ASSERT_TRUE(s.get_printer(s.user, h, 2, info.data(), needed, &needed));
    }, queue);
    return info;
  }
};

const std::vector<int64_t> kNoBackup = {-1, -1, -1, -1};
const std::vector<int64_t> kFirstValues = {1, 45, 10, 600};

bool Equal(const PrinterSettings &s, uint32_t resolution, uint32_t inner, uint32_t outer) {
  return s.Resolution == resolution && s.InnerDiameter == inner && s.OuterMargin == outer;
}

TEST_F(SettingsTest, AnyPrinterQueueCanBeRead) {
  for (const char *queue : {kPrinter, kRobot}) {
    EXPECT_TRUE(Equal(Read(queue), 600, 45, 10)) << queue;
  }
  EXPECT_THAT(TakeLog(), ElementsAre("3|Robot_GetPrinterSettings(Office, ...)",
                                     "5|GetPrinterPrivateDevmode(Office, ...)",
                                     "3|Robot_GetPrinterSettings(Disc Robot, ...)",
                                     "5|GetPrinterPrivateDevmode(Disc Robot, ...)"));
  EXPECT_EQ(Backup(), kNoBackup);  // reading touches no registry
}

// The first change backs up the printer's own values; later changes leave
// the backup; a restore brings it back and gives it up, and a second one
// changes nothing.
TEST_F(SettingsTest, BackupCycleOverTwoChangesAndARestore) {
  const PrinterSettings first{1200, 0x12345, 0x10007};
  TakeLog();
  EXPECT_EQ(Robot_SetPrinterSettings(kPrinter, &first), RES_SUCCESS);
  EXPECT_THAT(TakeLog(), ElementsAre("3|Robot_SetPrinterSettings(Office, ...)",
                                     "5|GetPrinterPrivateDevmode(Office, ...)",
                                     "4|Saving Default Printer settings to Registry",
                                     "4|Default Printer settings stored",
                                     "5|SetPrinterPrivateDevmode(Office, ...)",
                                     "4|Printer Settings: Quality:1200 Outer:65543 Inner:74565"));
  EXPECT_TRUE(Equal(Read(), 1200, 0x2345, 0x0007));  // 16-bit fields keep their low bits
  EXPECT_EQ(Backup(), kFirstValues);

  const PrinterSettings second{300, 40, 5};
  EXPECT_EQ(Robot_SetPrinterSettings(kPrinter, &second), RES_SUCCESS);
  EXPECT_TRUE(Equal(Read(), 300, 40, 5));
  EXPECT_EQ(Backup(), kFirstValues);

  TakeLog();
  EXPECT_EQ(Robot_RestorePrinterDefaults(kPrinter), RES_SUCCESS);
  EXPECT_THAT(TakeLog(), ElementsAre("3|Robot_RestorePrinterDefaults(Office, ...)",
                                     "5|GetPrinterPrivateDevmode(Office, ...)",
                                     "4|Getting Default Printer settings from Registry",
                                     "5|SetPrinterPrivateDevmode(Office, ...)"));
  EXPECT_TRUE(Equal(Read(), 600, 45, 10));
  EXPECT_EQ(Backup()[0], 0);

  EXPECT_EQ(Robot_SetPrinterSettings(kPrinter, &second), RES_SUCCESS);  // the cycle starts again
  EXPECT_EQ(Robot_RestorePrinterDefaults(kPrinter), RES_SUCCESS);
  const std::vector<uint8_t> restored = Devmode(kPrinter);
  discrobot_sim_clear_trace(sim_);
  EXPECT_EQ(Robot_RestorePrinterDefaults(kPrinter), RES_SUCCESS);
  EXPECT_EQ(Devmode(kPrinter), restored);
  char line[256];
  for (uint32_t i = 0; i < discrobot_sim_trace_count(sim_); ++i) {
    discrobot_sim_trace_line(sim_, i, line, sizeof line);
    EXPECT_EQ(std::string(line).find("SetPrinter("), std::string::npos) << line;
  }
}

// Only the three fields change; every other byte of the device mode goes
// back as it came, and the backup holds 16-bit values zero-extended.
TEST_F(SettingsTest, OnlyTheThreeFieldsChange) {
  std::vector<uint8_t> pattern(kPrivateBlockSize);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(0x80 | i);
  PutPrivate(kPrinter, 0, pattern);
  const std::vector<uint8_t> before = Devmode(kPrinter);
  const uint8_t *fields = before.data() + (before.size() - kPrivateBlockSize);
  PrinterPrivateBlock original;
  std::memcpy(original.bytes, fields, kPrivateBlockSize);

  const PrinterSettings wanted{7, 8, 9};
  ASSERT_EQ(Robot_SetPrinterSettings(kPrinter, &wanted), RES_SUCCESS);
  const std::vector<uint8_t> changed = Devmode(kPrinter);
  ASSERT_EQ(changed.size(), before.size());
  const size_t block_at = before.size() - kPrivateBlockSize;
  std::vector<size_t> differing;
  for (size_t i = 0; i < before.size(); ++i) {
    if (changed[i] != before[i]) differing.push_back(i - block_at);
  }
  EXPECT_THAT(differing, ElementsAre(144, 145, 146, 147, 232, 233, 320, 321));
  EXPECT_EQ(Backup(), (std::vector<int64_t>{1, original.InnerDiameter(), original.OuterMargin(),
                                            original.Resolution()}));
  EXPECT_GT(original.InnerDiameter(), 0x8000);  // would read negative if sign-extended

  ASSERT_EQ(Robot_RestorePrinterDefaults(kPrinter), RES_SUCCESS);
  EXPECT_EQ(Devmode(kPrinter), before);
}

// A device mode that is missing or whose private part is shorter than the
// block: nothing is read or written past what the printer gave, and the
// call says so.
TEST_F(SettingsTest, ShortOrMissingDeviceModeIsRefused) {
  struct Case {
    const char *queue;
    uint32_t private_size;
    const char *line;  // empty: works
  };
  const Case cases[] = {
      {"None", DISCROBOT_SIM_NO_DEVMODE, "1|GetPrinterPrivateDevmode: Error None has no device mode"},
      {"Zero", 0, "1|GetPrinterPrivateDevmode: Error the device mode of Zero holds 0 private bytes, fewer than 368"},
      {"Short", 100, "1|GetPrinterPrivateDevmode: Error the device mode of Short holds 100 private bytes, fewer than 368"},
      {"Almost", 367, "1|GetPrinterPrivateDevmode: Error the device mode of Almost holds 367 private bytes, fewer than 368"},
      {"Exact", 368, ""},
      {"Large", 512, ""},
  };
  for (const Case &c : cases) AddQueue(c.queue, c.private_size);
  for (const Case &c : cases) {
    const bool works = c.line[0] == '\0';
    const std::vector<uint8_t> before = Devmode(c.queue);
    const PrinterSettings wanted{1, 2, 3};
    PrinterSettings read{0xEE, 0xEE, 0xEE};
    TakeLog();
    const uint32_t expected = works ? RES_SUCCESS : RES_GENERAL_ERROR;
    EXPECT_EQ(Robot_SetPrinterSettings(c.queue, &wanted), expected) << c.queue;
    EXPECT_EQ(Robot_GetPrinterSettings(c.queue, &read), expected) << c.queue;
    EXPECT_EQ(Robot_RestorePrinterDefaults(c.queue), expected) << c.queue;
    if (works) {
      EXPECT_TRUE(Equal(read, 1, 2, 3)) << c.queue;
      EXPECT_TRUE(Equal(Read(c.queue), 600, 45, 10)) << c.queue;
      continue;
    }
    EXPECT_TRUE(Equal(read, 0xEE, 0xEE, 0xEE)) << c.queue;
    EXPECT_EQ(Devmode(c.queue), before) << c.queue;
    EXPECT_EQ(Backup(c.queue), kNoBackup) << c.queue;
    EXPECT_THAT(TakeLog(), Contains(c.line)) << c.queue;
  }
}

// A printer that cannot be opened or read: 500 from all three, no registry
// write, the held backup as it was.
TEST_F(SettingsTest, UnreadablePrinterChangesNothing) {
  const PrinterSettings wanted{1200, 50, 12};
  ASSERT_EQ(Robot_SetPrinterSettings(kPrinter, &wanted), RES_SUCCESS);
  for (uint32_t op : {DISCROBOT_SIM_OP_OPEN_PRINTER, DISCROBOT_SIM_OP_GET_PRINTER}) {
    discrobot_sim_clear_faults(sim_);
    AddFault(kPrinter, op);
    TakeLog();
    PrinterSettings read{0xEE, 0xEE, 0xEE};
    const PrinterSettings other{1, 2, 3};
    EXPECT_EQ(Robot_GetPrinterSettings(kPrinter, &read), RES_GENERAL_ERROR) << op;
    EXPECT_EQ(Robot_SetPrinterSettings(kPrinter, &other), RES_GENERAL_ERROR) << op;
    EXPECT_EQ(Robot_RestorePrinterDefaults(kPrinter), RES_GENERAL_ERROR) << op;
    EXPECT_TRUE(Equal(read, 0xEE, 0xEE, 0xEE)) << op;
    EXPECT_EQ(Backup(), kFirstValues) << op;
    const auto lines = TakeLog();
    EXPECT_EQ(lines[2], "1|GetPrinterPrivateDevmode: Error GetPrinter Failed 5") << op;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[2]), 3) << op;
  }
  discrobot_sim_clear_faults(sim_);
  EXPECT_TRUE(Equal(Read(), 1200, 50, 12));
}

// A write the printer refuses is reported, and a restore that could not be
// written keeps its backup for another try.
TEST_F(SettingsTest, RefusedPrinterWriteIsNoSuccess) {
  AddFault(kPrinter, DISCROBOT_SIM_OP_SET_PRINTER, 1);
  const PrinterSettings wanted{1200, 50, 12};
  TakeLog();
  EXPECT_EQ(Robot_SetPrinterSettings(kPrinter, &wanted), RES_GENERAL_ERROR);
  EXPECT_THAT(TakeLog(), Contains("1|SetPrinterPrivateDevmode: Error SetPrinter Failed 5"));
  EXPECT_TRUE(Equal(Read(), 600, 45, 10));

  ASSERT_EQ(Robot_SetPrinterSettings(kPrinter, &wanted), RES_SUCCESS);
  AddFault(kPrinter, DISCROBOT_SIM_OP_SET_PRINTER, 1);
  EXPECT_EQ(Robot_RestorePrinterDefaults(kPrinter), RES_GENERAL_ERROR);
  EXPECT_TRUE(Equal(Read(), 1200, 50, 12));
  EXPECT_EQ(Backup(), kFirstValues);
  EXPECT_EQ(Robot_RestorePrinterDefaults(kPrinter), RES_SUCCESS);
  EXPECT_TRUE(Equal(Read(), 600, 45, 10));
  EXPECT_EQ(Backup()[0], 0);
}

// A backup that could not be stored whole is not marked as held, so a
// restore cannot bring back values that were never saved; the change
// itself goes ahead.
TEST_F(SettingsTest, BackupNotStoredWholeIsNotHeld) {
  for (const char *failing : {"InnerDiameter", "OuterMargin", "Resolution", "fRestorePrintDefaults"}) {
    layer_->FailWrites({failing});
    const PrinterSettings wanted{1200, 50, 12};
    TakeLog();
    EXPECT_EQ(Robot_SetPrinterSettings(kPrinter, &wanted), RES_SUCCESS) << failing;
    EXPECT_THAT(TakeLog(), Contains("1|SaveDefaultPrinterSettings: Error unable to store the defaults of Office"))
        << failing;
    EXPECT_NE(Backup()[0], 1) << failing;
    layer_->FailWrites({});
    EXPECT_EQ(Robot_RestorePrinterDefaults(kPrinter), RES_SUCCESS) << failing;
    EXPECT_TRUE(Equal(Read(), 1200, 50, 12)) << failing;
    // Back to the printer's own values for the next round.
    const PrinterSettings own{600, 45, 10};
    layer_->FailWrites({"fRestorePrintDefaults"});
    EXPECT_EQ(Robot_SetPrinterSettings(kPrinter, &own), RES_SUCCESS);
    layer_->FailWrites({});
  }
}

// A flag that cannot be read is neither taken for "no backup" (which would
// overwrite the held one) nor for a held one.
TEST_F(SettingsTest, UnreadableFlagKeepsTheHeldBackup) {
  const PrinterSettings wanted{1200, 50, 12};
  ASSERT_EQ(Robot_SetPrinterSettings(kPrinter, &wanted), RES_SUCCESS);
  layer_->FailQueries({"fRestorePrintDefaults"});
  const PrinterSettings other{300, 40, 5};
  TakeLog();
  EXPECT_EQ(Robot_SetPrinterSettings(kPrinter, &other), RES_SUCCESS);
  EXPECT_THAT(TakeLog(),
              Contains("1|SaveDefaultPrinterSettings: Error unable to read fRestorePrintDefaults for Office"));
  EXPECT_EQ(Backup(), kFirstValues);
  EXPECT_EQ(Robot_RestorePrinterDefaults(kPrinter), RES_SUCCESS);  // restores nothing
  EXPECT_TRUE(Equal(Read(), 300, 40, 5));
  layer_->FailQueries({});
  EXPECT_EQ(Robot_RestorePrinterDefaults(kPrinter), RES_SUCCESS);
  EXPECT_TRUE(Equal(Read(), 600, 45, 10));
}

// The key holds the whole name or the name is refused: a cut key could be
// another printer's backup.
TEST_F(SettingsTest, NamesThatDoNotFitTheKeyAreRefused) {
  const std::string longest(174, 'p');
  const std::string too_long(175, 'p');
  ASSERT_EQ(discrobot_sim_add_printer(sim_, longest.c_str(), "LaserWriter 9"), DISCROBOT_SIM_OK);
  ASSERT_EQ(discrobot_sim_add_printer(sim_, too_long.c_str(), "LaserWriter 9"), DISCROBOT_SIM_OK);
  const PrinterSettings wanted{1200, 50, 12};
  EXPECT_EQ(Robot_SetPrinterSettings(longest.c_str(), &wanted), RES_SUCCESS);
  EXPECT_EQ(Backup(longest.c_str()), kFirstValues);

  // Cut to fit, the longer name's key would be the shorter one's.
  const PrinterSettings other{300, 40, 5};
  TakeLog();
  EXPECT_EQ(Robot_SetPrinterSettings(too_long.c_str(), &other), RES_GENERAL_ERROR);
  EXPECT_EQ(Robot_RestorePrinterDefaults(too_long.c_str()), RES_GENERAL_ERROR);
  const std::string refusal = " is too long for its registry key";
  EXPECT_THAT(TakeLog(), ElementsAre("3|Robot_SetPrinterSettings(" + too_long + ", ...)",
                                     "1|SetPrinterSettings: Error printer name " + too_long + refusal,
                                     "3|Robot_RestorePrinterDefaults(" + too_long + ", ...)",
                                     "1|RestorePrinterDefaults: Error printer name " + too_long + refusal));
  EXPECT_TRUE(Equal(Read(too_long.c_str()), 600, 45, 10));  // reading needs no key
  EXPECT_TRUE(Equal(Read(longest.c_str()), 1200, 50, 12));
  EXPECT_EQ(Backup(longest.c_str()), kFirstValues);
}

TEST_F(SettingsTest, MissingArgumentsAreRefused) {
  PrinterSettings s{1, 2, 3};
  TakeLog();
  EXPECT_EQ(Robot_GetPrinterSettings(kPrinter, nullptr), RES_GENERAL_ERROR);
  EXPECT_EQ(Robot_SetPrinterSettings(kPrinter, nullptr), RES_GENERAL_ERROR);
  EXPECT_EQ(Robot_GetPrinterSettings(nullptr, &s), RES_GENERAL_ERROR);
  EXPECT_EQ(Robot_SetPrinterSettings(nullptr, &s), RES_GENERAL_ERROR);
  EXPECT_EQ(Robot_RestorePrinterDefaults(nullptr), RES_GENERAL_ERROR);
  EXPECT_THAT(TakeLog(), ElementsAre("3|Robot_GetPrinterSettings(Office, ...)",
                                     "1|GetPrinterSettings: Error no settings param",
                                     "3|Robot_SetPrinterSettings(Office, ...)",
                                     "1|SetPrinterSettings: Error no settings param",
                                     "3|Robot_GetPrinterSettings((null), ...)",
                                     "1|GetPrinterSettings: Error no printer name",
                                     "3|Robot_SetPrinterSettings((null), ...)",
                                     "1|SetPrinterSettings: Error no printer name",
                                     "3|Robot_RestorePrinterDefaults((null), ...)",
                                     "1|RestorePrinterDefaults: Error no printer name"));
  EXPECT_TRUE(Equal(Read(), 600, 45, 10));
}

// A change and a restore of one printer from two host threads go one after
// the other. Interleaved, the change would read the backup as held, the
// restore would give it up, and the change would then overwrite the
// printer: its own values lost for good.
TEST_F(SettingsTest, ConcurrentChangesOfOnePrinterDoNotInterleave) {
  const PrinterSettings first{1200, 50, 12};
  ASSERT_EQ(Robot_SetPrinterSettings(kPrinter, &first), RES_SUCCESS);
  // The changing thread dawdles right after it has read the backup flag.
  const std::thread::id main_thread = std::this_thread::get_id();
  layer_->AfterQuery([this, main_thread](const std::string &name) {
    if (name == "fRestorePrintDefaults" && std::this_thread::get_id() != main_thread) {
      time_.Sleep(100);
    }
  });
  testing::SpinLatch attached(1);
  std::atomic<bool> done{false};
  std::thread changer([&] {
    discrobot_vclock_attach(time_.Clock());
    attached.count_down();
    const PrinterSettings second{300, 40, 5};
    EXPECT_EQ(Robot_SetPrinterSettings(kPrinter, &second), RES_SUCCESS);
    done = true;
    discrobot_vclock_detach(time_.Clock());
  });
  attached.wait();  // time stands still until this thread waits
  time_.Sleep(10);  // the changer is inside its change now
  EXPECT_EQ(Robot_RestorePrinterDefaults(kPrinter), RES_SUCCESS);
  while (!done) time_.Sleep(10);
  changer.join();
  layer_->AfterQuery(nullptr);
  // The change went first; the restore then brought the printer's values back.
  EXPECT_TRUE(Equal(Read(), 600, 45, 10));
  EXPECT_EQ(Backup()[0], 0);
}

// The backup lives in the Windows registry, so it outlives the host: here
// the simulator's persisted registry file across two runs.
TEST(SettingsPersistenceTest, BackupSurvivesIntoTheNextRun) {
  testing::VirtualTime time;
  const discrobot::testing::ScratchFolder dir;  // of its own: suites may run side by side
  const std::string file = dir.PathOf("registry.txt");
  auto run = [&](const std::function<void(discrobot_sim *)> &body) {
    discrobot_clock_port clock{};
    discrobot_vclock_port(time.Clock(), &clock);
    discrobot_sim *sim = discrobot_sim_create(&clock);
    ASSERT_EQ(discrobot_sim_registry_file(sim, file.c_str()), DISCROBOT_SIM_OK);
    ASSERT_EQ(discrobot_sim_add_printer(sim, kPrinter, "LaserWriter 9"), DISCROBOT_SIM_OK);
    ASSERT_EQ(discrobot_sim_install(sim), DISCROBOT_SIM_OK);
    Robot_Initialize(nullptr, 0);
    body(sim);
    Robot_Destroy();
    discrobot_sim_uninstall(sim);
    discrobot_sim_destroy(sim);
  };
  const std::string key = kKeyPrefix + kPrinter;
  run([&](discrobot_sim *sim) {
    // The printer's own values, as this run finds them: 700, 46, 11.
    const PrinterSettings own{700, 46, 11};
    EXPECT_EQ(Robot_SetPrinterSettings(kPrinter, &own), RES_SUCCESS);
    discrobot_sim_registry_set_dword(sim, key.c_str(), "fRestorePrintDefaults", 0);
    const PrinterSettings wanted{1200, 50, 12};
    EXPECT_EQ(Robot_SetPrinterSettings(kPrinter, &wanted), RES_SUCCESS);
  });
  run([&](discrobot_sim *sim) {
    // A new printer (at 600, 45, 10) and the backup from the file.
    uint32_t flag = 0;
    ASSERT_EQ(discrobot_sim_registry_get_dword(sim, key.c_str(), "fRestorePrintDefaults", &flag),
              DISCROBOT_SIM_OK);
    EXPECT_EQ(flag, 1u);
    const PrinterSettings other{300, 40, 5};
    EXPECT_EQ(Robot_SetPrinterSettings(kPrinter, &other), RES_SUCCESS);  // keeps the backup
    EXPECT_EQ(Robot_RestorePrinterDefaults(kPrinter), RES_SUCCESS);
    PrinterSettings read{};
    EXPECT_EQ(Robot_GetPrinterSettings(kPrinter, &read), RES_SUCCESS);
    EXPECT_TRUE(Equal(read, 700, 46, 11));
  });
  run([&](discrobot_sim *sim) {
    uint32_t flag = 1;
    ASSERT_EQ(discrobot_sim_registry_get_dword(sim, key.c_str(), "fRestorePrintDefaults", &flag),
              DISCROBOT_SIM_OK);
    EXPECT_EQ(flag, 0u);  // given up in the second run
  });
}

}  // namespace
}  // namespace discrobot
