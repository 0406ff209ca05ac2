#include "server/panel_factory.h"

#include <cstdlib>

#include "config/ferrow_config.h"
#include "panel/fp_if.h"

fp_if *createPanel(ferrow_config *config)
{
    if (config->usenewserialprotocol) {
        (void)system("insmod panelbus2.o");
        // The transaction protocol's panel object takes this place when it
        // stands; until then the status protocol's object holds the device.
        return new fp_if(config, "/dev/fp_if");
    }
    (void)system("insmod panelbus.o");
    return new fp_if(config, "/dev/fp_if");
}
