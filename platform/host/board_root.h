// The board's file system on this machine: one directory, the board root,
// under which every absolute path of the daemon resolves ("/mnt/flash" is
// <root>/mnt/flash). The root comes from FERROW_BOARD_ROOT; without it, a
// per-user directory under the temporary directory. "/" makes every path the
// machine's own, as on the board.
#pragma once

#include <string>

namespace host {

// The canonical directory the board's "/" stands for.
std::string boardRoot();

// Creates dir with the board's directories when missing and returns its
// canonical name; the process's board stays as it is.
std::string prepareBoardRoot(const std::string &dir);

// Makes dir (created when missing, with the board's directories) the board
// root of this process. Call it before other threads use the board: tests
// call it through their fixture.
void setBoardRoot(const std::string &dir);

// Where a board path lives on this machine: "/mnt/flash/ferrow.cfg" ->
// "<root>/mnt/flash/ferrow.cfg". Relative paths are returned as they are.
std::string boardPath(const std::string &path);

// /mnt/flash is mounted read-only on the board, except between the daemon's
// "mount -o remount,rw /mnt/flash" and "... remount,ro ...".
bool flashReadOnly();
void setFlashReadOnly(bool readOnly);

// Size of the buffer that holds a resolved path.
constexpr unsigned kPathMax = 4096;

// The path to give the C library for path: a board absolute path moves under
// the root; relative paths, paths already under the root and the machine's
// own character devices (/dev/null, /dev/zero, /dev/urandom) stay as they are.
// Returns null with errno ENAMETOOLONG when the result does not fit in out.
const char *resolvePath(const char *path, char (&out)[kPathMax]);

// True (errno EROFS) when realPath, a path as resolvePath returns it, lies in
// the flash while it is read-only.
bool refuseFlashWrite(const char *realPath);

// True when realPath names the board path boardAbsolute ("/proc", "/dev/x").
bool isBoardPath(const char *realPath, const char *boardAbsolute);

} // namespace host
