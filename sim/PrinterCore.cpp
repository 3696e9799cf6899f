/*
 * Bytes arriving on a line go through two consumers under m_mutex: the engine, which answers them
 * and names the commands, and that line's paper interpreter, which turns them into receipts. The
 * presenter is brought up to the current time around that work and its state is copied into the
 * engine's status bytes. Finished receipts, presenter fates and events are collected while the
 * lock is held and handed on after it is released, because the observer and several helpers would
 * otherwise meet the same non-recursive mutex. The observer has a mutex of its own.
 */
#include "sim/PrinterCore.h"

#include "clock/Clock.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace sim {

void throwErrno(const std::string &what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Works in place and keeps the size, so pointers into the vector stay valid. At 7 bits 0xE9
// becomes 0x69; at any other setting the bytes pass unchanged.
void PrinterCore::maskToDataLength(std::vector<std::uint8_t> &bytes, int dataBits)
{
    if (dataBits != 7)
        return;
    for (auto &b : bytes)
        b &= 0x7F;
}

std::vector<std::uint8_t> PrinterCore::receive(Line line, const std::uint8_t *raw, std::size_t count)
{
    std::vector<RecognisedCommand> commands;
    std::vector<std::uint8_t> reply;
    std::vector<std::uint8_t> arrived(raw, raw + count);
    // Points into the copy, not the caller's buffer, so the masking below is seen by the log, the
    // engine and the paper alike.
    const std::uint8_t *data = arrived.data();
    std::vector<Receipt> done;
    std::vector<Presenter::Fate> fates;
    {
        std::lock_guard lock(m_mutex);
        const std::int64_t now = veltar::tickMs();
        // Done before the engine runs, so a status query among these bytes is answered with the
        // presenter's state of this moment.
        fates = applyPresenter(now);
        if (line == Line::Serial)
            maskToDataLength(arrived, m_engine.serialDataBits());
        auto &log = m_log[static_cast<std::size_t>(line)];
        log.insert(log.end(), data, data + count);
        // The engine runs before the paper. A parameter written anywhere in this chunk therefore
        // already applies when printOnPaper reads the settings for the whole chunk.
        reply = m_engine.feed(line, data, count, &commands);
        // The data length is read again: if these bytes switched it, the reply already leaves at
        // the new length, while the arriving bytes were masked at the old one.
        if (line == Line::Serial)
            maskToDataLength(reply, m_engine.serialDataBits());
        storeDownload(data, count, commands);
        printOnPaper(line, data, count, now, done);
        // A reset also ends what the paper side was waiting for (the rest of
        // an image whose bytes never came, binary data taken for one).
        if (std::any_of(commands.begin(), commands.end(), [](const RecognisedCommand &c) { return c.name == "reset"; }))
            interpreter(line).reset();
        // A cut in these bytes may have changed the presenter, so the status is refreshed once
        // more. Fates are appended to the earlier ones to keep their order.
        const auto more = applyPresenter(now);
        fates.insert(fates.end(), more.begin(), more.end());
    }
    m_logChanged.notify_all();
    notify({Event::Received, line, arrived, {}});
    for (auto &c : commands)
        notify({Event::Command, line, c.bytes, c.name});
    // The receipts these bytes finished, after the commands that finished them.
    passOn(std::move(done), fates);
    // Locks m_mutex itself through faults(), so it has to stay outside the locked block.
    return withReplyFaults(std::move(reply));
}

// Created at a line's first use; the caller holds m_mutex. The interpreters all get the address of
// the same counter, so receipt numbers are shared between the lines instead of starting at 1 on
// each.
EscPosInterpreter &PrinterCore::interpreter(Line line)
{
    auto &p = m_paper[static_cast<std::size_t>(line)];
    if (!p) {
        p = std::make_unique<EscPosInterpreter>(line, paperGeometryFor(m_engine.model(), m_engine.parameter(208)));
        p->setNumberSource(&m_nextReceipt);
    }
    return *p;
}

void PrinterCore::printOnPaper(Line line, const std::uint8_t *data, std::size_t count, std::int64_t now,
                               std::vector<Receipt> &done)
{
    EscPosInterpreter &paper = interpreter(line);
    const PaperGeometry geometry = paperGeometryFor(m_engine.model(), m_engine.parameter(208));
    // Set again for each chunk, since the model or parameter 208 may have changed after the
    // interpreter was created.
    paper.setGeometry(geometry);
    paper.setCarriageReturnFeeds(m_engine.parameter(20) == 1);
    // Paper end set (by the roll running out or by hand) stops the printing.
    const bool paperEnd = m_engine.status()[0] & 0x04;
    paper.setPaperOut(paperEnd);
    // Millimetres become dots: 100 mm at 203 dpi gives 799. An endless roll is passed as -1.
    paper.setPaperLeft(m_paperLeftMm < 0 ? -1 : std::llround(m_paperLeftMm / 25.4 * geometry.dpi));
    // Paper still uncut from earlier chunks was timed then and must not count twice. With 30 mm
    // uncut before, a 50 mm receipt finished and 5 mm uncut after, the new print is 5 - 30 + 50 =
    // 25 mm.
    const double uncutBefore = paper.uncutLengthMm();
    paper.feed(data, count, done);
    // The head prints at the print speed (parameter 6, mm/s): what these bytes
    // put on paper keeps the printer printing that long after what was before.
    double printedMm = paper.uncutLengthMm() - uncutBefore;
    for (const auto &r : done)
        printedMm += r.image.height() * 25.4 / r.dpi;
    if (printedMm > 0.01) {
        // The clamp keeps the divisor away from zero and turns the 0xFFFF of an absent parameter
        // into 150. At 150 mm/s, 75 mm take 500 ms.
        const int speed = std::clamp<int>(m_engine.parameter(6), 25, 150);
        m_presenter.printing(now, static_cast<std::int64_t>(printedMm * 1000 / speed));
    }
    if (m_paperLeftMm >= 0)
        m_paperLeftMm = paper.paperLeft() * 25.4 / geometry.dpi;
    // Byte 1, bit 2 is the same 0x04 tested above, so the next chunk finds the paper end set and
    // stops printing.
    if (paper.paperOut() && !paperEnd)
        m_engine.setStatusBit(1, 2, true);
    afterReceipts(done, now);
}

// Runs under m_mutex, after the printing time was reported for the same moment. The presenter
// settings are read from the engine at the cut, so a later parameter write does not alter a cut
// already passed on.
void PrinterCore::afterReceipts(std::vector<Receipt> &done, std::int64_t now)
{
    for (auto &r : done) {
        if (r.end == Receipt::End::Cut || r.end == Receipt::End::PartialCut) {
            Presenter::Settings settings;
            settings.enabled = m_engine.parameter(62) != 0;
            settings.mode = m_engine.parameter(96) & 0xFF;
            settings.waitSeconds = m_engine.parameter(60) & 0xFF;
            m_presenter.cut(now, r.number, settings);
            // A first value, set before the receipt is stored; passOn may replace it later with a
            // fate from the presenter.
            r.fate = settings.enabled ? "presented" : "dropped";
        } else if (r.end == Receipt::End::PaperEnd) {
            m_presenter.stopPrinting(now);
        }
    }
}

std::vector<Presenter::Fate> PrinterCore::applyPresenter(std::int64_t now)
{
    const int state = m_presenter.state(now);
    if (state != m_shownState) {
        auto s = m_engine.status();
        // The state takes the low four bits and the high four stay: 0x53 with state 2 becomes
        // 0x52. Writing on a change alone leaves a status set by hand in place until the presenter
        // moves on.
        s[2] = static_cast<std::uint8_t>((s[2] & 0xF0) | state);
        m_engine.setStatus(s);
        m_shownState = state;
    }
    return m_presenter.takeFates(now);
}

// Call without m_mutex: it runs the observer. Receipts are added before the fates are applied,
// because a fate may belong to a receipt from the same batch.
void PrinterCore::passOn(std::vector<Receipt> done, const std::vector<Presenter::Fate> &fates)
{
    for (auto &r : done) {
        // The line and the texts are taken first, since the receipt is moved into the store below.
        const Line line = r.line;
        const std::string text = "receipt " + std::to_string(r.number) + " finished: " + endName(r.end) + ", " +
                                 std::to_string(r.byteCount) + " bytes";
        // What the paper does not show is said in the log too.
        std::vector<std::string> skipped;
        for (const auto &s : r.skipped)
            skipped.push_back("receipt " + std::to_string(r.number) + " skipped: " + s);
        // The count can exceed the kept list: 25 counted with 20 listed is reported as "5 more".
        if (r.skippedCount > r.skipped.size())
            skipped.push_back("receipt " + std::to_string(r.number) + " skipped " +
                              std::to_string(r.skippedCount - r.skipped.size()) + " more");
        m_receipts.add(std::move(r));
        for (const auto &s : skipped)
            notify({Event::Command, line, {}, s});
        notify({Event::Command, line, {}, text});
        const std::string error = m_receipts.writeError();
        if (!error.empty())
            notify({Event::Command, line, {}, "receipt not written: " + error});
    }
    for (const auto &f : fates)
        m_receipts.setFate(f.receipt, f.fate);
}

void PrinterCore::tick()
{
    std::vector<Presenter::Fate> fates;
    {
        std::lock_guard lock(m_mutex);
        fates = applyPresenter(veltar::tickMs());
    }
    passOn({}, fates);
}

bool PrinterCore::takeReceipt()
{
    std::vector<Presenter::Fate> fates;
    bool taken = false;
    {
        std::lock_guard lock(m_mutex);
        const std::int64_t now = veltar::tickMs();
        // Phases already due are applied before the customer takes the paper, and the second call
        // below puts the result of the taking into the status.
        fates = applyPresenter(now);
        taken = m_presenter.take(now);
        const auto more = applyPresenter(now);
        fates.insert(fates.end(), more.begin(), more.end());
    }
    passOn({}, fates);
    return taken;
}

void PrinterCore::endJob(Line line)
{
    std::vector<Receipt> done;
    std::vector<Presenter::Fate> fates;
    {
        std::lock_guard lock(m_mutex);
        const std::int64_t now = veltar::tickMs();
        // Both halves of the line's state are ended, the engine's partial command and the
        // interpreter's paper. Other lines keep theirs.
        m_engine.clearPending(line);
        interpreter(line).endJob(done);
        afterReceipts(done, now);
        fates = applyPresenter(now);
    }
    passOn(std::move(done), fates);
}

void PrinterCore::setPaperLeftMm(double mm)
{
    std::lock_guard lock(m_mutex);
    // Negative values are all stored as -1; 0 is an empty roll, not an endless one.
    m_paperLeftMm = mm < 0 ? -1 : mm;
}

double PrinterCore::paperLeftMm() const
{
    std::lock_guard lock(m_mutex);
    return m_paperLeftMm;
}

void PrinterCore::storeDownload(const std::uint8_t *data, std::size_t count,
                                const std::vector<RecognisedCommand> &commands)
{
    // Matches the name prefix that PrinterEngine::feed gives to runs of print data, so changing
    // that text there changes what counts as data here. The chunk is handed over whole, commands
    // included.
    const bool hasData = std::any_of(commands.begin(), commands.end(), [](const RecognisedCommand &c) {
        return c.name.rfind("print data", 0) == 0;
    });
    m_download.add(data, count, hasData, veltar::tickMs());
}

std::vector<std::uint8_t> PrinterCore::download() const
{
    std::lock_guard lock(m_mutex);
    return m_download.bytes();
}

std::string PrinterCore::downloadSha256() const
{
    std::lock_guard lock(m_mutex);
    return m_download.sha256();
}

void PrinterCore::clearDownload()
{
    std::lock_guard lock(m_mutex);
    m_download.clear();
}

std::vector<std::uint8_t> PrinterCore::withReplyFaults(std::vector<std::uint8_t> reply) const
{
    const Faults f = faults();
    if (f.silent || f.lineDropped)
        return {};
    // Cuts from the end, and the size test prevents unsigned wrap-around: 4 bytes short by 1 leave
    // 3, short by 5 leave none.
    if (f.answerShortBy > 0)
        reply.resize(reply.size() > static_cast<std::size_t>(f.answerShortBy)
                         ? reply.size() - static_cast<std::size_t>(f.answerShortBy)
                         : 0);
    if (f.garble)
        for (auto &b : reply)
            b ^= 0x5A;
    return reply;
}

int PrinterCore::replyDelayMs() const
{
    std::lock_guard lock(m_mutex);
    return m_replyDelayMs;
}

void PrinterCore::setReplyDelayMs(int ms)
{
    std::lock_guard lock(m_mutex);
    m_replyDelayMs = ms < 0 ? 0 : ms;
}

Faults PrinterCore::faults() const
{
    std::lock_guard lock(m_mutex);
    return m_faults;
}

void PrinterCore::setFaults(const Faults &faults)
{
    std::lock_guard lock(m_mutex);
    m_faults = faults;
    // Woken with m_mutex held, so once removeFaultListener returns no wake can still be running
    // and the waker may be destroyed. For the same reason wake() must not call back into this
    // class.
    for (auto *waker : m_faultListeners)
        waker->wake();
}

void PrinterCore::addFaultListener(veltar::Waker *waker)
{
    std::lock_guard lock(m_mutex);
    // The pointer is not owned. A waker added twice is woken twice, and one removal erases both
    // entries.
    m_faultListeners.push_back(waker);
}

void PrinterCore::removeFaultListener(veltar::Waker *waker)
{
    std::lock_guard lock(m_mutex);
    std::erase(m_faultListeners, waker);
}

std::vector<std::uint8_t> PrinterCore::received(Line line) const
{
    std::lock_guard lock(m_mutex);
    return m_log[static_cast<std::size_t>(line)];
}

void PrinterCore::clearLog()
{
    std::lock_guard lock(m_mutex);
    for (auto &log : m_log)
        log.clear();
}

// Counts the bytes logged since the last clearLog, not those arriving after the call. The wait
// releases m_mutex so receive can append; a negative timeout checks once.
bool PrinterCore::waitForReceived(Line line, std::size_t n, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    const auto &log = m_log[static_cast<std::size_t>(line)];
    return m_logChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                 [&] { return log.size() >= n; });
}

void PrinterCore::setObserver(std::function<void(const Event &)> observer)
{
    std::lock_guard lock(m_observerMutex);
    if (observer)
        m_observer = std::make_shared<const std::function<void(const Event &)>>(std::move(observer));
    else
        m_observer.reset();
}

void PrinterCore::reportCommand(Line line, const std::string &text)
{
    notify({Event::Command, line, {}, text});
}

// The pointer is copied under the lock and called outside it, so an observer may replace itself
// and stays alive until its call ends. An old observer can thus still be running when setObserver
// returns.
void PrinterCore::notify(const Event &event) const
{
    std::shared_ptr<const std::function<void(const Event &)>> observer;
    {
        std::lock_guard lock(m_observerMutex);
        observer = m_observer;
    }
    if (observer)
        (*observer)(event);
}

} // namespace sim
