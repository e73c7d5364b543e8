// What the host needs of the machine's terminal, behind functions of its
// own: one file per platform implements them (platform_posix.cpp here).
#pragma once

namespace cli::platform {

bool IsTerminal(int fd);

// The width of the terminal on fd, in columns, read afresh on each call: the
// user may resize the window at any time. 0 when fd is no terminal or the
// terminal does not say.
int TerminalColumns(int fd);

// The terminal whose current line is cleared if the process must end at
// once (a second Ctrl-C), so that the shell's prompt starts a clean line;
// -1 for none.
void SetLineToClear(int fd);
// Clears that line and puts the cursor at its start. Async-signal-safe: the
// interrupt handler calls it.
void ClearLineNow();

}  // namespace cli::platform
