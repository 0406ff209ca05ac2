// The front-panel module and object of the configured protocol.
#pragma once

class ferrow_config;
class fp_if;

// Loads the panel module of the protocol that usenewserialprotocol names and
// creates the panel object that speaks it. The load's result is not
// examined: a module that did not load shows when its device is opened.
fp_if *createPanel(ferrow_config *config);
