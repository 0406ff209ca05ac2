/*
 * Gates the UART's characters onto the bus, and the bus's characters back to the UART, using the
 * recorded history of two enable lines. A bit passes only if its line was on at the bit's middle,
 * which is judged after the whole character has ended.
 */
#include "rs485_transceiver.h"
#include "platform/kernel/model_history.h"

namespace board {

// Setting a line to its current level adds no edge, so the log holds only real changes.
void Rs485Transceiver::Line::set(uint64_t t, bool on) {
    if (on != current())
        sim::keepRecent(log, {t, on});
}

bool Rs485Transceiver::Line::at(uint64_t t) const {
    // Characters are judged as they end, so the answer is near the back.
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (it->time <= t)
            return it->on;
    return initial;
}

Rs485Transceiver::Rs485Transceiver(sim::Board &board, Rs485Bus &bus)
    : board_(board), bus_(bus), id_(bus.attach(this)) {
    reset();
}

void Rs485Transceiver::reset() {
    driver_ = Line();
    receiver_ = Line();
}

BitMask Rs485Transceiver::passing(const Line &line, const SerialChar &c) const {
    BitMask mask = 0;
    for (int k = 0; k < c.format.bitCount(); ++k)
        if (line.at(c.sampleTime(k)))
            mask |= BitMask(1) << k;
    return mask;
}

void Rs485Transceiver::sent(const SerialChar &c) {
    bus_.drive(id_, c, passing(driver_, c));
}

void Rs485Transceiver::lineChar(const SerialChar &c, BitMask driven, int) {
    // The sender's own characters also come back through here, so a listening receiver hears them.
    const BitMask heard = driven & passing(receiver_, c);
    if (heard && uartReceiver_)
        uartReceiver_(c, heard);
}

}  // namespace board
