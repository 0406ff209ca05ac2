/*
 * Builds the settings store and serves its items to the front panel by channel number. Each get,
 * set or size request walks the item list from its head to the first item whose channel matches,
 * then forwards the request to that item. An unknown channel gives 0. Reading the change flags
 * first takes in how the writer thread's last save ended.
 */
#include "config/ferrow_config.h"

#include <cstdio>
#include <cstring>

ferrow_config::ferrow_config(bool withItems)
    : changeFlags(0), writerStarted(false), cfgText(nullptr), cfgTextSize(0), calText(nullptr), calTextSize(0),
      writePending(false), writerExit(false), writerRunning(false), saveOutcome(SAVE_NO_NEWS),
      writerReport("config", "ferrow_config_writeConfigValues_worker_thread", SAVE_REPORT_INTERVAL_NS),
      channelTraceLevel(0)
{
    // The scale vector starts all zero. With withItems false, no item is registered, so every
    // channel lookup finds nothing and returns 0.
    memset(complexScaleVector, 0, sizeof complexScaleVector);
    if (withItems)
        registerItems();
}

ferrow_config::~ferrow_config()
{
    // Only a writer thread that was started is stopped, and it is stopped before the items are
    // deleted.
    if (writerStarted)
        stopWriter();
    // Items are destroyed as whole items through the list's virtual
    // destructor; each one frees its key and help copies.
    items.deleteAll();
}

uint32_t ferrow_config::getChangeFlags()
{
    // A save that the writer could not complete is folded back in here, so the caller sees it
    // among the flags it reads.
    takeSaveOutcome();
    return changeFlags;
}

cfgValBase *ferrow_config::findItem(uint32_t channel)
{
    for (LinkedListItem *link = items.getHead(); link; link = link->getNext()) {
        cfgValBase *item = cfgValBase::fromLink(link);
        // When two items share a channel, the one nearer the head wins.
        if (item && item->getChannel() == channel)
            return item;
    }
    return nullptr;
}

unsigned ferrow_config::getValue(uint32_t channel, void *dst, unsigned offset, unsigned count)
{
    if (channelTraceLevel > 3)
        printf("ferrow_config::getValue (0x%04X)\n", static_cast<unsigned>(channel));
    cfgValBase *item = findItem(channel);
    if (!item)
        return 0;
    if (channelTraceLevel > 3)
        printf("Getting from item %s\n", item->getName());
    // Tracing at level 4 or higher names the request; from level 3 the item itself is asked to be
    // verbose.
    return item->getValue(dst, offset, count, channelTraceLevel > 2);
}

unsigned ferrow_config::setValue(uint32_t channel, const void *src, unsigned offset, unsigned count)
{
    if (channelTraceLevel > 1)
        printf("ferrow_config::setValue (0x%04X)\n", static_cast<unsigned>(channel));
    cfgValBase *item = findItem(channel);
    if (!item)
        return 0;
    if (channelTraceLevel > 1)
        printf("Setting to item %s\n", item->getName());
    // Setting is traced at lower levels than getting: any nonzero level makes the item verbose,
    // and level 2 or higher names the request.
    return item->setValue(src, offset, count, channelTraceLevel != 0);
}

unsigned ferrow_config::getValueSize(uint32_t channel)
{
    cfgValBase *item = findItem(channel);
    return item ? item->getSize() : 0;
}
