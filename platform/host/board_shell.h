// The board's shell as the daemon's system() and popen() reach it. Nothing
// runs on this machine: each command is interpreted here, has its effect on
// the simulated board, and is recorded in order in <root>/commands.log.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace host {

// The process status "reboot" ends the process with: the board goes down.
constexpr int kRebootExitStatus = 99;

struct CommandRecord {
    std::string via;      // "system" or "popen"
    int status;           // the command's exit status
    std::string command;  // as the daemon passed it
};

// The command log of the current board root, oldest first.
std::vector<CommandRecord> commandLog();
std::string commandLogPath();

// From now on a command that starts with prefix has this exit status and
// prints output instead of running: times uses (0: every time). The latest
// matching script wins. A scripted command has no effect on the board; its
// output follows the command line's redirections.
void scriptCommand(const std::string &prefix, int exitStatus, const std::string &output = "", int times = 0);
void clearCommandScripts();

struct CommandResult {
    int status;
    std::string out;
    std::string err;
};

// Runs one command line on the simulated board and records it. Redirections
// to files ("> /dev/null", "2> /dev/null", ">> file") are applied here; what
// is left in out and err goes to the caller's stdout and stderr.
CommandResult runBoardCommand(const char *command, const char *via);

// Commands that reach the simulated kernel: "insmod <module>.o [args]" and
// reads of its /proc entries. Unset, insmod fails as on a board without the
// module file, and /proc reads find only files under <root>/proc.
struct KernelShellHooks {
    std::function<int(const std::vector<std::string> &argv, std::string &err)> insmod;
    // 0 with text, -ENOENT when name has no entry, or another -errno.
    std::function<int(const std::string &name, std::string &text)> readProc;
};
void setKernelShellHooks(const KernelShellHooks &hooks);

// Back to a freshly booted board: scripts, flash mount, eth0, ARP table and
// the process's priority.
void resetBoardState();

} // namespace host
