/*
 * Owns one ferrow_if per destination index, from 0 to E2X_MAX_DESTINATIONS - 1, and hands each
 * call to every one of them in index order. The results of the individual open, close and send
 * calls are not collected, so those three methods always return 0.
 */
#include "e2xencap/ferrow_if_array.h"

#include "e2xencap/ferrow_if.h"

ferrow_if_array::ferrow_if_array(e2x_config *config)
{
    for (unsigned i = 0; i < E2X_MAX_DESTINATIONS; i++)
        destinations[i] = new ferrow_if(config, static_cast<int>(i));
}

ferrow_if_array::~ferrow_if_array()
{
    // Deleting each object and nulling its pointer means the array owns every destination.
    for (ferrow_if *&d : destinations) {
        delete d;
        d = nullptr;
    }
}

int ferrow_if_array::openSockets()
{
    for (ferrow_if *d : destinations)
        d->openFerrowSocket();
    return 0;
}

int ferrow_if_array::closeSockets()
{
    for (ferrow_if *d : destinations)
        d->closeFerrowSocket();
    return 0;
}

int ferrow_if_array::sendSegment(e2x_segment *segment)
{
    // The same segment object goes to each destination in turn.
    for (ferrow_if *d : destinations)
        d->sendSegment(segment);
    return 0;
}

void ferrow_if_array::setDropCount(int n)
{
    for (ferrow_if *d : destinations)
        d->setDropCount(n);
}

void ferrow_if_array::setDuplicateCount(int n)
{
    for (ferrow_if *d : destinations)
        d->setDuplicateCount(n);
}

void ferrow_if_array::setRandomDropRate(int n)
{
    for (ferrow_if *d : destinations)
        d->setRandomDropRate(n);
}
