// Without a desktop the operator notice goes to standard error.
#include <cstdio>

#include "port/ports.h"

namespace discrobot::port {
namespace {

void ShowOnStderr(void *, const char *caption, const char *text) {
  std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
  std::fflush(stderr);
}

}  // namespace

void DefaultNoticePort(discrobot_notice_port *out) {
  *out = discrobot_notice_port{};
  out->version = DISCROBOT_NOTICE_PORT_VERSION;
  out->show = ShowOnStderr;
}

}  // namespace discrobot::port
