// Module registration, insmod and rmmod, parameters and use counts.
#include "platform/kernel/runtime/kernel_impl.h"

#include <cerrno>
#include <cstdlib>

namespace sim {

std::vector<ModuleImage *> &moduleRegistry()
{
    // Built on the first call, so a registration made during another file's static initialisation
    // still finds the registry in place.
    static std::vector<ModuleImage *> registry;
    return registry;
}

namespace {

// Copies without the address sanitizer's checks: a module's data sections
// hold the sanitizer's red zones between globals.
__attribute__((no_sanitize_address)) void rawCopy(char *dst, const char *src, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = src[i];
}

__attribute__((no_sanitize_address)) void rawSave(std::vector<char> &dst, const char *src, size_t n)
{
    dst.resize(n);
    for (size_t i = 0; i < n; ++i)
        dst[i] = src[i];
}

// Every insmod starts from the module's initial data, as a fresh image would.
void freshImage(ModuleImage &m)
{
    // The first insmod only saves each section's bytes as they stand; each later insmod writes the
    // saved bytes back, undoing what the previous load left in the module's globals. pristine is
    // indexed like sections, and sections with a null start or no extent are skipped both ways.
    if (!m.snapshotTaken) {
        m.pristine.resize(m.sections.size());
        for (size_t i = 0; i < m.sections.size(); ++i) {
            const auto &s = m.sections[i];
            if (s.start && s.stop > s.start)
                rawSave(m.pristine[i], s.start, static_cast<size_t>(s.stop - s.start));
        }
        m.snapshotTaken = true;
        return;
    }
    for (size_t i = 0; i < m.sections.size(); ++i) {
        const auto &s = m.sections[i];
        if (s.start && s.stop > s.start)
            rawCopy(s.start, m.pristine[i].data(), m.pristine[i].size());
    }
}

std::string baseName(const std::string &n)
{
    // One trailing .o is stripped: "net.o" gives "net"; a name of two characters or fewer, such as
    // ".o", is kept as given.
    if (n.size() > 2 && n.compare(n.size() - 2, 2, ".o") == 0)
        return n.substr(0, n.size() - 2);
    return n;
}

bool parseNumber(const std::string &text, long long *out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    // Base 0 accepts decimal, 0x hex and leading-0 octal. The signed parse goes first; if it
    // overflows or leaves text, the unsigned one is tried, so "0xffffffffffffffff" is accepted and
    // stored with the same bits, -1. Any trailing character fails both.
    const long long v = strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0') {
        errno = 0;
        const unsigned long long u = strtoull(text.c_str(), &end, 0);
        if (errno != 0 || *end != '\0')
            return false;
        *out = static_cast<long long>(u);
        return true;
    }
    *out = v;
    return true;
}

// Sets one "name=value" parameter; an empty string on success, else the reason.
std::string setParam(ModuleImage &m, const std::string &assignment, std::list<std::string> &strings)
{
    const size_t eq = assignment.find('=');
    const std::string name = assignment.substr(0, eq);
    // Without an '=' the whole text is the name, and the assignment is refused.
    if (eq == std::string::npos)
        return "parameter " + name + " has no value";
    const std::string value = assignment.substr(eq + 1);
    ferrow_module_param *p = m.mod->params;
    // Parameters are matched by exact name along the module's list.
    while (p && name != p->name)
        p = p->next;
    if (!p)
        return "invalid parameter " + name;
    // Type: optional "min-max" array bounds, then one letter.
    std::string type = p->type;
    unsigned maxCount = 1;
    size_t letterPos = 0;
    while (letterPos < type.size() && (isdigit(static_cast<unsigned char>(type[letterPos])) || type[letterPos] == '-'))
        ++letterPos;
    // Digits and dashes before the letter set the array limit: "1-4i" allows four ints, "4i" four,
    // a bare "i" one, and a limit parsing to 0 becomes 1. Only the number after the dash, or the
    // only number, is used.
    if (letterPos > 0) {
        const size_t dash = type.find('-');
        maxCount = static_cast<unsigned>(atoi(type.c_str() + (dash == std::string::npos ? 0 : dash + 1)));
        if (maxCount == 0)
            maxCount = 1;
    }
    if (letterPos >= type.size())
        return "parameter " + name + " has an unknown type";
    const char letter = type[letterPos];
    std::vector<std::string> items;
    size_t start = 0;
    while (true) {
        const size_t comma = value.find(',', start);
        // The value is split at every comma and empty items are kept: "1,,3" gives three items,
        // and parseNumber refuses the empty one.
        items.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (items.size() > maxCount)
        return "too many values for parameter " + name;
    for (size_t i = 0; i < items.size(); ++i) {
        // A string parameter points at a copy kept in strings, a std::list, so earlier copies stay
        // put as more are added; insmod keeps the list per module until rmmod.
        if (letter == 's') {
            strings.push_back(items[i]);
            static_cast<char **>(p->addr)[i] = const_cast<char *>(strings.back().c_str());
            continue;
        }
        long long v = 0;
        if (!parseNumber(items[i], &v))
            return "invalid value '" + items[i] + "' for parameter " + name;
        // Each letter stores v into element i at its own width, truncating: 'b' with 300 stores
        // 44. Items before a refused one have already been written.
        switch (letter) {
        case 'b': static_cast<unsigned char *>(p->addr)[i] = static_cast<unsigned char>(v); break;
        case 'h': static_cast<short *>(p->addr)[i] = static_cast<short>(v); break;
        case 'i': static_cast<int *>(p->addr)[i] = static_cast<int>(v); break;
        case 'l': static_cast<long *>(p->addr)[i] = static_cast<long>(v); break;
        default: return "parameter " + name + " has an unknown type";
        }
    }
    return "";
}

} // namespace

ModuleImage *KernelImpl::findLoaded(const std::string &name)
{
    // Matching is by base name, so "x.o" and "x" find the same module.
    const std::string base = baseName(name);
    for (auto &l : loaded)
        if (l.image->name == base)
            return l.image;
    return nullptr;
}

// What a module registered and did not take back when it went away would
// be called into freed code on the board; here it is reported and removed.
void KernelImpl::dropLeftovers(ModuleImage *m)
{
    // Each table is swept for entries tagged with this module; each is reported and removed. A
    // proc entry is also marked deleted and freed, and a timer has its list links cleared before
    // it leaves the table.
    for (auto it = chrdevs.begin(); it != chrdevs.end();) {
        if ((*it)->module == m) {
            logf("<0>BUG: module %s went away with char device %u (%s) registered\n", m->name.c_str(),
                 (*it)->major, (*it)->name.c_str());
            it = chrdevs.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = procEntries.begin(); it != procEntries.end();) {
        if (it->module == m) {
            logf("<0>BUG: module %s went away with /proc/%s registered\n", m->name.c_str(), it->name.c_str());
            it->entry->deleted = 1;
            delete it->entry;
            it = procEntries.erase(it);
        } else {
            ++it;
        }
    }
    for (unsigned irq = 0; irq < Board::kLines; ++irq) {
        auto &list = actions[irq];
        for (auto it = list.begin(); it != list.end();) {
            if (it->module == m) {
                logf("<0>BUG: module %s went away with irq %u (%s) requested\n", m->name.c_str(), irq,
                     it->name.c_str());
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto it = timers.begin(); it != timers.end();) {
        if (it->second == m) {
            logf("<0>BUG: module %s went away with a timer pending\n", m->name.c_str());
            it->first->next = nullptr;
            it->first->prev = nullptr;
            it = timers.erase(it);
        } else {
            ++it;
        }
    }
}

int kernelInsmod(KernelImpl &k, const std::string &file, const std::vector<std::string> &params, std::string *message)
{
    std::string msg;
    ModuleImage *m = nullptr;
    const std::string base = baseName(file);
    // When several registrations share a name, the last one wins.
    for (auto *img : moduleRegistry())
        if (img->name == base)
            m = img;
    int rc = 0;
    std::list<std::string> strings;
    if (!m) {
        msg = "insmod: " + file + ": no module by that name found";
        rc = -ENOENT;
    } else if (k.findLoaded(base)) {
        msg = "insmod: a module named " + base + " already exists";
        rc = -EEXIST;
    } else {
        for (const auto &d : m->deps) {
            if (!k.findLoaded(d)) {
                msg = "insmod: " + file + ": unresolved symbols (needs module " + d + ")";
                rc = -ENOENT;
                break;
            }
        }
    }
    if (rc == 0) {
        // Only after all checks pass is the image restored, its use count reset and its parameters
        // applied; a bad parameter stops the load before init.
        freshImage(*m);
        m->mod->usecount = 0;
        for (const auto &p : params) {
            const std::string why = setParam(*m, p, strings);
            if (!why.empty()) {
                msg = "insmod: " + file + ": " + why;
                rc = -EINVAL;
                break;
            }
        }
    }
    if (rc == 0 && !m->mod->syms && !m->mod->exports_none)
        k.logf("<4>insmod: %s: neither EXPORT_SYMBOL nor EXPORT_NO_SYMBOLS: every global symbol "
               "is exported\n", file.c_str());
    if (rc == 0) {
        // The module is listed before init, so init can find itself through findLoaded;
        // currentModule tags what it registers, and ee is forced on for the call and put back
        // after.
        k.loaded.push_back({m});
        ModuleImage *saved = k.currentModule;
        k.currentModule = m;
        const bool savedEe = k.ee;
        k.ee = true;
        rc = m->init();
        k.ee = savedEe;
        k.currentModule = saved;
        if (rc != 0) {
            // A failing init is unlisted and whatever it registered is dropped; a positive return
            // becomes negative, so 12 gives -12 with strerror(12) in the message.
            msg = "insmod: " + file + ": init_module: " + std::string(strerror(rc < 0 ? -rc : rc));
            k.loaded.pop_back();
            k.dropLeftovers(m);
            if (rc > 0)
                rc = -rc;
        } else {
            // Dependencies' use counts rise only once init succeeds, which keeps them from rmmod
            // while this module is loaded; rmmod lowers them again.
            for (const auto &d : m->deps)
                k.findLoaded(d)->mod->usecount++;
        }
    }
    // Parameter string copies are kept only for a loaded module; otherwise they go when strings
    // leaves scope.
    if (rc == 0)
        k.moduleStrings[m->name] = std::move(strings);
    if (message)
        *message = msg;
    return rc;
}

int kernelRmmod(KernelImpl &k, const std::string &name)
{
    ModuleImage *m = k.findLoaded(name);
    if (!m)
        return -ENOENT;
    // A module in use is refused with -EBUSY before cleanup runs.
    if (m->mod->usecount != 0)
        return -EBUSY;
    ModuleImage *saved = k.currentModule;
    k.currentModule = m;
    // cleanup runs with currentModule set to the module; then it leaves the list, its
    // dependencies' counts drop, and anything cleanup left registered is reported and removed.
    m->cleanup();
    k.currentModule = saved;
    for (auto it = k.loaded.begin(); it != k.loaded.end(); ++it) {
        if (it->image == m) {
            k.loaded.erase(it);
            break;
        }
    }
    for (const auto &d : m->deps)
        if (ModuleImage *dep = k.findLoaded(d))
            dep->mod->usecount--;
    k.dropLeftovers(m);
    k.moduleStrings.erase(m->name);
    return 0;
}

} // namespace sim

using namespace sim;

extern "C" {

void ferrow_register_module(struct module *mod, const char *file, int (*init)(void), void (*cleanup)(void),
                            const char *const *deps, const struct ferrow_module_section *sections, int nsections)
{
    auto *m = new ModuleImage;   // lives as long as the program
    m->mod = mod;
    m->name = mod->name;
    m->file = file;
    m->init = init;
    m->cleanup = cleanup;
    // deps must end with a null pointer.
    for (const char *const *d = deps; *d; ++d)
        m->deps.push_back(*d);
    // nsections entries are copied; freshImage saves their bytes on the first insmod.
    m->sections.assign(sections, sections + nsections);
    mod->runtime = m;
    moduleRegistry().push_back(m);
}

void ferrow_module_add_param(struct module *mod, struct ferrow_module_param *param)
{
    // New parameters and symbols go on the front of their lists, so each list runs opposite to the
    // order of the calls.
    param->next = mod->params;
    mod->params = param;
}

void ferrow_module_add_symbol(struct module *mod, struct ferrow_module_symbol *sym)
{
    sym->next = mod->syms;
    mod->syms = sym;
}

void ferrow_module_use(struct module *mod, int delta)
{
    mod->usecount += delta;
    // A count taken below zero is reported and set back to 0.
    if (mod->usecount < 0) {
        K().logf("<0>BUG: use count of module %s below zero\n", mod->name);
        mod->usecount = 0;
    }
}

} // extern "C"
