// Test support: a label print job (not RAW) on a robot's queue, sent as a
// host's printing program would send it, through the spooler port in force.
#pragma once

#include <gtest/gtest.h>

#include "discrobot/port.h"

namespace discrobot::testing {

inline void PrintLabel(const char *queue) {
  discrobot_spooler_port spooler{};
  discrobot_get_spooler_port(&spooler);
  discrobot_printer_handle handle = nullptr;
  ASSERT_TRUE(spooler.open_printer(spooler.user, queue, &handle, nullptr));
  const discrobot_doc_info_1 doc{"Label", nullptr, "NT EMF 1.008"};
  ASSERT_NE(spooler.start_doc_printer(spooler.user, handle, 1, &doc), 0u);
  spooler.start_page_printer(spooler.user, handle);
  uint32_t written = 0;
  spooler.write_printer(spooler.user, handle, "label", 5, &written);
  spooler.end_page_printer(spooler.user, handle);
  spooler.end_doc_printer(spooler.user, handle);
  spooler.close_printer(spooler.user, handle);
}

}  // namespace discrobot::testing
