// The daemon's process as the board's kernel sees it: its scheduling
// priority. A nice() of the daemon changes the board's value only, never the
// priority of the process on this machine.
#pragma once

namespace host {

// The process's nice value on the board, 0 at boot, within -20..19.
int boardNiceness();
void resetProcessState();

} // namespace host
