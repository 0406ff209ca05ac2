// The exporter filter of the link's inputs: with enableRxFilter set and a
// unicast exporterIp named, only that host may send. A group address names
// no sender, so it never filters, whether or not the group could be joined.
#pragma once

#include <cstdint>

class ferrow_config;

// The one source address to accept, in host order, or 0 when every source is.
uint32_t exporterFilterAddress(const ferrow_config *cfg);
