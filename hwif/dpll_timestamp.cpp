/*
 * Stores one PLL edge record and reads its fields back, skipping any output pointer that is null;
 * addSortedSeq files the record into a list kept in ascending edge-number order.
 */
#include "hwif/dpll_timestamp.h"

void dpll_timestamp::set(int32_t newCount, int newType, uint32_t newSeq, uint32_t msb, uint32_t lsb)
{
    count = newCount;
    type = newType;
    seq = newSeq;
    procTimeMsb = msb;
    procTimeLsb = lsb;
}

void dpll_timestamp::get(int32_t *countOut, int *typeOut, uint32_t *seqOut, uint32_t *msbOut,
                         uint32_t *lsbOut) const
{
    if (countOut)
        *countOut = count;
    if (typeOut)
        *typeOut = type;
    if (seqOut)
        *seqOut = seq;
    if (msbOut)
        *msbOut = procTimeMsb;
    if (lsbOut)
        *lsbOut = procTimeLsb;
}

void dpll_timestamp::addSortedSeq(LinkedList *list)
{
    for (LinkedListItem *p = list->getHead(); p; p = p->getNext()) {
        // Every item in the list must be a dpll_timestamp, because each one is cast to read its
        // number.
        if (static_cast<dpll_timestamp *>(p)->seq > seq) {
            list->addItem(p, this, LinkedList::LOCATION_BEFORE);
            return;
        }
    }
    // An empty list, or one with no greater number, takes the record at its tail.
    list->addTail(this);
}
