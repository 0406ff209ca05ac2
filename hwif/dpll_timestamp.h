// One edge of the digital PLL: a VCXO edge or a reference edge (an FPGA
// reference edge, or a clock packet's arrival in Ethernet mode), numbered so
// that a VCXO edge and a reference edge of equal number form a pair.
#pragma once

#include <cstdint>

#include "core/linkedlist.h"

class dpll_timestamp : public LinkedListItem {
public:
    enum { TYPE_VCXO = 1, TYPE_REF = 2 };

    dpll_timestamp() = default;

    void set(int32_t newCount, int newType, uint32_t newSeq, uint32_t msb, uint32_t lsb);
    // Stores each field through its pointer when that pointer is not null.
    void get(int32_t *countOut, int *typeOut, uint32_t *seqOut, uint32_t *msbOut, uint32_t *lsbOut) const;
    uint32_t getSeq() const { return seq; }
    int32_t getCount() const { return count; }
    // Inserts this record before the first one with a greater number, so
    // equal numbers keep their arrival order.
    void addSortedSeq(LinkedList *list);

private:
    uint32_t procTimeMsb = 0;
    uint32_t procTimeLsb = 0;
    int type = 0;
    int32_t count = 0;
    uint32_t seq = 0;
};
