// The daemon's persistent settings, in the order of the file lines and of the
// parser's key search: storage class, value type, member, default, key,
// help text, change mask and channel of each.
#include "config/cfg_val.h"
#include "config/cfg_val_address.h"
#include "config/ferrow_config.h"

#include <type_traits>

namespace {

// Wraps one setting in a cfgVal<T> bound to the member's address and appends it at the tail, so
// the list keeps the order of the calls in registerItems. The object is created with new and
// handed to items; nothing here deletes it.
template <typename T>
void addItem(LinkedList &items, ferrow_config *owner, int storage, int valueType, T *member, T defaultValue,
             const char *key, const char *help, uint32_t changeMask, uint32_t channel)
{
    // The owner pointer goes last to the cfgVal constructor, after the channel, unlike addItem's
    // own parameter order.
    items.addTail(new cfgVal<T>(storage, valueType, member, defaultValue, key, help, changeMask, channel, owner));
}

} // namespace

// Each call appends exactly one item. Moving a call therefore moves that setting's place among the
// saved lines and in the key search, while its channel number stays the same.
void ferrow_config::registerItems()
{
    // The default for the IP items further down. They are built directly as cfgValIp and never go
    // through add.
    const ip_addr_t noAddress = {0, 0, 0, 0};
    // A generic lambda, so every call works out its own T from the member pointer. The default
    // literal may have a different type, for example the int 1 given for a switch or 1.0f given
    // for a real.
    auto add = [this](auto storage, auto valueType, auto *member, auto defaultValue, const char *key,
                      const char *help, uint32_t changeMask, uint32_t channel) {
        using T = typename std::remove_pointer<decltype(member)>::type;
        // The cast converts the literal to the member's own type before it reaches addItem's T
        // parameter. If T is an enumeration, this explicit cast is what lets a plain int literal
        // through.
        addItem<T>(items, this, storage, valueType, member, static_cast<T>(defaultValue), key, help, changeMask,
                   channel);
    };

    // Channels of CFG_STORE_CFG items count up from 0x0200, one per item, except where noted
    // below. A change mask of 0 sets none of the CFG_CHANGE_* bits.
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &traceLevel, 0, "traceLevel",
        "Sets the debug tracelevel for the system (default 0).", 0, 0x0200);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &fifoInitThreshold, 5, "fifoInitThreshold",
        "Number of packets to buffer before transmission starts.", 0, 0x0201);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &ferrowNice, 0, "ferrowNice",
        "Ferrow process priority (-20 highest / 20 lowest).", 0, 0x0202);
    add(CFG_STORE_CFG, CFG_TYPE_SWITCH, &enableTimingRecovery, 1, "enableTimingRecovery",
        "enable ethernet based timing recovery.", 0, 0x0203);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &clockPacketRxOffset, 0, "clockPacketRxOffset",
        "Offset in 50 MHz cycles from when clock packet is received.", 0, 0x0204);
    // Calibration items are CFG_STORE_CAL, saved in "ferrow.cal", and number their channels from
    // 0x0300. After these three, the CFG numbering resumes at 0x0205.
    add(CFG_STORE_CAL, CFG_TYPE_INTEGER, &vcxoOffset, 32768, "vcxoOffset",
        "Calibrated VCXO 10 MHz offset.", 0, 0x0300);
    add(CFG_STORE_CAL, CFG_TYPE_REAL, &vcxoMinPpm, -5.0, "vcxoMinPpm",
        "Minimum calibrated VCXO pull range in PPM.", 0, 0x0301);
    add(CFG_STORE_CAL, CFG_TYPE_REAL, &vcxoMaxPpm, 5.0, "vcxoMaxPpm",
        "Maximum calibrated VCXO pull range in PPM.", 0, 0x0302);
    add(CFG_STORE_CFG, CFG_TYPE_REAL, &vcxoLowerLimit, -3.0, "vcxoLowerLimit",
        "Minimum VCXO deviation from zero offset in PPM.", 0, 0x0205);
    add(CFG_STORE_CFG, CFG_TYPE_REAL, &vcxoUpperLimit, 3.0, "vcxoUpperLimit",
        "Maximum VCXO deviation from zero offset in PPM.", 0, 0x0206);
    add(CFG_STORE_CFG, CFG_TYPE_REAL, &enetDpllWn, 0.0005, "enetDpllWn",
        "Ethernet loop filter natural frequency.", 0, 0x0207);
    add(CFG_STORE_CFG, CFG_TYPE_REAL, &enetDpllDf, 0.5, "enetDpllDf",
        "Ethernet loop filter damping factor.", 0, 0x0208);
    // The quotient is computed in double and then cast to the member's type by add.
    add(CFG_STORE_CFG, CFG_TYPE_REAL, &enetDpllIIR, 1.0 / 1224, "enetDpllIIR",
        "Ethernet loop filter IIR constant.", 0, 0x0209);
    add(CFG_STORE_CFG, CFG_TYPE_REAL, &gpsDpllWn, 0.03, "gpsDpllWn",
        "GPS 10 MHz loop filter natural frequency.", 0, 0x020A);
    add(CFG_STORE_CFG, CFG_TYPE_REAL, &gpsDpllDf, 0.2, "gpsDpllDf",
        "GPS 10 MHz loop filter damping factor.", 0, 0x020B);
    add(CFG_STORE_CFG, CFG_TYPE_REAL, &gpsDpllIIR, 0.03125, "gpsDpllIIR",
        "GPS 10 MHz loop filter IIR constant.", 0, 0x020C);
    add(CFG_STORE_CFG, CFG_TYPE_REAL, &ppsDpllWn, 0.001, "ppsDpllWn",
        "GPS 1 PPS loop filter natural frequency.", 0, 0x020D);
    add(CFG_STORE_CFG, CFG_TYPE_REAL, &ppsDpllDf, 10.0, "ppsDpllDf",
        "GPS 1 PPS loop filter damping factor.", 0, 0x020E);
    add(CFG_STORE_CFG, CFG_TYPE_REAL, &ppsDpllIIR, 0.03125, "ppsDpllIIR",
        "GPS 1 PPS loop filter IIR constant.", 0, 0x020F);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &maxTimestampWindow, 50, "maxTimestampWindow",
        "Maximum number of clock packets expected to be out of order.", 0, 0x0210);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &retransmitWindow, 2, "retransmitWindow",
        "Number of missing sequence numbers before issuing retransmit requests.", 0, 0x0211);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &retransmitSpacing, 100000, "retransmitSpacing",
        "Max number of us between retransmission requests.", 0, 0x0212);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &startupPacketDelay, 5, "startupPacketDelay",
        "Number of clock packets before starting after sync is completed.", 0, 0x0213);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &minSyncPackets, 128, "minSyncPackets",
        "Number of clock packets that must be received at a minium before proceeding.", 0, 0x0214);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &maxSyncPackets, 1024, "maxSyncPackets",
        "Number of clock packets after which we start transmitting.", 0, 0x0215);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &syncOffsetAccuracy, 300, "syncOffsetAccuracy",
        "Offset criteria during startup synchronization (us).", 0, 0x0216);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &syncSlopeAccuracy, 2, "syncSlopeAccuracy",
        "Clock packet spacing criteria during startup synchronization (us).", 0, 0x0217);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &syncMaxSlopeError, 5000, "syncMaxSlopeError",
        "Maximum amount of slope error in a window during startup (us).", 0, 0x0218);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &syncMaxClockJitter, 90000, "syncMaxClockJitter",
        "Maximum amount of jitter before a clock packet is discarded (us).", 0, 0x0219);
    // 65535 sets bits 0 to 15, so by its help text packets 0 to 15 are all used by default.
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &clockPacketMask, 65535, "clockPacketMask",
        "Bit field indicating which clock packets to use in frame (bit 0 - packet 0).", 0, 0x021A);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &clockLogSize, 4096, "clockLogSize",
        "Maximum number of clock packets being logged.", 0, 0x021B);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &syncBurstWindow, 512, "syncBurstWindow",
        "Number of clock packets making up a burst window.", 0, 0x021C);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &syncWindowSize, 32, "syncWindowSize",
        "Initial number of clock packets in a window.", 0, 0x021D);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &maxMissingPkts, 32, "maxMissingPkts",
        "Number of consecutively dropped packets until a connection is considered dropped (0-disabled)", 0, 0x021E);
    add(CFG_STORE_CFG, CFG_TYPE_SWITCH, &configureEnet, 1, "configureEnet",
        "Allow FERROW to reconfigure the Ethernet interface (default 1).", 0, 0x021F);
    add(CFG_STORE_CFG, CFG_TYPE_SWITCH, &requireFpInfo, 1, "requireFpInfo",
        "Selects whether FERROW waits for Front Panel packet or use this network config.", 0, 0x0220);
    // Mask 0x9 is CFG_CHANGE_NETWORK | CFG_CHANGE_SAVE, the same as port and the three address
    // items after it.
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &protocol, 0, "protocol",
        "Ferrow data stream protocol (0-unidirectional UDP 1-bidirectional TCP).", 0x9, 0x0221);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &port, 8145, "port",
        "Ferrow data stream port.", 0x9, 0x0222);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &ctrlPlaneMasterPort, 3630, "ctrlPlaneMasterPort",
        "E2X Encap Control plane master receive port", 0, 0x0223);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &ctrlPlaneSlavePort, 3631, "ctrlPlaneSlavePort",
        "E2X Encap Control plane slave receive port", 0, 0x0224);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &dataPlanePort, 3632, "dataPlanePort",
        "E2X Encap Ferrow's data plane port", 0, 0x0225);
    add(CFG_STORE_CFG, CFG_TYPE_SWITCH, &allowAllE2XVersions, 0, "allowAllE2XVersions",
        "Disables E2X Encap. version check.", 0, 0x0226);
    // Built directly as cfgValIp with this as owner. The default noAddress is copied into the
    // constructor call like any other default.
    items.addTail(new cfgValIp(CFG_STORE_CFG, CFG_TYPE_IP, &ferrowIp, noAddress, "ferrowIp",
                               "Ferrow IP Address.", 0x9, 0x0227, this));
    items.addTail(new cfgValIp(CFG_STORE_CFG, CFG_TYPE_IP, &netmask, noAddress, "netmask",
                               "Ferrow Netmask.", 0x9, 0x0228, this));
    items.addTail(new cfgValIp(CFG_STORE_CFG, CFG_TYPE_IP, &gateway, noAddress, "gateway",
                               "Ferrow gateway.", 0x9, 0x0229, this));
    // Channel 0x024D breaks the run between 0x0229 and 0x022A. List position, not channel number,
    // decides where an item stands.
    add(CFG_STORE_CFG, CFG_TYPE_SWITCH, &enableRxFilter, 1, "enableRxFilter",
        "Use exporter IP for RX filtering.", 0, 0x024D);
    // Mask 0x8 is CFG_CHANGE_SAVE alone.
    items.addTail(new cfgValIp(CFG_STORE_CFG, CFG_TYPE_IP, &exporterIp, noAddress, "exporterIp",
                               "Exporter IP Address.", 0x8, 0x022A, this));
    items.addTail(new cfgValIp(CFG_STORE_CFG, CFG_TYPE_IP, &mpsIp, noAddress, "mpsIp",
                               "IP to send ferrow decoded audio to.", 0x8, 0x022B, this));
    // Another out-of-run channel, 0x024C, sits between 0x022B and 0x022C.
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &mpsPort, 4444, "mpsPort",
        "IP port to send ferrow decoded audio to.", 0x8, 0x024C);
    // 0x0252 is the highest channel in the table. A new item needs a number not yet taken, not
    // simply the next one in list order.
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &e2xTestMode, 0, "e2xTestMode",
        "Reliable IP Transport test mode (discard in N packets; 0 to disable).", 0x8, 0x0252);
    add(CFG_STORE_CFG, CFG_TYPE_SWITCH, &e2xTransportMode, 0, "e2xTransportMode",
        "Enables E2X Transport Mode.", 0, 0x022C);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &autoStartClockCount, 0, "autoStartClockCount",
        "Number of clock packets to start processing (0 disables)", 0, 0x022D);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &priSrvMode, 1, "priSrvMode",
        "Primary service mode (updated by exporter).", 0, 0x022E);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &secSrvMode, 0, "secSrvMode",
        "Secondary service mode (updated by exporter).", 0, 0x022F);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &secScale, 2, "secScale",
        "Secondary carriers scale factor (2-5dB 3-10dB 4-15dB 5-20dB).", 0xA, 0x0230);
    add(CFG_STORE_CFG, CFG_TYPE_SWITCH, &parEnable, 1, "parEnable",
        "Enables peak-to-average algorithm.", 0xA, 0x0231);
    add(CFG_STORE_CFG, CFG_TYPE_SWITCH, &dabEnable, 1, "dabEnable",
        "Enables digital audio.", 0xA, 0x0232);
    // Mask 0x2 sets CFG_CHANGE_CONTROL without CFG_CHANGE_SAVE, as do singleSubCarrierEnable and
    // singleSubCarrierIndex.
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &berModeEnable, 0, "berModeEnable",
        "Bit Error Mode (0-off, 1-DEMOD, 2-BITPROC, 3-BTPRC_RAND).", 0x2, 0x0233);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &p3Interlever, 0, "p3Interlever",
        "P3 Interlever (0-short, 1-long).", 0xA, 0x0234);
    add(CFG_STORE_CFG, CFG_TYPE_SWITCH, &singleSubCarrierEnable, 0, "singleSubCarrierEnable",
        "Single sub carrier enable.", 0x2, 0x0235);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &singleSubCarrierIndex, 0, "singleSubCarrierIndex",
        "Single sub carrier index.", 0x2, 0x0236);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &csvApplyFlg, 0, "csvApplyFlg",
        "Complex Scale Vector Apply (0-before PAR, 1-after PAR).", 0xA, 0x0237);
    add(CFG_STORE_CFG, CFG_TYPE_SWITCH, &swapIQ, 1, "swapIQ",
        "Swap I & Q", 0xA, 0x0238);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &iqScaleFactor, 400, "iqScaleFactor",
        "Scale Factor (0-500)", 0xA, 0x0239);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &complexScaleVectorDefI, 8192, "complexScaleVectorDefI",
        "Complex scale vector default value I (applies to all carriers).", 0, 0x023A);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &complexScaleVectorDefQ, 0, "complexScaleVectorDefQ",
        "Complex scale vector default value Q (applies to all carriers).", 0, 0x023B);
    // Mask 0xC is CFG_CHANGE_RESTART | CFG_CHANGE_SAVE. Writing 1 to channel 0x023C therefore
    // raises both flags, which the writer test checks.
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &ferrowMode, 0, "ferrowMode",
        "operating mode (0-FM/1-AM/2-TransportFM).", 0xC, 0x023C);
    // Channel 0x024B is out of the run, like the other numbers from 0x0249 upward placed among the
    // AM items.
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &amNData2Clk, 2, "amNData2Clk",
        "Number data packets in between clock packets (1,2,4).", 0xC, 0x024B);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &amSrvMode, 1, "amSrvMode",
        "Default service mode (1-MA1/3-MA3).", 0, 0x023D);
    // A float literal, converted by add to whatever type amAnalogGain has.
    add(CFG_STORE_CFG, CFG_TYPE_REAL, &amAnalogGain, 1.0f, "amAnalogGain",
        "AM Analog scale factor (0.0-4.0).", 0xA, 0x023E);
    add(CFG_STORE_CFG, CFG_TYPE_SWITCH, &amAnalogEnable, 1, "amAnalogEnable",
        "enables/disbales analog transmission.", 0xA, 0x023F);
    add(CFG_STORE_CFG, CFG_TYPE_SWITCH, &amPhaseUseCosSin, 0, "amPhaseUseCosSin",
        "AM phase cosine sine.", 0, 0x0240);
    add(CFG_STORE_CFG, CFG_TYPE_REAL, &amIqScaleFactor, 12000.0f, "amIqScaleFactor",
        "AM digital scale factor.", 0xA, 0x0241);
    add(CFG_STORE_CFG, CFG_TYPE_REAL, &amDcOffset, 0.0f, "amDcOffset",
        "AM DC offset.", 0xA, 0x0242);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &amDelay, 13437, "amDelay",
        "AM delay.", 0x8, 0x0243);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &amSideBandAssignment, 0, "amSideBandAssignment",
        "AM side band assignment (0-upper 1-lower).", 0, 0x0244);
    add(CFG_STORE_CFG, CFG_TYPE_REAL, &amPriUpperLvlAdjdB, 0.0f, "amPriUpperLvlAdjdB",
        "AM upper level adjust (-100.0 to 20.0 dB).", 0xA, 0x0245);
    add(CFG_STORE_CFG, CFG_TYPE_REAL, &amPriLowerLvlAdjdB, 0.0f, "amPriLowerLvlAdjdB",
        "AM lower level adjust (-100.0 to 20.0 dB).", 0xA, 0x0246);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &amAnalogAudioBandwith, 0, "amAnalogAudioBandwith",
        "AM analog bandwidth (0-5kHz 1-8kHz 2-bypass).", 0xA, 0x0247);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &amEnhancedPowerLevel, 1, "amEnhancedPowerLevel",
        "AM enhanced power levels (0-high 1-low).", 0xA, 0x0248);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &amEnhancedCarriersOff, 1, "amEnhancedCarriersOff",
        "Turn carriers off for MA1 low interefernce mode.", 0xA, 0x024E);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &amPidsPowerLevel, 1, "amPidsPowerLevel",
        "AM PIDS power levels (0-high 1-low).", 0xA, 0x024F);
    add(CFG_STORE_CFG, CFG_TYPE_INTEGER, &amInterpolationFactor, 4, "amInterpolationFactor",
        "Interpolation factor above the 46.512kHz sample rate.", 0xC, 0x0249);
    add(CFG_STORE_CFG, CFG_TYPE_SWITCH, &usenewserialprotocol, 1, "usenewserialprotocol",
        "Determines if the new serial protocol is used.", 0xC, 0x024A);
    add(CFG_STORE_CFG, CFG_TYPE_SWITCH, &lvdsDriveSymbolStart, 0, "lvdsDriveSymbolStart",
        "Drives a symbol start pulse on 4th LVDS pair.", 0xC, 0x0250);
    // The last item in the list, and therefore the last in the key search and among the saved
    // lines. Its channel is 0x0251.
    add(CFG_STORE_CFG, CFG_TYPE_SWITCH, &constantRmsOutput, 1, "constantRmsOutput",
        "if set, produces constant RMS signal across MP modes.", 0xC, 0x0251);
}
