// The server object: construction of every interface and the wiring between
// them, destruction at process exit, and the orderly shutdown.
#include "server/ferrowd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/trace.h"
#include "e2xencap/e2x_config.h"
#include "e2xencap/e2x_transport.h"
#include "hwif/dsp_if.h"
#include "hwif/fpga_if.h"
#include "hwif/mps_audio.h"
#include "link/ctrl_plane_slave.h"
#include "link/e2x_reassembler.h"
#include "link/vrl_if.h"
#include "panel/fp_if.h"
#include "server/panel_factory.h"

ferrowd::ferrowd()
    : vrlIf(nullptr), dsp(nullptr), fpga(nullptr), fpIf(nullptr), ctrlSlave(nullptr), reassembler(nullptr),
      transport(nullptr), config(true), e2xConfig(nullptr), mpsAudio(nullptr), requestPkt(nullptr),
      respPkt(nullptr), serverState(SERVER_STATE_RESET), dspLog(nullptr), ofdmFilter(1), clockCount(0),
      repeatSeconds(0), scaleOverride(1000), restartLink(0), rebootRequest(0), loopCount(0), lastRepeat(0),
      lastErrorTime(0), errorActive(0), errorsInForce(0), lastFailedEnet(0), firstSeq(0), csvSeen(0),
      constructionReadResult(0), modeRefused(0)
{
    consoleLine[0] = '\0';
    consoleLength = 0;
    consoleDiscarding = 0;
    statusText[0] = '\0';
    errorCause[0] = '\0';
    lastConsoleLine[0] = '\0';
    modeOverride[0] = modeOverride[1] = modeOverride[2] = -1;
    FD_ZERO(&readFds);
    FD_ZERO(&writeFds);
    memset(previousDspStatusCounters, 0, sizeof(previousDspStatusCounters));
    memset(dspStatusCounters, 0, sizeof(dspStatusCounters));
    memset(shellCmd, 0, sizeof(shellCmd));

    fpga = new fpga_if("/dev/fpga_if");
    vrlIf = new vrl_if();
    dsp = new dsp_if(vrlIf, "/dev/dsp_if");
    ctrlSlave = new ctrl_plane_slave();
    reassembler = new e2x_reassembler(&config);
    transport = new e2x_transport();
    e2xConfig = new e2x_config();
    mpsAudio = new mps_audio("/dev/mps_audio");

    // Read where the process was started: main moves to the flash only
    // later, and the engine initialisation reads the files again there.
    constructionReadResult = config.readConfigFile();
    e2xConfig->readConfigFile();

    fpIf = createPanel(&config);
    if (constructionReadResult != 0)
        fpIf->setAlarm(FERROW_SYSTEM_ERROR);

    dsp->setFriends(&config, fpIf, mpsAudio);
    fpga->setInterfaces(&config, vrlIf, fpIf, dsp, mpsAudio);
    vrlIf->setFriends(&config, fpga, fpIf, ctrlSlave, reassembler, transport);
    ctrlSlave->setConfig(&config);
    reassembler->setFriends(vrlIf, ctrlSlave);
    transport->setFriends(e2xConfig, vrlIf->getFreeList());
    mpsAudio->setConfig(&config);

    dspLog = fopen("/tmp/dsplog.txt", "a");
}

ferrowd::~ferrowd()
{
    if (dspLog)
        fclose(dspLog);
    dspLog = nullptr;
    // A request or response still held belongs to no list: give it back
    // before the pool goes.
    if (requestPkt && vrlIf)
        vrlIf->addToFreeList(requestPkt);
    requestPkt = nullptr;
    if (respPkt && vrlIf)
        vrlIf->addToFreeList(respPkt);
    respPkt = nullptr;
    delete dsp;
    dsp = nullptr;
    delete fpga;
    fpga = nullptr;
    delete fpIf;
    fpIf = nullptr;
    delete vrlIf;
    vrlIf = nullptr;
    delete mpsAudio;
    mpsAudio = nullptr;
    // Nothing uses these once the link is gone; deleting them leaves the
    // process's memory clean for leak checks.
    delete reassembler;
    reassembler = nullptr;
    delete ctrlSlave;
    ctrlSlave = nullptr;
    delete transport;
    transport = nullptr;
    delete e2xConfig;
    e2xConfig = nullptr;
    // config is destroyed after this body: it waits for a save that is
    // pending and stops the writer, so a save handed over just before the
    // exit is completed.
}

void ferrowd::exitServer(bool exitProcess)
{
    printf("\r\nExiting server ...\r\n");
    fflush(stdout);
    fflush(stderr);

    if (fpga) {
        fpga->setLed1(1);
        fpga->setLed0(1);
    }
    dsp->devClose();
    fpga->devClose();
    fpIf->closeInterface();
    vrlIf->sockClose();
    mpsAudio->closeMpsAudio();

    // The FPGA interface opens its device again for these.
    fpga->setupWatchdog(0, 0, 0, 0);
    fpga->setupWatchdog(1, 0, 0, 0);
    fpga->stopDpll();

    if (exitProcess)
        exit(0);
}
