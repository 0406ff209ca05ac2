// The status protocol's IP configuration command applied to the
// configuration object: the panel sets the engine's protocol and addresses.
#pragma once

#include <cstdint>

class ferrow_config;

// The command's payload: the protocol byte, then the engine's address, its
// netmask, the gateway and the exporter's address, four bytes each, the
// dotted quad from the left.
const unsigned FP_IP_CONFIG_PAYLOAD = 17;

// Writes the payload into the configuration (no change flags, nothing
// saved); 1 when any value differed, else 0.
int applyIpConfig(ferrow_config *cfg, const uint8_t payload[FP_IP_CONFIG_PAYLOAD]);
