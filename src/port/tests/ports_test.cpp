#include <gtest/gtest.h>

#include <cstdint>

#include "discrobot/port.h"
#include "port/ports.h"

namespace discrobot {
namespace {

// Each port type with the version its header calls current.
template <class Port, uint32_t Current>
struct PortKind {
  using Type = Port;
  static constexpr uint32_t kCurrent = Current;
};

// Fills in what a port's default leaves out although a port must have it:
// the events port's default tells no one, and a port without a callback is
// refused.
template <class Port>
void Complete(Port &) {}
void NoEvent(void *, const discrobot_event *) {}
void Complete(discrobot_events_port &port) { port.event = NoEvent; }

template <class Kind>
class PortVersionTest : public ::testing::Test {
 protected:
  using Port = typename Kind::Type;
  // The reset comes before the copy, so default_ holds the built-in port and not one left by
  // earlier code. The cast picks the Install overload; a bare nullptr would fit all five.
  void SetUp() override {
    port::Install(static_cast<const Port *>(nullptr));
    port::CopyInForce(&default_);
  }
  void TearDown() override { port::Install(static_cast<const Port *>(nullptr)); }

  // The default, complete for the current version, with a user of our own.
  Port Mine(void *user, uint32_t version) const {
    Port p = default_;
    p.version = version;
    p.user = user;
    Complete(p);
    return p;
  }
  static void *UserInForce() {
    Port p{};
    port::CopyInForce(&p);
    return p.user;
  }

  Port default_{};
};

using Kinds = ::testing::Types<PortKind<discrobot_spooler_port, DISCROBOT_SPOOLER_PORT_VERSION>,
                               PortKind<discrobot_registry_port, DISCROBOT_REGISTRY_PORT_VERSION>,
                               PortKind<discrobot_clock_port, DISCROBOT_CLOCK_PORT_VERSION>,
                               PortKind<discrobot_logfile_port, DISCROBOT_LOGFILE_PORT_VERSION>,
                               PortKind<discrobot_notice_port, DISCROBOT_NOTICE_PORT_VERSION>,
                               PortKind<discrobot_events_port, DISCROBOT_EVENTS_PORT_VERSION>>;
TYPED_TEST_SUITE(PortVersionTest, Kinds);

TYPED_TEST(PortVersionTest, EveryVersionFromOneToCurrentIsTakenAndNoOther) {
  int installed = 0;
  int refused = 0;
  for (uint32_t version = 1; version <= TypeParam::kCurrent; ++version) {
    const auto port = this->Mine(&installed, version);
    EXPECT_EQ(port::Install(&port), DISCROBOT_PORT_OK) << version;
    EXPECT_EQ(this->UserInForce(), &installed) << version;
  }
  // A version the library does not know leaves the port in force as it is.
  for (const uint32_t version : {0u, TypeParam::kCurrent + 1, 0xFFFFFFFFu}) {
    // Carries the address of refused, so a port wrongly taken would show in the check below.
    const auto port = this->Mine(&refused, version);
    EXPECT_EQ(port::Install(&port), DISCROBOT_PORT_INVALID) << version;
    EXPECT_EQ(this->UserInForce(), &installed) << version;
  }
  EXPECT_EQ(port::Install(static_cast<const typename TestFixture::Port *>(nullptr)),
            DISCROBOT_PORT_OK);
  EXPECT_NE(this->UserInForce(), &installed);
}

}  // namespace
}  // namespace discrobot
