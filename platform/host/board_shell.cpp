/*
 * Simulates the board's shell inside the process. runBoardCommand takes one command line under a
 * single process-wide lock and parses it into words and redirections. It answers the line from the
 * newest matching script, or else interprets it with a few built-in commands that act on files
 * under the board root. It then applies the redirections to the captured output and appends one
 * tab-separated record to the command log. Scripts and kernel hooks live in one lazily built Shell
 * shared by every caller and guarded by its mutex. Files are reached through resolvePath and the
 * __real_ calls.
 */
#include "platform/host/board_shell.h"

#include "platform/host/board_root.h"
#include "platform/host/network_state.h"
#include "platform/host/process_state.h"
#include "platform/host/real_libc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace host {

namespace {

// One scripted answer: any command starting with prefix gets status and output instead of running.
// A counted script is dropped when its count reaches zero.
struct Script {
    std::string prefix;
    int status;
    std::string output;
    int remaining;  // 0: unlimited
};

// The state shared by every command. Scripts are kept in the order they were added, so a search
// from the back finds the newest match.
struct Shell {
    std::mutex lock;
    std::vector<Script> scripts;
    KernelShellHooks hooks;
};

Shell &shell()
{
    // A function-local static, built on first use. Callers that touch scripts or hooks take lock
    // first.
    static Shell s;
    return s;
}

// One redirection. Stream fd is written to the file target, or, when toFd is 1 or 2, merged into
// that stream. For file targets toFd is -1.
struct Redirect {
    int fd;              // 1 or 2
    std::string target;  // empty with toFd set: N>&M
    bool append;
    int toFd;
};

// When unsupported is set, the line used syntax the parser refuses. argv and redirects are then
// incomplete and are never used.
struct Parsed {
    std::vector<std::string> argv;
    std::vector<Redirect> redirects;
    bool unsupported = false;
};

// Words separated by blanks, simple quotes, and the redirections of one
// command. Anything else of the shell's language (pipes, lists, expansions)
// is not simulated and fails the command, so no command line is ever guessed.
Parsed parse(const std::string &line)
{
    Parsed p;
    std::vector<std::string> words;
    std::vector<bool> quoted;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        std::string w;
        bool q = false;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            char c = line[i];
            // Quoted text joins the current word without its quotes, and quotes have no escapes.
            // For example a'b c'd gives the single word "ab cd". q marks the word so that a >
            // inside quotes is not a redirection. An unclosed quote refuses the line.
            if (c == '\'' || c == '"') {
                size_t end = line.find(c, i + 1);
                if (end == std::string::npos) {
                    p.unsupported = true;
                    return p;
                }
                w += line.substr(i + 1, end - i - 1);
                q = true;
                i = end + 1;
                continue;
            }
            // Shell metacharacters refuse the line, except & right after >, so that 2>&1 stays one
            // word. In "a & b" the & starts an empty word and is refused.
            if (strchr(";|&`$<()\\\n*?", c) && !(c == '&' && !w.empty() && w.back() == '>')) {
                p.unsupported = true;
                return p;
            }
            w += c;
            ++i;
        }
        words.push_back(w);
        quoted.push_back(q);
    }
    for (size_t k = 0; k < words.size(); ++k) {
        const std::string &w = words[k];
        // Any word with an unquoted > is a redirection. The text before > must be empty, 1 or 2.
        // For example "2>>log" gives fd 2, append, target "log".
        size_t gt = quoted[k] ? std::string::npos : w.find('>');
        if (gt == std::string::npos) {
            p.argv.push_back(w);
            continue;
        }
        Redirect r{1, "", false, -1};
        std::string fdText = w.substr(0, gt);
        if (fdText == "2")
            r.fd = 2;
        else if (!fdText.empty() && fdText != "1") {
            p.unsupported = true;
            return p;
        }
        std::string rest = w.substr(gt + 1);
        if (!rest.empty() && rest[0] == '>') {
            r.append = true;
            rest = rest.substr(1);
        }
        if (!rest.empty() && rest[0] == '&') {
            // Only duplication onto stdout or stderr is accepted: "2>&1" gives toFd 1. Anything
            // else after & refuses the line.
            if (rest == "&1" || rest == "&2") {
                r.toFd = rest[1] - '0';
                p.redirects.push_back(r);
                continue;
            }
            p.unsupported = true;
            return p;
        }
        // A bare > or >> takes the next word as its target, as in "> /dev/null". A trailing one
        // refuses the line.
        if (rest.empty()) {
            if (k + 1 >= words.size()) {
                p.unsupported = true;
                return p;
            }
            rest = words[++k];
        }
        r.target = rest;
        p.redirects.push_back(r);
    }
    return p;
}

// Strips one leading system directory, so "/sbin/ifconfig" and "ifconfig" dispatch alike. Any
// other path stays whole and ends as "not found".
std::string commandName(const std::string &word)
{
    static const char *const dirs[] = {"/bin/", "/sbin/", "/usr/bin/", "/usr/sbin/"};
    for (const char *d : dirs)
        if (word.compare(0, strlen(d), d) == 0)
            return word.substr(strlen(d));
    return word;
}

// Appends the whole host file to text. Returns true only when reading reached end of file. On
// failure, errno from open or read is left for the caller to report.
bool readRealFile(const char *real, std::string &text)
{
    int fd = __real_open(real, O_RDONLY);
    if (fd < 0)
        return false;
    char buf[4096];
    ssize_t n;
    while ((n = __real_read(fd, buf, sizeof(buf))) > 0)
        text.append(buf, size_t(n));
    // Saved across close so that a read error's errno reaches the caller.
    int e = errno;
    __real_close(fd);
    errno = e;
    return n == 0;
}

std::string errnoText(int e)
{
    return strerror(e);
}

bool isDirectory(const char *real)
{
    struct stat st;
    return __real_stat(real, &st) == 0 && S_ISDIR(st.st_mode);
}

// Concatenates each operand into out. A /proc/ name goes first to the readProc hook, and only
// -ENOENT falls through to a file under the root. A failing operand sets status 1, but the
// remaining operands are still read.
int cat(const std::vector<std::string> &argv, std::string &out, std::string &err)
{
    int status = 0;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string &name = argv[i];
        if (name.compare(0, 6, "/proc/") == 0 && shell().hooks.readProc) {
            std::string text;
            int rc = shell().hooks.readProc(name.substr(6), text);
            // Text the hook produced is printed even when it also reports an error.
            if (rc != -ENOENT) {
                out += text;
                if (rc < 0) {
                    err += "cat: read error: " + errnoText(-rc) + "\n";
                    status = 1;
                }
                continue;
            }
        }
        char buf[kPathMax];
        const char *real = resolvePath(name.c_str(), buf);
        std::string text;
        if (!real || !readRealFile(real, text)) {
            // A null from resolvePath is reported as ENAMETOOLONG. Otherwise errno comes from the
            // failed open or read.
            err += "cat: can't open '" + name + "': " + errnoText(real ? errno : ENAMETOOLONG) + "\n";
            status = 1;
            continue;
        }
        out += text;
    }
    return status;
}

// Accepts only -f and exactly two operands. A directory destination gets the source's last path
// part appended: "cp /tmp/a /tmp/www" writes /tmp/www/a.
int copyFile(const std::vector<std::string> &argv, std::string &err)
{
    std::vector<std::string> operands;
    for (size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] == "-f")
            continue;
        if (argv[i][0] == '-') {
            err += "cp: unrecognized option '" + argv[i] + "'\n";
            return 1;
        }
        operands.push_back(argv[i]);
    }
    if (operands.size() != 2) {
        err += "Usage: cp [-f] SOURCE DEST\n";
        return 1;
    }
    char sbuf[kPathMax], dbuf[kPathMax];
    const char *src = resolvePath(operands[0].c_str(), sbuf);
    std::string dest = operands[1];
    const char *dst = resolvePath(dest.c_str(), dbuf);
    if (!src || !dst) {
        err += "cp: " + errnoText(ENAMETOOLONG) + "\n";
        return 1;
    }
    std::string destReal = dst;
    if (isDirectory(destReal.c_str())) {
        size_t slash = operands[0].rfind('/');
        std::string base = slash == std::string::npos ? operands[0] : operands[0].substr(slash + 1);
        destReal += "/" + base;
        // dest is extended in step with destReal, so that messages name the board path, not the
        // host one.
        dest += "/" + base;
    }
    std::string text;
    // Checked before reading, so that a directory source gets cp's own message instead of a read
    // error.
    if (isDirectory(src)) {
        err += "cp: omitting directory '" + operands[0] + "'\n";
        return 1;
    }
    if (!readRealFile(src, text)) {
        err += "cp: can't stat '" + operands[0] + "': " + errnoText(errno) + "\n";
        return 1;
    }
    // When refuseFlashWrite refuses the destination, cp fails with EROFS before anything is
    // opened, so no file is created.
    if (refuseFlashWrite(destReal.c_str())) {
        err += "cp: can't create '" + dest + "': " + errnoText(EROFS) + "\n";
        return 1;
    }
    int fd = __real_open(destReal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 && errno == EACCES) {  // -f: remove what cannot be opened and try again
        __real_unlink(destReal.c_str());
        fd = __real_open(destReal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (fd < 0) {
        err += "cp: can't create '" + dest + "': " + errnoText(errno) + "\n";
        return 1;
    }
    bool ok = writeAll(fd, text.data(), text.size());
    // Saved before close, which could overwrite errno.
    int e = errno;
    __real_close(fd);
    if (!ok) {
        err += "cp: write error: " + errnoText(e) + "\n";
        return 1;
    }
    return 0;
}

// Accepts only "mount -o remount,rw POINT" or ",ro". Repeated -o options are joined with commas,
// and trailing slashes on POINT are dropped. A valid remount of any point other than /mnt/flash
// exits 32 with "not mounted". Only /mnt/flash changes state.
int mount(const std::vector<std::string> &argv, std::string &err)
{
    std::string options, point;
    for (size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] == "-o" && i + 1 < argv.size())
            options += "," + argv[++i];
        else if (point.empty())
            point = argv[i];
        else {
            err += "mount: only remounts of /mnt/flash are supported\n";
            return 1;
        }
    }
    while (point.size() > 1 && point.back() == '/')
        point.pop_back();
    bool remount = false, rw = false, ro = false;
    size_t pos = 0;
    // The trailing comma ensures every option, the last one included, ends at a comma, so find
    // never returns npos inside the loop. For example, "-o remount,rw" gives ",remount,rw,", which
    // yields "", "remount" and "rw".
    options += ",";
    while (pos < options.size()) {
        size_t comma = options.find(',', pos);
        std::string o = options.substr(pos, comma - pos);
        remount |= o == "remount";
        rw |= o == "rw";
        ro |= o == "ro";
        pos = comma + 1;
    }
    // rw == ro rejects both a line that names neither and one that names both.
    if (!remount || point.empty() || rw == ro) {
        err += "mount: only remounts of /mnt/flash are supported\n";
        return 1;
    }
    if (point != "/mnt/flash") {
        err += "mount: " + point + " not mounted\n";
        return 32;
    }
    setFlashReadOnly(ro);
    return 0;
}

// Delegates to the insmod hook. Without a hook, it fails as if the module file were missing.
int insmod(const std::vector<std::string> &argv, std::string &err)
{
    if (argv.size() < 2) {
        err += "Usage: insmod MODULE [symbol=value ...]\n";
        return 1;
    }
    if (shell().hooks.insmod)
        return shell().hooks.insmod(argv, err);
    err += "insmod: can't read '" + argv[1] + "': " + errnoText(ENOENT) + "\n";
    return 1;
}

// Keeps each command on one log line: newline, tab and backslash become two-character escapes that
// unescape reverses.
void escapeInto(const std::string &text, std::string &line)
{
    for (char c : text) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\t')
            line += "\\t";
        else if (c == '\\')
            line += "\\\\";
        else
            line += c;
    }
}

// Reverses escapeInto. Any other escaped character stands for itself, and a lone trailing
// backslash is kept as is.
std::string unescape(const std::string &text)
{
    std::string s;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char c = text[++i];
            s += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            s += text[i];
        }
    }
    return s;
}

// Appends "via TAB status TAB command" to the log. The file is opened with O_APPEND for each
// record, so records follow call order. A log that cannot be opened means the record is dropped.
void record(const char *via, int status, const char *command)
{
    std::string line = via;
    line += "\t" + std::to_string(status) + "\t";
    escapeInto(command, line);
    line += "\n";
    int fd = __real_open(commandLogPath().c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0)
        return;
    writeAll(fd, line.data(), line.size());
    __real_close(fd);
}

// Sends one stream of the command to its redirection target; false with an
// error text when the target cannot be written, as the shell fails then.
bool deliver(const Redirect &r, const std::string &text, std::string &err)
{
    // /dev/null is discarded without touching the host.
    if (r.target == "/dev/null")
        return true;
    char buf[kPathMax];
    const char *real = resolvePath(r.target.c_str(), buf);
    int e = ENAMETOOLONG;
    if (real && !refuseFlashWrite(real)) {
        int fd = __real_open(real, O_WRONLY | O_CREAT | (r.append ? O_APPEND : O_TRUNC), 0644);
        if (fd >= 0) {
            writeAll(fd, text.data(), text.size());
            __real_close(fd);
            return true;
        }
    }
    // Uses errno as left by the refused check or the failed open. ENAMETOOLONG applies only when
    // the path did not resolve.
    if (real)
        e = errno;
    err += "sh: can't create " + r.target + ": " + errnoText(e) + "\n";
    return false;
}

// Runs before the command, as a shell opens its targets first. A bad target therefore fails the
// line with status 1 and no effect; "cat /tmp/a > /mnt/flash/out" leaves no file.
bool redirectTargetsWritable(const Parsed &p, std::string &err)
{
    for (const Redirect &r : p.redirects) {
        if (r.toFd >= 0 || r.target == "/dev/null")
            continue;
        char buf[kPathMax];
        const char *real = resolvePath(r.target.c_str(), buf);
        // The assignment in the condition sets errno to EISDIR only for a directory, so the
        // message below names that error.
        if (!real || refuseFlashWrite(real) || (isDirectory(real) && (errno = EISDIR))) {
            err += "sh: can't create " + r.target + ": " + errnoText(real ? errno : ENAMETOOLONG) + "\n";
            return false;
        }
    }
    return true;
}

// Gives status 2 for refused syntax and 127 for unknown commands. An empty line does nothing and
// returns 0. Targets are checked before any command is dispatched.
CommandResult interpret(const std::string &line, const Parsed &p, const char *via)
{
    CommandResult r{0, "", ""};
    if (p.unsupported) {
        r.err = "sh: the board's shell here runs single commands only: " + line + "\n";
        r.status = 2;
        return r;
    }
    if (p.argv.empty())
        return r;
    if (!redirectTargetsWritable(p, r.err)) {
        r.status = 1;
        return r;
    }
    std::string name = commandName(p.argv[0]);
    // Records itself, then ends the process at once with kRebootExitStatus. runBoardCommand's own
    // record is never reached, so the log holds reboot once.
    if (name == "reboot") {
        record(via, 0, line.c_str());
        _exit(kRebootExitStatus);
    }
    if (name == "mount")
        r.status = mount(p.argv, r.err);
    else if (name == "cat")
        r.status = cat(p.argv, r.out, r.err);
    else if (name == "cp")
        r.status = copyFile(p.argv, r.err);
    else if (name == "sync")
        r.status = 0;
    else if (name == "ifconfig")
        r.status = net::ifconfig(p.argv, r.out, r.err);
    else if (name == "route")
        r.status = net::route(p.argv, r.out, r.err);
    else if (name == "insmod")
        r.status = insmod(p.argv, r.err);
    else {
        r.err = "sh: " + p.argv[0] + ": not found\n";
        r.status = 127;
    }
    return r;
}

// Applied left to right. A file redirection empties its stream, so the caller no longer sees that
// text. 2>&1 appends stderr to stdout and empties stderr. Errors from writing targets are added to
// err only after every redirection has been applied.
void applyRedirects(const Parsed &p, CommandResult &r)
{
    std::string shellErr;
    for (const Redirect &rd : p.redirects) {
        std::string &from = rd.fd == 1 ? r.out : r.err;
        if (rd.toFd >= 0) {
            // N>&N leaves the stream where it is.
            if (rd.toFd != rd.fd) {
                (rd.toFd == 1 ? r.out : r.err) += from;
                from.clear();
            }
            continue;
        }
        deliver(rd, from, shellErr);
        from.clear();
    }
    r.err += shellErr;
}

// Searches newest first, so the latest matching prefix wins. std::next(it).base() is the forward
// iterator to the same element, used to erase a counted script on its last use. Only status and
// stdout are set; err stays as the caller passed it.
bool takeScript(const std::string &command, CommandResult &r)
{
    auto &scripts = shell().scripts;
    for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
        if (command.compare(0, it->prefix.size(), it->prefix) != 0)
            continue;
        r.status = it->status;
        r.out = it->output;
        if (it->remaining > 0 && --it->remaining == 0)
            scripts.erase(std::next(it).base());
        return true;
    }
    return false;
}

} // namespace

// The log lives in the current board root, so each root keeps its own log.
std::string commandLogPath()
{
    return boardRoot() + "/commands.log";
}

// Parses the records back. Lines without two tabs are skipped, and the status is read with atoi. A
// log that cannot be read gives an empty result.
std::vector<CommandRecord> commandLog()
{
    std::vector<CommandRecord> log;
    std::string text;
    if (!readRealFile(commandLogPath().c_str(), text))
        return log;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        if (t1 == std::string::npos || t2 == std::string::npos)
            continue;
        log.push_back({line.substr(0, t1), atoi(line.substr(t1 + 1, t2 - t1 - 1).c_str()), unescape(line.substr(t2 + 1))});
    }
    return log;
}

// Appended, so a later script shadows an earlier one with a matching prefix. times 0 keeps it
// until it is cleared.
void scriptCommand(const std::string &prefix, int exitStatus, const std::string &output, int times)
{
    std::lock_guard<std::mutex> g(shell().lock);
    shell().scripts.push_back({prefix, exitStatus, output, times});
}

void clearCommandScripts()
{
    std::lock_guard<std::mutex> g(shell().lock);
    shell().scripts.clear();
}

void setKernelShellHooks(const KernelShellHooks &hooks)
{
    std::lock_guard<std::mutex> g(shell().lock);
    shell().hooks = hooks;
}

// clearCommandScripts takes the shell lock itself, so callers must not hold it here.
void resetBoardState()
{
    clearCommandScripts();
    setFlashReadOnly(true);
    resetNetwork();
    resetProcessState();
}

// The lock serializes whole commands across threads, including the hook calls made while it is
// held. The line is parsed before the script lookup, so redirections apply to scripted answers
// too. A refused line still goes to takeScript, but its redirections are never applied.
CommandResult runBoardCommand(const char *command, const char *via)
{
    std::lock_guard<std::mutex> g(shell().lock);
    std::string line = command;
    CommandResult r{0, "", ""};
    Parsed p = parse(line);
    if (!takeScript(line, r))
        r = interpret(line, p, via);
    // The shell sets the redirections up before any command runs, so a
    // scripted output goes where the command line sends it too.
    if (!p.unsupported)
        applyRedirects(p, r);
    // Every command, scripted or interpreted, is logged with its final status and with its text as
    // passed.
    record(via, r.status, command);
    return r;
}

} // namespace host
