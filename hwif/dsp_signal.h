// SIGIO from the DSP driver. The handler may interrupt the main thread
// anywhere, inside a device read or a printf, so it only notes that the
// signal came; the main loop runs the system-error check in its own place.
#pragma once

// Install as the SIGIO handler: async-signal-safe, no I/O.
void noteDspSignal(int signo);

// 1 when a signal came since the last call, else 0; clears the note.
int takeDspSignal();
