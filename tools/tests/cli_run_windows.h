// What the Windows tests share beyond cli_run.h.
#pragma once

namespace cli_test {

// Leaves the console this process joined for a while (a child's, one of a
// test's own) for the one it came with, or a new one: children started
// from a process with no console would each open one of their own, which
// under Wine costs a third more time a run.
void LeaveConsole();

}  // namespace cli_test
