// The configuration writer thread and the hand-over of a save to it. The main
// thread formats the texts and only try-locks, so a save never holds up the
// main loop; the writer runs the slow flash sequence on its own.
#include <signal.h>

#include <new>

#include "config/ferrow_config.h"
#include "config/flash_save.h"
#include "core/error_report.h"
#include "core/monotonic_time.h"

namespace {

const char *const SOURCE = "config";
const char *const INIT_METHOD = "initialize_writeConfigValues_worker_thread";
const char *const INIT_FUNCTION = "void ferrow_config::initialize_writeConfigValues_worker_thread()";

// Asynchronous signals (SIGINT, SIGIO, ...) are for the main thread, whose
// handlers expect to interrupt it; the writer keeps only the signals its own
// faults raise.
void blockAsynchronousSignals(sigset_t *previous)
{
    sigset_t set;
    sigfillset(&set);
    const int synchronous[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
    for (int sig : synchronous)
        sigdelset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, previous);
}

} // namespace

void ferrow_config::initialize_writeConfigValues_worker_thread()
{
    if (writerStarted)
        return;
    if (pthread_mutex_init(&flagMutex, nullptr) != 0) {
        reportError(SOURCE, INIT_METHOD, "Could not initialize flag mutex in %s", INIT_FUNCTION);
        return;
    }
    if (pthread_mutex_init(&bufferMutex, nullptr) != 0) {
        reportError(SOURCE, INIT_METHOD, "Could not initialize buffer mutex in %s", INIT_FUNCTION);
        pthread_mutex_destroy(&flagMutex);
        return;
    }
    if (pthread_cond_init(&commsCondition, nullptr) != 0) {
        reportError(SOURCE, INIT_METHOD, "Could not initialize thread comms condition in %s", INIT_FUNCTION);
        pthread_mutex_destroy(&bufferMutex);
        pthread_mutex_destroy(&flagMutex);
        return;
    }
    writePending = false;
    writerExit = false;
    writerRunning = false;
    saveOutcome = SAVE_NO_NEWS;

    // The new thread inherits the mask, so no signal can reach it before it
    // runs.
    sigset_t previous;
    blockAsynchronousSignals(&previous);
    int rc = pthread_create(&writerThread, nullptr, ferrow_config_writeConfigValues_worker_thread, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (rc != 0) {
        reportError(SOURCE, INIT_METHOD, "Could not initialize child thread in %s", INIT_FUNCTION);
        pthread_cond_destroy(&commsCondition);
        pthread_mutex_destroy(&bufferMutex);
        pthread_mutex_destroy(&flagMutex);
        return;
    }
    writerStarted = true;
}

void ferrow_config::writeConfigValues()
{
    setChangeFlags(CFG_CHANGE_SAVE);
    if (!writerStarted)
        return;
    if (pthread_mutex_trylock(&flagMutex) != 0)
        return;
    // The last save's outcome is taken where the writer sets it, so a
    // failure is never overlooked for the save handed over after it.
    takeSaveOutcome();
    if (writePending || !writerRunning ||
        !saveRetry.mayAttempt(monotonicNs(), (changeFlags & CFG_CHANGE_RESTART) != 0)) {
        pthread_mutex_unlock(&flagMutex);
        return;
    }
    if (pthread_mutex_trylock(&bufferMutex) != 0) {
        pthread_mutex_unlock(&flagMutex);
        return;
    }

    char *newCfg = new (std::nothrow) char[CFG_TEXT_BUFFER_SIZE];
    char *newCal = new (std::nothrow) char[CFG_TEXT_BUFFER_SIZE];
    if (newCfg && newCal) {
        formatConfigValues(newCfg, CFG_TEXT_BUFFER_SIZE);
        formatCalibrationValues(newCal, CFG_TEXT_BUFFER_SIZE);
        delete[] cfgText;
        cfgText = newCfg;
        cfgTextSize = CFG_TEXT_BUFFER_SIZE;
        delete[] calText;
        calText = newCal;
        calTextSize = CFG_TEXT_BUFFER_SIZE;
        writePending = true;
        pthread_cond_broadcast(&commsCondition);
        clearChangeFlags(CFG_CHANGE_SAVE);
    } else {
        reportError(SOURCE, "writeConfigValues", "Could not allocate text buffer to display configuration values\n");
        delete[] newCfg;
        delete[] newCal;
    }

    pthread_mutex_unlock(&bufferMutex);
    pthread_mutex_unlock(&flagMutex);
}

bool ferrow_config::isWriteConfigValuesDone()
{
    if (!writerStarted)
        return true;
    if (pthread_mutex_trylock(&flagMutex) != 0)
        return false;
    bool done = true;
    if (writerRunning) {
        if (pthread_mutex_trylock(&bufferMutex) != 0) {
            done = false;
        } else {
            done = !writePending;
            pthread_mutex_unlock(&bufferMutex);
        }
    }
    // Taken under flagMutex, where the writer sets it before it clears
    // writePending. A save that failed is not done: it is requested again,
    // and whatever waits for it (a restart) waits for the retry.
    takeSaveOutcome();
    if (saveRetry.failing())
        done = false;
    pthread_mutex_unlock(&flagMutex);
    return done;
}

void ferrow_config::takeSaveOutcome()
{
    if (saveOutcome.load(std::memory_order_relaxed) != SAVE_NO_NEWS) {
        const int outcome = saveOutcome.exchange(SAVE_NO_NEWS);
        if (outcome == SAVE_FAILED) {
            saveRetry.failed(monotonicNs(), (changeFlags & CFG_CHANGE_RESTART) != 0);
            setChangeFlags(CFG_CHANGE_SAVE);
        } else if (outcome == SAVE_WRITTEN) {
            saveRetry.written();
        }
    }
    saveRetry.service();
}

void ferrow_config::writerLoop()
{
    // flagMutex is held except while a save runs and while the thread waits
    // for one: once a save's outcome is set, the thread is already waiting
    // for the next when anyone else takes the mutex.
    pthread_mutex_lock(&flagMutex);
    writerRunning = true;
    for (;;) {
        while (!writePending && !writerExit)
            pthread_cond_wait(&commsCondition, &flagMutex);
        // A save pending when the exit is asked for is written first.
        if (!writePending)
            break;
        pthread_mutex_unlock(&flagMutex);

        // The texts cannot change while writePending is set: a hand-over is
        // refused and the destructor waits for the save.
        int rc = saveConfigTexts(cfgText, cfgTextSize, calText, calTextSize, &bufferMutex, writerReport);
        // A save that went through ends the run of failures: their count
        // goes out now, not with the next failure, however late.
        if (rc == 0)
            writerReport.restart();

        pthread_mutex_lock(&flagMutex);
        saveOutcome = rc < 0 ? SAVE_FAILED : SAVE_WRITTEN;
        writePending = false;
        pthread_cond_broadcast(&commsCondition);
    }
    writerRunning = false;
    pthread_cond_broadcast(&commsCondition);
    pthread_mutex_unlock(&flagMutex);
}

void *ferrow_config_writeConfigValues_worker_thread(void *arg)
{
    static_cast<ferrow_config *>(arg)->writerLoop();
    pthread_exit(nullptr);
}

void ferrow_config::stopWriter()
{
    // A save in progress is finished first; the wait sleeps on the condition
    // the writer signals when it clears writePending.
    pthread_mutex_lock(&flagMutex);
    while (writePending)
        pthread_cond_wait(&commsCondition, &flagMutex);
    pthread_mutex_lock(&bufferMutex);
    writePending = false;
    writerExit = true;
    cfgTextSize = 0;
    calTextSize = 0;
    delete[] cfgText;
    cfgText = nullptr;
    delete[] calText;
    calText = nullptr;
    pthread_cond_broadcast(&commsCondition);
    pthread_mutex_unlock(&bufferMutex);
    pthread_mutex_unlock(&flagMutex);

    // Joined rather than watched through writerRunning: a thread that has
    // not yet run would otherwise find its mutexes destroyed under it.
    pthread_join(writerThread, nullptr);
    writerStarted = false;
    pthread_cond_destroy(&commsCondition);
    pthread_mutex_destroy(&bufferMutex);
    pthread_mutex_destroy(&flagMutex);
}
