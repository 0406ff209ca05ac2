/*
 * Gives the exporter address to filter on, or 0 with no config, filtering off, or a top byte of
 * 224-239.
 */
#include "hdp/exporter_filter.h"

#include "config/ferrow_config.h"

uint32_t exporterFilterAddress(const ferrow_config *cfg)
{
    if (!cfg || !cfg->enableRxFilter)
        return 0;
    const ip_addr_t &ip = cfg->exporterIp;
    if ((ip.ip3 & 0xF0) == 0xE0)
        return 0;
    return (static_cast<uint32_t>(ip.ip3) << 24) | (static_cast<uint32_t>(ip.ip2) << 16) |
           (static_cast<uint32_t>(ip.ip1) << 8) | ip.ip0;
}
