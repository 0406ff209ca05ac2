// The 16 relay destinations; every operation applies to each in index order.
#pragma once

#include "e2xencap/e2x_config.h"

class e2x_segment;
class ferrow_if;

class ferrow_if_array {
public:
    explicit ferrow_if_array(e2x_config *config);
    ~ferrow_if_array();

    ferrow_if_array(const ferrow_if_array &) = delete;
    ferrow_if_array &operator=(const ferrow_if_array &) = delete;

    int openSockets();
    int closeSockets();
    int sendSegment(e2x_segment *segment);
    void setDropCount(int n);
    void setDuplicateCount(int n);
    void setRandomDropRate(int n);

    // An index past the last destination gives nullptr instead of reading beyond the array, so
    // callers must check the result.
    ferrow_if *get(unsigned i) const { return i < E2X_MAX_DESTINATIONS ? destinations[i] : nullptr; }

private:
    // Each entry is set by the constructor and deleted by the destructor, so a copy would delete
    // the same objects twice.
    ferrow_if *destinations[E2X_MAX_DESTINATIONS];
};
