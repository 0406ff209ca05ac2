// What the board has in its files at boot, in a fresh board root: the DSP
// images in the flash ("vrl_fm.m0", "vrl_am.m0", S-records of a small
// stand-in image the build makes), the console FIFO "/tmp/stdin", an
// existing "/tmp/stdout", and "/proc/link_up", which says "link is up"
// while the simulated eth0 is up.
#pragma once

#include <string>

namespace host {

// Where the build put the DSP images.
std::string boardImageDirectory();

// Gives the board root root what the board has at boot; what is there
// already stays (the images are the build's and are copied again). False
// with the reason in *error when something could not be made. A root of
// "/" (the machine itself) is left alone.
bool furnishBoardRoot(const std::string &root, std::string *error);

// Writes "/proc/link_up" of the current board root for eth0 up or down.
void writeLinkState(bool up);

} // namespace host
