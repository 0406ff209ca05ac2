// PCI look-up and configuration access; the kernel's 4xx DMA channel calls.
#include "platform/kernel/runtime/kernel_impl.h"

namespace sim {

struct pci_dev *KernelImpl::pciDevFor(PciFunction *fn)
{
    // One pci_dev is made per function on first request and kept in pciDevs. Its slot number is
    // pciDevs' size after the insert minus one, so the first function seen is slot 0 and the
    // second slot 1, shown as "00:01.0", with function 0 in devfn's low three bits.
    auto &slot = pciDevs[fn];
    if (!slot) {
        slot = std::make_unique<pci_dev>();
        pci_dev *d = slot.get();
        d->vendor = fn->vendor();
        d->device = fn->device();
        d->devfn = static_cast<unsigned int>(pciDevs.size() - 1) << 3;
        // The irq is the function's interrupt-line configuration byte, read once when the pci_dev
        // is made.
        d->irq = fn->configRead(PCI_INTERRUPT_LINE, 1);
        d->sim = fn;
        snprintf(d->slot_name, sizeof(d->slot_name), "00:%02x.0", (d->devfn >> 3) & 0x1f);
        snprintf(d->name, sizeof(d->name), "PCI device %04x:%04x", d->vendor, d->device);
    }
    pci_dev *d = slot.get();
    // Resources are refreshed on every call, so base addresses the function changed since appear;
    // one with start and end both 0 counts as absent and gets no flags.
    for (unsigned i = 0; i < 6; ++i) {
        const auto &r = fn->resources()[i];
        d->resource[i].start = r.start;
        d->resource[i].end = r.end;
        d->resource[i].flags = (r.start == 0 && r.end == 0) ? 0 : (r.io ? IORESOURCE_IO : IORESOURCE_MEM);
    }
    return d;
}

namespace {

PciFunction *fnOf(struct pci_dev *dev) { return static_cast<PciFunction *>(dev->sim); }

int configRead(struct pci_dev *dev, int where, unsigned width, uint32_t *val)
{
    KernelImpl &k = K();
    if (k.ee)
        k.deliver();
    // A null device, an offset running past 256 bytes or one not a multiple of the width fails and
    // reads back all ones at that width: width 2 gives 0xffff, width 4 gives 0xffffffff.
    if (!dev || where < 0 || where + static_cast<int>(width) > 256 || (where % static_cast<int>(width)) != 0) {
        *val = 0xffffffffu >> (32 - 8 * width);
        return PCIBIOS_BAD_REGISTER_NUMBER;
    }
    *val = fnOf(dev)->configRead(static_cast<uint32_t>(where), width);
    return PCIBIOS_SUCCESSFUL;
}

int configWrite(struct pci_dev *dev, int where, unsigned width, uint32_t val)
{
    KernelImpl &k = K();
    if (k.ee)
        k.deliver();
    // The same checks as a read; on failure nothing is written.
    if (!dev || where < 0 || where + static_cast<int>(width) > 256 || (where % static_cast<int>(width)) != 0)
        return PCIBIOS_BAD_REGISTER_NUMBER;
    fnOf(dev)->configWrite(static_cast<uint32_t>(where), width, val);
    return PCIBIOS_SUCCESSFUL;
}

bool badChannel(unsigned int dmanr)
{
    if (dmanr < MAX_PPC4xx_DMA_CHANNELS)
        return false;
    K().logf("<3>ppc4xx DMA: bad channel %u\n", dmanr);
    return true;
}

// Each channel's registers are 8 DCR numbers apart: channel 2's control register is DCRN_DMACR0 +
// 16. The address and count registers follow the same spacing.
uint32_t crDcr(unsigned int dmanr) { return DCRN_DMACR0 + 8 * dmanr; }

} // namespace
} // namespace sim

using namespace sim;

extern "C" {

int pci_present(void) { return K().board.pciFunctions().empty() ? 0 : 1; }

struct pci_dev *pci_find_device(unsigned int vendor, unsigned int device, const struct pci_dev *from)
{
    KernelImpl &k = K();
    // Functions are scanned in board order; with from given, matching starts only after from is
    // passed, so calling again with the last result finds the next match. A from not among the
    // devices gives null.
    bool passed = from == nullptr;
    for (PciFunction *fn : k.board.pciFunctions()) {
        pci_dev *d = k.pciDevFor(fn);
        if (!passed) {
            passed = d == from;
            continue;
        }
        if ((vendor == static_cast<unsigned int>(PCI_ANY_ID) || vendor == fn->vendor()) &&
            (device == static_cast<unsigned int>(PCI_ANY_ID) || device == fn->device()))
            return d;
    }
    return nullptr;
}

int pci_enable_device(struct pci_dev *dev)
{
    KernelImpl &k = K();
    if (!dev)
        return -EINVAL;
    if (k.fault(Kernel::Fault::PciEnable) || !fnOf(dev)->enable())
        return -EIO;
    dev->active = 1;
    return 0;
}

void pci_disable_device(struct pci_dev *dev)
{
    if (dev)
        dev->active = 0;
}

void pci_set_master(struct pci_dev *dev)
{
    u16 cmd = 0;
    pci_read_config_word(dev, PCI_COMMAND, &cmd);
    pci_write_config_word(dev, PCI_COMMAND, cmd | PCI_COMMAND_MASTER);
}

int pci_read_config_byte(struct pci_dev *dev, int where, u8 *val)
{
    uint32_t v;
    const int rc = configRead(dev, where, 1, &v);
    *val = static_cast<u8>(v);
    return rc;
}

int pci_read_config_word(struct pci_dev *dev, int where, u16 *val)
{
    uint32_t v;
    const int rc = configRead(dev, where, 2, &v);
    *val = static_cast<u16>(v);
    return rc;
}

int pci_read_config_dword(struct pci_dev *dev, int where, u32 *val)
{
    uint32_t v;
    const int rc = configRead(dev, where, 4, &v);
    *val = v;
    return rc;
}

int pci_write_config_byte(struct pci_dev *dev, int where, u8 val) { return configWrite(dev, where, 1, val); }
int pci_write_config_word(struct pci_dev *dev, int where, u16 val) { return configWrite(dev, where, 2, val); }
int pci_write_config_dword(struct pci_dev *dev, int where, u32 val) { return configWrite(dev, where, 4, val); }

// ---- 4xx DMA -----------------------------------------------------------------

int ppc4xx_init_dma_channel(unsigned int dmanr, ppc_dma_ch_t *p)
{
    if (!p)
        return DMA_STATUS_NULL_POINTER;
    if (badChannel(dmanr))
        return DMA_STATUS_BAD_CHANNEL;
    KernelImpl &k = K();
    // The control word is built from p's fields, the width shift and mode are kept in dmaSoft for
    // count and residue, then polarity, control and status are written, all with interrupts off so
    // no handler sees the channel half set up.
    unsigned long flags = ferrow_irq_flags();
    ferrow_irq_disable();
    uint32_t cr = 0;
    if (p->int_enable) cr |= DMA_CIE_ENABLE;
    if (p->pl) cr |= DMA_PL;
    cr |= SET_DMA_PW(static_cast<unsigned>(p->pwidth));
    if (p->dai) cr |= DMA_DAI;
    if (p->sai) cr |= DMA_SAI;
    if (p->buffer_enable) cr |= DMA_BEN;
    cr |= SET_DMA_PSC(p->psc) | SET_DMA_PWC(p->pwc) | SET_DMA_PHC(p->phc);
    if (p->etd_output) cr |= DMA_ETD_OUTPUT;
    if (p->tce_enable) cr |= DMA_TCE_ENABLE;
    cr |= SET_DMA_PRIORITY(p->cp) | SET_DMA_PREFETCH(p->pf);
    if (p->pce) cr |= DMA_PCE;
    // Only the direction and transfer-mode bits of p->mode reach the control word.
    cr |= p->mode & (DMA_TD | SET_DMA_TM(3));
    p->shift = static_cast<char>(p->pwidth & 3);
    p->control = cr;
    k.dmaSoft[dmanr].shift = static_cast<unsigned>(p->pwidth & 3);
    k.dmaSoft[dmanr].mode = p->mode;
    // The channel's polarity bits: request, acknowledge, end of transfer.
    uint32_t pol = ferrow_mfdcr(DCRN_POL);
    // Each channel owns three adjacent polarity bits, starting at the top bit for channel 0 and
    // three lower per channel: channel 1 uses mask 0x1c000000. p->polarity gives its bits in
    // channel 0's position.
    pol &= ~(0xe0000000u >> (3 * dmanr));
    pol |= (p->polarity & 0xe0000000u) >> (3 * dmanr);
    ferrow_mtdcr(DCRN_POL, pol);
    ferrow_mtdcr(crDcr(dmanr), cr);
    // A fresh channel starts with its status clear.
    ferrow_mtdcr(DCRN_DMASR, DMA_CS(dmanr) | DMA_TS(dmanr) | DMA_CH_ERR(dmanr));
    // ce starts the channel now through ppc4xx_enable_dma, which clears the status again and
    // applies the stored mode.
    if (p->ce)
        ppc4xx_enable_dma(dmanr);
    ferrow_irq_restore(flags);
    return DMA_STATUS_GOOD;
}

int ppc4xx_get_channel_config(unsigned int dmanr, ppc_dma_ch_t *p)
{
    if (!p)
        return DMA_STATUS_NULL_POINTER;
    if (badChannel(dmanr))
        return DMA_STATUS_BAD_CHANNEL;
    KernelImpl &k = K();
    const uint32_t cr = ferrow_mfdcr(crDcr(dmanr));
    p->int_enable = (cr & DMA_CIE_ENABLE) != 0;
    p->pl = (cr & DMA_PL) != 0;
    p->pwidth = static_cast<char>(GET_DMA_PW(cr));
    p->dai = (cr & DMA_DAI) != 0;
    p->sai = (cr & DMA_SAI) != 0;
    p->buffer_enable = (cr & DMA_BEN) != 0;
    p->psc = (cr >> 19) & 3;
    p->pwc = (cr >> 13) & 0x3f;
    p->phc = (cr >> 10) & 7;
    p->etd_output = (cr & DMA_ETD_OUTPUT) != 0;
    p->tce_enable = (cr & DMA_TCE_ENABLE) != 0;
    p->cp = GET_DMA_PRIORITY(cr);
    p->pf = (cr >> 4) & 3;
    p->pce = (cr & DMA_PCE) != 0;
    p->ce = (cr & DMA_CE_ENABLE) != 0;
    p->control = cr;
    // Mode and shift come from dmaSoft, not the register, since ppc4xx_set_dma_mode only stores a
    // mode until the next ppc4xx_enable_dma.
    p->mode = k.dmaSoft[dmanr].mode;
    p->shift = static_cast<char>(k.dmaSoft[dmanr].shift);
    return DMA_STATUS_GOOD;
}

int ppc4xx_set_channel_priority(unsigned int dmanr, unsigned int priority)
{
    if (badChannel(dmanr))
        return DMA_STATUS_BAD_CHANNEL;
    // Priority fits two bits, 0 to 3.
    if (priority > 3)
        return DMA_STATUS_GENERAL_ERROR;
    const uint32_t cr = ferrow_mfdcr(crDcr(dmanr));
    ferrow_mtdcr(crDcr(dmanr), (cr & ~SET_DMA_PRIORITY(3)) | SET_DMA_PRIORITY(priority));
    return DMA_STATUS_GOOD;
}

unsigned int ppc4xx_get_peripheral_width(unsigned int dmanr)
{
    if (badChannel(dmanr))
        return 0;
    return GET_DMA_PW(ferrow_mfdcr(crDcr(dmanr)));
}

int ppc4xx_set_dma_mode(unsigned int dmanr, unsigned int mode)
{
    if (badChannel(dmanr))
        return DMA_STATUS_BAD_CHANNEL;
    const unsigned int tm = GET_DMA_TM(mode);
    // Transfer mode 1 and any bit outside direction and mode are refused; the mode is only stored
    // here and reaches the register at the next ppc4xx_enable_dma.
    if (tm == 1 || (mode & ~(DMA_TD | SET_DMA_TM(3))) != 0)
        return DMA_STATUS_BAD_MODE;
    K().dmaSoft[dmanr].mode = mode;
    return DMA_STATUS_GOOD;
}

int ppc4xx_set_src_addr(int dmanr, phys_addr_t src_addr)
{
    // A negative channel is refused before the unsigned conversion would make it huge.
    if (dmanr < 0 || badChannel(static_cast<unsigned>(dmanr)))
        return DMA_STATUS_BAD_CHANNEL;
    ferrow_mtdcr(DCRN_DMASA0 + 8 * static_cast<unsigned>(dmanr), src_addr);
    return DMA_STATUS_GOOD;
}

int ppc4xx_set_dst_addr(int dmanr, phys_addr_t dst_addr)
{
    if (dmanr < 0 || badChannel(static_cast<unsigned>(dmanr)))
        return DMA_STATUS_BAD_CHANNEL;
    ferrow_mtdcr(DCRN_DMADA0 + 8 * static_cast<unsigned>(dmanr), dst_addr);
    return DMA_STATUS_GOOD;
}

int ppc4xx_set_dma_addr(int dmanr, phys_addr_t src_addr, phys_addr_t dst_addr)
{
    // A failed source address stops the call, leaving the destination register as it was.
    const int rc = ppc4xx_set_src_addr(dmanr, src_addr);
    if (rc != DMA_STATUS_GOOD)
        return rc;
    return ppc4xx_set_dst_addr(dmanr, dst_addr);
}

int ppc4xx_set_dma_addr2(int dmanr, phys_addr_t src_dma_addr, phys_addr_t dst_dma_addr)
{
    return ppc4xx_set_dma_addr(dmanr, src_dma_addr, dst_dma_addr);
}

int ppc4xx_set_dma_count(unsigned int dmanr, unsigned int count)
{
    if (badChannel(dmanr))
        return DMA_STATUS_BAD_CHANNEL;
    KernelImpl &k = K();
    const unsigned shift = k.dmaSoft[dmanr].shift;
    // The count register holds transfers, not bytes: at a 4-byte width, shift 2, 4096 bytes are
    // 1024 transfers. A count that is not a multiple of the width is reported, and the shift drops
    // its remainder.
    if (count & ((1u << shift) - 1))
        k.logf("<3>ppc4xx_set_dma_count: count %u is not a multiple of the channel's %u-byte width\n", count,
               1u << shift);
    const unsigned transfers = count >> shift;
    if (transfers > DMA_MAX_TRANSFERS) {
        k.logf("<3>ppc4xx_set_dma_count: %u transfers exceed the channel's 65535\n", transfers);
        return DMA_STATUS_GENERAL_ERROR;
    }
    ferrow_mtdcr(DCRN_DMACT0 + 8 * dmanr, transfers);
    return DMA_STATUS_GOOD;
}

int ppc4xx_get_dma_residue(unsigned int dmanr)
{
    if (badChannel(dmanr))
        return DMA_STATUS_BAD_CHANNEL;
    // The low 16 bits of the count register are transfers left, turned back into bytes by the
    // stored shift: 100 left at shift 2 is 400 bytes.
    return static_cast<int>((ferrow_mfdcr(DCRN_DMACT0 + 8 * dmanr) & 0xffff) << K().dmaSoft[dmanr].shift);
}

void ppc4xx_enable_dma(unsigned int dmanr)
{
    if (badChannel(dmanr))
        return;
    KernelImpl &k = K();
    // Clear the channel's old status, then start it in the mode last set.
    ferrow_mtdcr(DCRN_DMASR, DMA_CS(dmanr) | DMA_TS(dmanr) | DMA_CH_ERR(dmanr));
    uint32_t cr = ferrow_mfdcr(crDcr(dmanr));
    cr &= ~(DMA_TD | SET_DMA_TM(3));
    cr |= k.dmaSoft[dmanr].mode & (DMA_TD | SET_DMA_TM(3));
    ferrow_mtdcr(crDcr(dmanr), cr | DMA_CE_ENABLE);
}

void ppc4xx_disable_dma(unsigned int dmanr)
{
    if (badChannel(dmanr))
        return;
    const uint32_t cr = ferrow_mfdcr(crDcr(dmanr));
    // Only the enable bit is cleared; the rest of the control word stays.
    ferrow_mtdcr(crDcr(dmanr), cr & ~DMA_CE_ENABLE);
}

int ppc4xx_enable_dma_interrupt(unsigned int dmanr)
{
    if (badChannel(dmanr))
        return DMA_STATUS_BAD_CHANNEL;
    ferrow_mtdcr(crDcr(dmanr), ferrow_mfdcr(crDcr(dmanr)) | DMA_CIE_ENABLE);
    return DMA_STATUS_GOOD;
}

int ppc4xx_disable_dma_interrupt(unsigned int dmanr)
{
    if (badChannel(dmanr))
        return DMA_STATUS_BAD_CHANNEL;
    ferrow_mtdcr(crDcr(dmanr), ferrow_mfdcr(crDcr(dmanr)) & ~DMA_CIE_ENABLE);
    return DMA_STATUS_GOOD;
}

// The whole status register is returned, every channel's bits together.
int ppc4xx_get_dma_status(void) { return static_cast<int>(ferrow_mfdcr(DCRN_DMASR)); }

int ppc4xx_clr_dma_status(unsigned int dmanr)
{
    if (badChannel(dmanr))
        return DMA_STATUS_BAD_CHANNEL;
    // The three status bits of this channel alone are written, the same ones init and enable
    // clear.
    ferrow_mtdcr(DCRN_DMASR, DMA_CS(dmanr) | DMA_TS(dmanr) | DMA_CH_ERR(dmanr));
    return DMA_STATUS_GOOD;
}

} // extern "C"
