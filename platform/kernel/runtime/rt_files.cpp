// Character devices, open files, /proc read entries, poll tables and
// asynchronous notification.
#include "platform/kernel/runtime/kernel_impl.h"

#include <algorithm>

// The poll table a driver's poll registers the caller on.
struct kapi::poll_table_struct {
    // One registration made by a driver's poll: the wait entry placed on a queue, together with
    // the queue's head so the entry can be taken off again.
    struct Entry {
        wait_queue_t wait;
        wait_queue_head_t *head;
    };
    // A list keeps each entry at a fixed address while more are appended, which matters because
    // the wait queues hold pointers to the entries' wait members.
    std::list<Entry> entries;
    // The sleeper each registration wakes; its task_struct is what __pollwait links into the queue
    // entry.
    sim::Task *task;
};

namespace sim {

// Linear search that returns the first device with this major, or null. register_chrdev never adds
// a second device for a major already held, so at most one can match.
ChrDev *KernelImpl::chrdevFor(unsigned major)
{
    for (auto &c : chrdevs)
        if (c->major == major)
            return c.get();
    return nullptr;
}

// Null for a descriptor never issued or already closed, since fsClose erases it from files.
OpenFile *KernelImpl::fileFor(int fd)
{
    auto it = files.find(fd);
    return it == files.end() ? nullptr : it->second.get();
}

namespace {

// Runs a driver operation as its module's code.
class InModule {
public:
    // Saves the current module and restores it on destruction, so nested driver calls unwind
    // correctly. Anything the driver registers meanwhile, such as devices or /proc entries,
    // records this module as its owner.
    InModule(KernelImpl &k, ModuleImage *m) : k_(k), saved_(k.currentModule) { k.currentModule = m; }
    ~InModule() { k_.currentModule = saved_; }

private:
    KernelImpl &k_;
    ModuleImage *saved_;
};

// The 2.4 /proc read: the handler fills a page; see linux/proc_fs.h.
long procRead(KernelImpl &k, OpenFile &f, char *buf, size_t nbytes)
{
    // An entry removed while the file is open shows up as a null proc pointer, because
    // remove_proc_entry clears it; reads then give -EIO.
    proc_dir_entry *e = f.proc;
    if (!e || e->deleted)
        return -EIO;
    if (!e->read_proc)
        return -EINVAL;
    std::vector<char> page(PAGE_SIZE);
    long retval = 0;
    int eof = 0;
    const size_t blockSize = PAGE_SIZE - 1024;
    // Each pass asks the handler for at most PAGE_SIZE-1024 bytes at the current offset. Example:
    // the handler fills 100 bytes from page[0] and leaves start null, with f_pos at 40. Then n is
    // 100-40=60, data is served from page+40, and f_pos moves to 100. On the next pass n is
    // 100-100=0, so the loop stops.
    while (nbytes > 0 && !eof) {
        const int count = static_cast<int>(std::min(blockSize, nbytes));
        char *start = nullptr;
        long n;
        {
            // The owner is looked up on every pass so the handler runs as its module's code; an
            // entry that is not listed runs with no module.
            auto it = std::find_if(k.procEntries.begin(), k.procEntries.end(),
                                   [e](const ProcEntry &p) { return p.entry == e; });
            InModule in(k, it == k.procEntries.end() ? nullptr : it->module);
            n = e->read_proc(page.data(), &start, static_cast<off_t>(f.file->f_pos), count, &eof, e->data);
        }
        if (n == 0)
            break;
        // An error is returned only when nothing has been copied yet; otherwise the caller gets
        // the partial count.
        if (n < 0) {
            if (retval == 0)
                retval = n;
            break;
        }
        long advance;
        if (!start) {
            // The handler wrote from page[0]; serve the part at the offset.
            if (n > static_cast<long>(PAGE_SIZE)) {
                k.logf("<4>proc_file_read: apparent buffer overflow in /proc/%s\n", e->name);
                n = PAGE_SIZE;
            }
            // The handler filled the page from its start, so the bytes before the offset are
            // skipped. An offset at or past the end means there is nothing more to read.
            n -= static_cast<long>(f.file->f_pos);
            if (n <= 0)
                break;
            if (n > count)
                n = count;
            start = page.data() + f.file->f_pos;
            advance = n;
        } else if (start < page.data()) {
            // *start carries how far to move the offset.
            advance = reinterpret_cast<long>(start);
            // The data starts at page[0], but the offset moves by the small number the handler
            // stored in start rather than by the byte count.
            start = page.data();
        } else {
            // start points inside the page at the data for this offset, so the offset moves by the
            // bytes returned.
            advance = n;
        }
        if (n > count)
            n = count;
        // A failed copy reports -EFAULT only when no earlier pass has copied anything.
        if (ferrow_copy_to_user(buf, start, static_cast<unsigned long>(n))) {
            if (retval == 0)
                retval = -EFAULT;
            break;
        }
        f.file->f_pos += advance;
        nbytes -= static_cast<size_t>(n);
        buf += n;
        retval += n;
    }
    return retval;
}

// Unlinks every registration from its wait queue. This must happen before the table goes out of
// scope, since the queues point into its entries; fsPollWait calls it on every return path.
void dropPollTable(poll_table *pt)
{
    for (auto &e : pt->entries)
        remove_wait_queue(e.head, &e.wait);
    pt->entries.clear();
}

} // namespace

int fsOpen(KernelImpl &k, const std::string &path, int flags)
{
    auto f = std::make_unique<OpenFile>();
    // "/proc/drv/stats" is looked up as "drv/stats", the full name that create_proc_entry stored.
    if (path.compare(0, 6, "/proc/") == 0) {
        const std::string name = path.substr(6);
        auto it = std::find_if(k.procEntries.begin(), k.procEntries.end(),
                               [&](const ProcEntry &p) { return p.name == name; });
        if (it == k.procEntries.end())
            return -ENOENT;
        f->proc = it->entry;
        f->isProc = true;
        // A /proc open records the entry's module but takes no use count on it; only the owner of
        // a device's operations is counted.
        f->module = it->module;
    } else {
        // A device path maps to a (major, minor) pair. An unknown path gives -ENOENT; a major with
        // no registered driver gives -ENODEV.
        auto node = k.nodes.find(path);
        if (node == k.nodes.end())
            return -ENOENT;
        f->dev = k.chrdevFor(node->second.first);
        if (!f->dev)
            return -ENODEV;
    }
    // file and inode are allocated only after the lookups succeed, so the early returns above have
    // nothing to free.
    f->file = new file();
    f->inode = new inode();
    f->file->f_flags = static_cast<unsigned int>(flags);
    // O_RDONLY gives read, O_WRONLY gives write, and O_RDWR gives both. Any other access mode
    // leaves f_mode at 0, so both reads and writes fail with -EBADF.
    f->file->f_mode = ((flags & O_ACCMODE) == O_RDONLY ? FMODE_READ : 0) |
                      ((flags & O_ACCMODE) == O_WRONLY ? FMODE_WRITE : 0) |
                      ((flags & O_ACCMODE) == O_RDWR ? (FMODE_READ | FMODE_WRITE) : 0);
    f->file->f_count = 1;
    f->file->f_inode = f->inode;
    if (f->dev) {
        const auto node = k.nodes[path];
        f->inode->i_rdev = MKDEV(node.first, node.second);
        f->inode->i_mode = S_IFCHR;
        f->file->f_op = f->dev->fops;
        f->opsModule = f->dev->module;
        // The use count is raised before the driver's open runs and undone if open fails. On
        // failure no descriptor is used up.
        module *owner = f->dev->fops->owner;
        if (owner) {
            f->module = static_cast<ModuleImage *>(owner->runtime);
            owner->usecount++;
        }
        if (f->dev->fops->open) {
            InModule in(k, f->opsModule);
            const int rc = f->dev->fops->open(f->inode, f->file);
            if (rc != 0) {
                if (owner)
                    owner->usecount--;
                delete f->file;
                delete f->inode;
                return rc;
            }
        }
    } else {
        f->inode->i_mode = S_IFREG;
    }
    // Descriptors start at 3, only ever increase, and are never reused.
    const int fd = k.nextFd++;
    k.files[fd] = std::move(f);
    return fd;
}

long fsRead(KernelImpl &k, int fd, void *buf, size_t count)
{
    OpenFile *f = k.fileFor(fd);
    if (!f)
        return -EBADF;
    // /proc reads ignore the access mode and go through the page protocol in procRead.
    if (f->isProc)
        return procRead(k, *f, static_cast<char *>(buf), count);
    if (!(f->file->f_mode & FMODE_READ))
        return -EBADF;
    if (!f->file->f_op->read)
        return -EINVAL;
    InModule in(k, f->opsModule);
    // f_pos is passed by address, so the driver advances it itself.
    return f->file->f_op->read(f->file, static_cast<char *>(buf), count, &f->file->f_pos);
}

long fsWrite(KernelImpl &k, int fd, const void *buf, size_t count)
{
    OpenFile *f = k.fileFor(fd);
    if (!f)
        return -EBADF;
    // /proc entries here are read-only: any write gives -EIO.
    if (f->isProc)
        return -EIO;
    if (!(f->file->f_mode & FMODE_WRITE))
        return -EBADF;
    if (!f->file->f_op->write)
        return -EINVAL;
    InModule in(k, f->opsModule);
    return f->file->f_op->write(f->file, static_cast<const char *>(buf), count, &f->file->f_pos);
}

int fsIoctl(KernelImpl &k, int fd, uint32_t cmd, unsigned long arg)
{
    OpenFile *f = k.fileFor(fd);
    if (!f)
        return -EBADF;
    if (f->isProc || !f->file->f_op->ioctl)
        return -ENOTTY;
    InModule in(k, f->opsModule);
    return f->file->f_op->ioctl(f->inode, f->file, cmd, arg);
}

int fsPoll(KernelImpl &k, int fd, poll_table *pt)
{
    OpenFile *f = k.fileFor(fd);
    if (!f)
        return -EBADF;
    // A file with no poll operation counts as always ready for reading and writing, so a wait that
    // includes it returns at once.
    if (!f->file->f_op || !f->file->f_op->poll)
        return POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;
    InModule in(k, f->opsModule);
    return static_cast<int>(f->file->f_op->poll(f->file, pt));
}

namespace {

// What a descriptor is ready for, of what the caller asked: poll's revents.
int wanted(int mask, int events)
{
    // Example: a mask of POLLIN|POLLHUP with events set to POLLOUT yields POLLHUP alone. An events
    // value of ~0 keeps the whole mask.
    return mask & (events | POLLERR | POLLHUP);
}

// Whether kill_fasync queued a signal for process pid since the first
// `from` signals, and a handler will take it: it ends a wait as a signal
// to a process with a handler ends select.
bool signalledSince(const KernelImpl &k, size_t from, int pid)
{
    // Without a handler, queued signals never end a wait.
    if (!k.signalHandler)
        return false;
    // Only signals queued after the wait began count; older ones do not interrupt it.
    for (size_t i = from; i < k.signals.size(); ++i)
        if (k.signals[i].pid == pid)
            return true;
    return false;
}

} // namespace

int fsPollWait(KernelImpl &k, const std::vector<int> &fds, const std::vector<int> &events, std::vector<int> *masks,
               uint64_t timeoutNs)
{
    poll_table pt;
    pt.task = &k.currentTask();
    pt.task->woken = false;
    const int pid = pt.task->ts.pid;
    const size_t signalsBefore = k.signals.size();
    // Example: with the board at 1000 ns and a timeout of 500 ns, the deadline is 1500 ns. A
    // timeout of UINT64_MAX means no deadline.
    const uint64_t deadline = timeoutNs == UINT64_MAX ? UINT64_MAX : k.board.now() + timeoutNs;
    bool first = true;
    int ready = 0;
    std::vector<int> result(fds.size(), 0);
    while (true) {
        ready = 0;
        for (size_t i = 0; i < fds.size(); ++i) {
            // Registration happens only on the first pass, and only when the wait may sleep. Later
            // passes poll with no table, so the queues do not collect duplicate entries.
            const int m = fsPoll(k, fds[i], first && timeoutNs > 0 ? &pt : nullptr);
            // A descriptor error, such as -EBADF, ends the whole wait, and no masks are returned.
            if (m < 0) {
                dropPollTable(&pt);
                return m;
            }
            result[i] = wanted(m, events[i]);
            if (result[i] != 0)
                ++ready;
        }
        first = false;
        if (ready > 0 || timeoutNs == 0 || k.board.now() >= deadline)
            break;
        if (signalledSince(k, signalsBefore, pid)) {
            dropPollTable(&pt);
            return -EINTR;
        }
        // Cleared just before each sleep so that only a wakeup after this round of polls ends it.
        // The loop then polls every descriptor again.
        pt.task->woken = false;
        // At the deadline sleepUntil returns 1. The loop then polls once more and stops on the
        // deadline test, so the caller still sees any readiness that arrived last.
        const int rc = k.sleepUntil([&] { return pt.task->woken || signalledSince(k, signalsBefore, pid); }, true,
                                    deadline);
        if (rc < 0) {
            dropPollTable(&pt);
            return -EINTR;
        }
    }
    dropPollTable(&pt);
    // Masks are written only on success, one per descriptor in fds order.
    if (masks)
        *masks = result;
    return ready;
}

int fsClose(KernelImpl &k, int fd)
{
    auto it = k.files.find(fd);
    if (it == k.files.end())
        return -EBADF;
    // The descriptor is erased before release runs, so a lookup made during release finds nothing.
    std::unique_ptr<OpenFile> f = std::move(it->second);
    k.files.erase(it);
    int rc = 0;
    if (f->file->f_op && f->file->f_op->release) {
        InModule in(k, f->opsModule);
        rc = f->file->f_op->release(f->inode, f->file);
    }
    // The use count is dropped even when release fails; the caller receives release's result.
    if (f->file->f_op && f->file->f_op->owner)
        f->file->f_op->owner->usecount--;
    f->released = true;
    // Kept only while a driver still holds the file on its notification
    // list (its release did not take it off); otherwise a long run would
    // keep every file it ever closed.
    bool listed = false;
    for (const fasync_struct *fa : k.fasyncEntries)
        listed = listed || fa->fa_file == f->file;
    if (listed) {
        // The kept OpenFile holds the file alive for the driver's list. kill_fasync searches only
        // open descriptors, so it skips this entry with a warning.
        k.closedFiles.push_back(std::move(f));
    } else {
        delete f->file;
        delete f->inode;
    }
    return rc;
}

int fsSetAsync(KernelImpl &k, int fd, bool on)
{
    OpenFile *f = k.fileFor(fd);
    if (!f)
        return -EBADF;
    const bool was = (f->file->f_flags & FASYNC) != 0;
    // The driver is called only when the FASYNC flag actually changes. If it fails, the flag is
    // left as it was.
    if (was != on && f->file->f_op && f->file->f_op->fasync) {
        InModule in(k, f->opsModule);
        const int rc = f->file->f_op->fasync(fd, f->file, on ? 1 : 0);
        if (rc < 0)
            return rc;
    }
    if (on)
        f->file->f_flags |= FASYNC;
    else
        f->file->f_flags &= ~static_cast<unsigned int>(FASYNC);
    return 0;
}

} // namespace sim

using namespace sim;

namespace kapi {
extern "C" {
// The default parent: names directly under it get no directory prefix.
proc_dir_entry proc_root;
}
} // namespace kapi

extern "C" {

int register_chrdev(unsigned int major, const char *name, struct file_operations *fops)
{
    KernelImpl &k = K();
    if (k.fault(Kernel::Fault::RegisterChrdev))
        return -EBUSY;
    if (major >= MAX_CHRDEV || !fops)
        return -EINVAL;
    if (major == 0) {
        // A request for major 0 takes the highest free major, searching down from MAX_CHRDEV-1 and
        // never returning 0. If every major is taken the result is -EBUSY.
        for (unsigned m = MAX_CHRDEV - 1; m > 0; --m) {
            if (!k.chrdevFor(m)) {
                major = m;
                break;
            }
        }
        if (major == 0)
            return -EBUSY;
        k.chrdevs.push_back(std::make_unique<ChrDev>(ChrDev{major, name, fops, k.currentModule}));
        return static_cast<int>(major);
    }
    // Registering the same operations again under the same major succeeds without adding a second
    // device; different operations give -EBUSY.
    if (ChrDev *c = k.chrdevFor(major))
        return c->fops == fops ? 0 : -EBUSY;
    k.chrdevs.push_back(std::make_unique<ChrDev>(ChrDev{major, name, fops, k.currentModule}));
    return 0;
}

int unregister_chrdev(unsigned int major, const char *name)
{
    KernelImpl &k = K();
    for (auto it = k.chrdevs.begin(); it != k.chrdevs.end(); ++it) {
        if ((*it)->major == major) {
            // The name must match exactly; a null or different name gives -EINVAL.
            if (!name || (*it)->name != name)
                return -EINVAL;
            // Open files on this device drop their pointer to the ChrDev before it is erased.
            for (auto &f : k.files)
                if (f.second->dev == it->get())
                    f.second->dev = nullptr;
            k.chrdevs.erase(it);
            return 0;
        }
    }
    return -EINVAL;
}

struct proc_dir_entry *create_proc_entry(const char *name, mode_t mode, struct proc_dir_entry *parent)
{
    KernelImpl &k = K();
    if (k.fault(Kernel::Fault::CreateProcEntry) || !name || !*name)
        return nullptr;
    std::string full = name;
    // A name under a named parent other than proc_root is stored as "parent/name".
    if (parent && parent != &kapi::proc_root && parent->name)
        full = std::string(parent->name) + "/" + name;
    for (const auto &p : k.procEntries)
        if (p.name == full) {
            k.logf("<4>create_proc_entry: /proc/%s already exists\n", full.c_str());
            return nullptr;
        }
    auto *e = new proc_dir_entry();
    k.procEntries.push_back({e, full, k.currentModule});
    // The entry's name points into the string held in procEntries. List elements do not move, so
    // the pointer stays valid until remove_proc_entry erases that element.
    e->name = k.procEntries.back().name.c_str();
    // Only the last component is counted: "stats" under "drv" gives namelen 5.
    e->namelen = static_cast<unsigned short>(strlen(name));
    // A mode of 0 means a regular file readable by everyone.
    e->mode = mode ? mode : (S_IFREG | S_IRUGO);
    e->parent = parent ? parent : &kapi::proc_root;
    e->nlink = 1;
    return e;
}

void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
    KernelImpl &k = K();
    std::string full = name ? name : "";
    if (parent && parent != &kapi::proc_root && parent->name)
        full = std::string(parent->name) + "/" + full;
    for (auto it = k.procEntries.begin(); it != k.procEntries.end(); ++it) {
        if (it->name == full) {
            // Open files on the entry lose their pointer to it, so their later reads give -EIO
            // instead of touching the deleted entry.
            for (auto &f : k.files)
                if (f.second->proc == it->entry)
                    f.second->proc = nullptr;
            delete it->entry;
            k.procEntries.erase(it);
            return;
        }
    }
    k.logf("<4>remove_proc_entry: /proc/%s does not exist\n", full.c_str());
}

int fasync_helper(int fd, struct file *filp, int on, struct fasync_struct **fapp)
{
    KernelImpl &k = K();
    fasync_struct **fp = fapp;
    // fp always points at the link to rewrite, so unlinking the head and unlinking a later entry
    // are the same step.
    while (*fp) {
        if ((*fp)->fa_file == filp) {
            if (on) {
                (*fp)->fa_fd = fd;
                return 0;
            }
            fasync_struct *gone = *fp;
            *fp = gone->fa_next;
            k.fasyncEntries.erase(gone);
            delete gone;
            return 1;
        }
        fp = &(*fp)->fa_next;
    }
    // Turning off a file with no entry changes nothing and returns 0. Otherwise 1 reports that the
    // list changed.
    if (!on)
        return 0;
    auto *fa = new fasync_struct();
    fa->magic = FASYNC_MAGIC;
    fa->fa_fd = fd;
    fa->fa_file = filp;
    fa->fa_next = *fapp;
    *fapp = fa;
    // fasyncEntries mirrors every live entry so fsClose can tell whether a driver still lists a
    // file.
    k.fasyncEntries.insert(fa);
    return 1;
}

void kill_fasync(struct fasync_struct **fp, int sig, int band)
{
    KernelImpl &k = K();
    if (!fp)
        return;
    for (fasync_struct *fa = *fp; fa; fa = fa->fa_next) {
        // A corrupted entry stops the walk entirely, with a BUG line in the log.
        if (fa->magic != FASYNC_MAGIC) {
            k.logf("<0>BUG: kill_fasync: bad magic number in fasync_struct\n");
            return;
        }
        bool open = false;
        for (const auto &f : k.files)
            if (f.second->file == fa->fa_file)
                open = true;
        if (!open) {
            k.logf("<4>kill_fasync: entry for a closed file skipped\n");
            continue;
        }
        const fown_struct &own = fa->fa_file->f_owner;
        // A file with no owning process is skipped and gets no signal.
        if (own.pid == 0)
            continue;
        // The owner's chosen signal replaces sig when one is set. The signal is only queued here;
        // its delivery happens elsewhere.
        k.signals.push_back({own.pid, own.signum ? own.signum : sig, band, fa->fa_fd});
    }
}

kapi::loff_t no_llseek(struct file *, kapi::loff_t, int) { return -ESPIPE; }

// Each call adds one entry, so a driver that waits on the same queue twice is registered twice.
// The list keeps e at a fixed address while it sits on the queue.
void __pollwait(struct file *, wait_queue_head_t *wait_address, poll_table *p)
{
    p->entries.push_back({});
    auto &e = p->entries.back();
    e.head = wait_address;
    init_waitqueue_entry(&e.wait, &p->task->ts);
    add_wait_queue(wait_address, &e.wait);
}

} // extern "C"
