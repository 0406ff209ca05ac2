#include "panel/fp_ip_config.h"

#include "config/ferrow_config.h"

namespace {

int copyAddress(ip_addr_t *target, const uint8_t *quad)
{
    const ip_addr_t wanted = {quad[0], quad[1], quad[2], quad[3]};
    const int changed = target->ip3 != wanted.ip3 || target->ip2 != wanted.ip2 || target->ip1 != wanted.ip1 ||
                        target->ip0 != wanted.ip0;
    *target = wanted;
    return changed;
}

} // namespace

int applyIpConfig(ferrow_config *cfg, const uint8_t payload[FP_IP_CONFIG_PAYLOAD])
{
    // Any protocol byte but 1 (TCP) means UDP; a byte of 2 or more still
    // counts as a change.
    int changed = payload[0] != static_cast<uint32_t>(cfg->protocol);
    cfg->protocol = payload[0] == 1 ? PROTOCOL_TCP : PROTOCOL_UDP;
    changed |= copyAddress(&cfg->ferrowIp, payload + 1);
    changed |= copyAddress(&cfg->netmask, payload + 5);
    changed |= copyAddress(&cfg->gateway, payload + 9);
    changed |= copyAddress(&cfg->exporterIp, payload + 13);
    return changed;
}
