/*
 * Puts one simulated printer behind several lines. Serial, parallel, USB and TCP front ends are
 * all built on the single PrinterCore in Impl, so a status, fault or paper change made through
 * this object concerns the same printer whichever line the host uses. The start functions replace
 * a running front end, and stop() ends them all, after which they can be started again. The other
 * calls go to the core directly, to its receipts, or to the engine through withEngine. Only calls
 * that touch the front-end pointers take frontEndMutex.
 */
#include "sim/VirtualPrinter.h"

#include "sim/PrinterCore.h"
#include "sim/SerialFrontEnd.h"
#include "sim/TcpFrontEnd.h"
#include "sim/UsbFrontEnd.h"

#include <mutex>

namespace sim {

// The front ends are declared after the core because members are destroyed in reverse order: each
// front end is built on the core and has to go before it.
struct VirtualPrinter::Impl {
    explicit Impl(Model model) : core(model) {}

    PrinterCore core;
    // Also held while the serial front end is used by serialBytesDropped() and sendOnSerial(), so
    // that it cannot be replaced or destroyed under them.
    std::mutex frontEndMutex; // start and stop
    std::unique_ptr<SerialFrontEnd> serial;
    // The parallel line reuses the serial front end class, constructed with Line::Parallel so that
    // its bytes are logged apart.
    std::unique_ptr<SerialFrontEnd> parallel;
    // Holds at most one front end for each device number; startUsb() removes the earlier one
    // before it adds another.
    std::vector<std::unique_ptr<UsbFrontEnd>> usb;
    std::unique_ptr<TcpFrontEnd> tcp;
};

VirtualPrinter::VirtualPrinter(Model model) : d(std::make_unique<Impl>(model)) {}

// Ends the front ends while the core they work on still exists. After an explicit stop() there is
// nothing left to end.
VirtualPrinter::~VirtualPrinter() { stop(); }

std::string VirtualPrinter::startSerial(const std::string &linkPath, int bitsPerSecond, SerialFlow flow)
{
    std::lock_guard lock(d->frontEndMutex);
    // The old front end is stopped before the new one is made, so that both never serve the line
    // or claim the same link path at once.
    if (d->serial)
        d->serial->stop();
    d->serial = std::make_unique<SerialFrontEnd>(d->core, Line::Serial, true, bitsPerSecond, flow);
    return d->serial->start(linkPath);
}

std::uint64_t VirtualPrinter::serialBytesDropped() const
{
    std::lock_guard lock(d->frontEndMutex);
    // The count belongs to the current front end: a restart begins a new one, and after stop() the
    // result is 0.
    return d->serial ? d->serial->dropped() : 0;
}

std::string VirtualPrinter::startParallel(const std::string &linkPath)
{
    std::lock_guard lock(d->frontEndMutex);
    if (d->parallel)
        d->parallel->stop();
    d->parallel = std::make_unique<SerialFrontEnd>(d->core, Line::Parallel, false, 0);
    return d->parallel->start(linkPath);
}

void VirtualPrinter::startUsb(const std::string &dir, int deviceNumber)
{
    std::lock_guard lock(d->frontEndMutex);
    for (auto it = d->usb.begin(); it != d->usb.end(); ++it) {
        if ((*it)->deviceNumber() == deviceNumber) {
            (*it)->stop();
            // Erasing invalidates the iterator, so the loop has to be left at once. One match is
            // enough, as device numbers are unique in the list.
            d->usb.erase(it);
            break;
        }
    }
    auto usb = std::make_unique<UsbFrontEnd>(d->core, dir, deviceNumber);
    // Started before it joins the list: if start() throws, the list holds no half-started device.
    // A former device with this number is already gone by then.
    usb->start();
    d->usb.push_back(std::move(usb));
}

int VirtualPrinter::startTcp(const std::string &address, int port)
{
    std::lock_guard lock(d->frontEndMutex);
    if (d->tcp)
        d->tcp->stop();
    d->tcp = std::make_unique<TcpFrontEnd>(d->core);
    return d->tcp->start(address, port);
}

// The shared pointers keep a receipt alive for the caller even after newer receipts have pushed it
// out of the kept ones.
std::vector<std::shared_ptr<const Receipt>> VirtualPrinter::receipts() const { return d->core.receipts().recent(); }

std::shared_ptr<const Receipt> VirtualPrinter::lastReceipt() const { return d->core.receipts().last(); }

std::uint64_t VirtualPrinter::lastReceiptNumber() const { return d->core.receipts().lastNumber(); }

bool VirtualPrinter::waitForReceipt(std::uint64_t number, int timeoutMs) const
{
    return d->core.receipts().waitFor(number, timeoutMs);
}

void VirtualPrinter::setReceiptsKept(std::size_t kept) { d->core.receipts().setKept(kept); }

void VirtualPrinter::setPaperOutDir(const std::string &dir) { d->core.receipts().setOutputDir(dir); }

std::string VirtualPrinter::paperOutDir() const { return d->core.receipts().outputDir(); }

std::string VirtualPrinter::paperOutError() const { return d->core.receipts().writeError(); }

bool VirtualPrinter::takeReceipt() { return d->core.takeReceipt(); }

void VirtualPrinter::setPaperLeftMm(double mm) { d->core.setPaperLeftMm(mm); }

double VirtualPrinter::paperLeftMm() const { return d->core.paperLeftMm(); }

void VirtualPrinter::setUsbPacing(int bitsPerSecond) { d->core.setUsbBitsPerSecond(bitsPerSecond); }

// Stops every front end first and destroys them only afterwards. The pointers and the list are
// left empty, so a second call does nothing and a later start builds anew.
void VirtualPrinter::stop()
{
    std::lock_guard lock(d->frontEndMutex);
    if (d->serial)
        d->serial->stop();
    if (d->parallel)
        d->parallel->stop();
    for (auto &usb : d->usb)
        usb->stop();
    if (d->tcp)
        d->tcp->stop();
    d->tcp.reset();
    d->serial.reset();
    d->parallel.reset();
    d->usb.clear();
}

Model VirtualPrinter::model() const
{
    return d->core.withEngine([](const PrinterEngine &e) { return e.model(); });
}

void VirtualPrinter::setModel(Model model)
{
    d->core.withEngine([model](PrinterEngine &e) { e.setModel(model); });
}

std::array<std::uint8_t, 4> VirtualPrinter::status() const
{
    // The core is ticked before the status is read, so the bytes include whatever the tick
    // changed. The other engine getters here do not tick.
    d->core.tick();
    return d->core.withEngine([](const PrinterEngine &e) { return e.status(); });
}

void VirtualPrinter::setStatus(const std::array<std::uint8_t, 4> &bytes)
{
    d->core.withEngine([&](PrinterEngine &e) { e.setStatus(bytes); });
}

void VirtualPrinter::setStatusBit(int byteIndex, int bit, bool on)
{
    // The index is passed on unconverted: it counts from 1, so byteIndex 1 means element 0 of the
    // array that status() returns.
    d->core.withEngine([&](PrinterEngine &e) { e.setStatusBit(byteIndex, bit, on); });
}

std::array<std::uint8_t, 9> VirtualPrinter::adReadings() const
{
    return d->core.withEngine([](const PrinterEngine &e) { return e.adReadings(); });
}

void VirtualPrinter::setAdReadings(const std::array<std::uint8_t, 9> &raw)
{
    d->core.withEngine([&](PrinterEngine &e) { e.setAdReadings(raw); });
}

std::uint16_t VirtualPrinter::parameter(int number) const
{
    return d->core.withEngine([number](const PrinterEngine &e) { return e.parameter(number); });
}

void VirtualPrinter::setParameter(int number, std::uint16_t value)
{
    d->core.withEngine([&](PrinterEngine &e) { e.setParameter(number, value); });
}

std::string VirtualPrinter::firmwareVersion() const
{
    return d->core.withEngine([](const PrinterEngine &e) { return e.firmwareVersion(); });
}

void VirtualPrinter::setFirmwareVersion(const std::string &text)
{
    d->core.withEngine([&](PrinterEngine &e) { e.setFirmwareVersion(text); });
}

std::string VirtualPrinter::printerName() const
{
    return d->core.withEngine([](const PrinterEngine &e) { return e.printerName(); });
}

void VirtualPrinter::setPrinterName(const std::string &text)
{
    d->core.withEngine([&](PrinterEngine &e) { e.setPrinterName(text); });
}

void VirtualPrinter::setSerialDataBits(int bits)
{
    d->core.withEngine([bits](PrinterEngine &e) { e.setSerialDataBits(bits); });
}

int VirtualPrinter::replyDelayMs() const { return d->core.replyDelayMs(); }

void VirtualPrinter::setReplyDelayMs(int ms) { d->core.setReplyDelayMs(ms); }

int VirtualPrinter::serialDataBits() const
{
    return d->core.withEngine([](const PrinterEngine &e) { return e.serialDataBits(); });
}

void VirtualPrinter::setMarkSamples(const std::vector<std::uint8_t> &samples)
{
    d->core.withEngine([&](PrinterEngine &e) { e.setMarkSamples(samples); });
}

void VirtualPrinter::sendOnSerial(const std::vector<std::uint8_t> &bytes)
{
    // Held through the send, so that a stop or restart from another thread waits until the front
    // end is no longer in use.
    std::lock_guard lock(d->frontEndMutex);
    if (d->serial)
        d->serial->sendUnasked(bytes);
}

// Builds the whole stream in memory and hands it to sendOnSerial(). It must not lock frontEndMutex
// itself, because sendOnSerial() does and a std::mutex cannot be locked twice by one thread.
void VirtualPrinter::streamOnSerial(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    // The cast keeps the low 8 bits, so the values wrap: a count of 300 gives 0 to 255 and then 0
    // to 43.
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    sendOnSerial(bytes);
}

Faults VirtualPrinter::faults() const { return d->core.faults(); }

void VirtualPrinter::setFaults(const Faults &faults) { d->core.setFaults(faults); }

std::vector<std::uint8_t> VirtualPrinter::received(Line line) const { return d->core.received(line); }

void VirtualPrinter::clearLog() { d->core.clearLog(); }

bool VirtualPrinter::waitForReceived(Line line, std::size_t n, int timeoutMs) const
{
    return d->core.waitForReceived(line, n, timeoutMs);
}

std::vector<std::uint8_t> VirtualPrinter::download() const { return d->core.download(); }

// Fetches the download just to measure it. Size, hash and data come from separate calls, so they
// may describe different states if bytes arrive in between.
std::size_t VirtualPrinter::downloadSize() const { return d->core.download().size(); }

std::string VirtualPrinter::downloadSha256() const { return d->core.downloadSha256(); }

void VirtualPrinter::clearDownload() { d->core.clearDownload(); }

int VirtualPrinter::feedCount() const
{
    return d->core.withEngine([](const PrinterEngine &e) { return e.feedCount(); });
}

int VirtualPrinter::cutCount() const
{
    return d->core.withEngine([](const PrinterEngine &e) { return e.cutCount(); });
}

int VirtualPrinter::resetCount() const
{
    return d->core.withEngine([](const PrinterEngine &e) { return e.resetCount(); });
}

void VirtualPrinter::setObserver(std::function<void(const Event &)> observer)
{
    // The observer runs on front-end threads, while stop() holds frontEndMutex as it ends them. An
    // observer that called a function taking that mutex could therefore wait for a stop that is
    // itself waiting for the observer's thread.
    d->core.setObserver(std::move(observer));
}

} // namespace sim
