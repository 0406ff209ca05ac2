// The FM IQ scale factor: with constant RMS output the configured factor is
// corrected for the service modes on the air, so the output level stays the
// same whichever mode the exporter chooses.
#include "core/byte_order.h"
#include "core/error_report.h"
#include "core/trace.h"
#include "link/vrl_if.h"
#include "panel/fp_if.h"
#include "server/ferrowd.h"

namespace {

const char SOURCE[] = "ferrowd";

const int MP_MODES = 11;
const int MS_MODES = 5;
const int SEC_SCALES = 4;
// 400 is unity. Only the secondary mode 0 has factors, and they do not
// depend on the secondary scaling; 0 marks a combination without one.
const int16_t mp0Factor[MP_MODES] = {400, 381, 365, 338, 338, 338, 0, 0, 0, 0, 338};

int16_t iqScaleTable(int mpIndex, int ms, int)
{
    return ms == 0 ? mp0Factor[mpIndex] : 0;
}

} // namespace

int ferrowd::computeIqScaleFactor(int16_t iqScale, int mp, int ms, int secScaleIndex)
{
    const int a = mp - 1;
    const int b = ms;
    const int c = secScaleIndex - 2;
    if (a < 0 || a >= MP_MODES || b < 0 || b >= MS_MODES || c < 0 || c >= SEC_SCALES) {
        reportError(SOURCE, "computeIqScaleFactor", "index exceeds max (%d, %d, %d)\n", a, b, c);
        fpIf->setIqScaleFactor(0);
        return 0;
    }
    int16_t result = iqScale;
    if (config.constantRmsOutput) {
        const int32_t product = static_cast<int32_t>(iqScaleTable(a, b, c)) * iqScale;
        result = static_cast<int16_t>(product / 400);
    }
    if (result == 0) {
        reportError(SOURCE, "computeIqScaleFactor", "invalid mode selection (%d, %d, %d)\n", mp, ms, secScaleIndex);
        fpIf->setIqScaleFactor(0);
        return 0;
    }
    traceAbove(3, "Setting scale factor to %d\n", result);
    fpIf->setIqScaleFactor(static_cast<uint16_t>(result));
    return result;
}

packet *ferrowd::updateFerrowIqScaleFactor()
{
    traceAbove(0, "ferrowd::updateFerrowIqScaleFactor() ...\n");
    packet *pkt = newCommand("updateFerrowIqScaleFactor", VRL_SET_IQ_SCALE, 2, vrlIf->getNextSeq());
    if (!pkt)
        return nullptr;
    const int scale = computeIqScaleFactor(config.iqScaleFactor, static_cast<int>(config.priSrvMode),
                                           static_cast<int>(config.secSrvMode), static_cast<int>(config.secScale));
    storeLe16(pkt->getData() + VRL_HEADER_SIZE, static_cast<uint16_t>(scale));
    pkt->setCrc();
    return pkt;
}
