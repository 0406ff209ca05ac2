/*
 * Loads the kernel module of the configured panel protocol through the shell, then returns a new
 * panel object on one device node.
 */
#include "server/panel_factory.h"

#include <cstdlib>

#include "config/ferrow_config.h"
#include "panel/fp_if.h"
#include "panel/new_fp_if.h"

fp_if *createPanel(ferrow_config *config)
{
    if (config->usenewserialprotocol) {
        (void)system("insmod panelbus2.o");
        return new new_fp_if(config, "/dev/fp_if");
    }
    (void)system("insmod panelbus.o");
    return new fp_if(config, "/dev/fp_if");
}
