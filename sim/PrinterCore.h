#pragma once
// What the front ends share: the engine behind one lock, the fault settings,
// the byte log of every line and the observer. Thread-safe.

#include "clock/Clock.h"
#include "sim/DownloadStore.h"
#include "sim/EscPosInterpreter.h"
#include "sim/Presenter.h"
#include "sim/PrinterEngine.h"
#include "sim/ReceiptStore.h"
#include "sim/VirtualPrinter.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// Throws the system error errno names, with what was being done.
[[noreturn]] void throwErrno(const std::string &what);

class PrinterCore {
public:
    explicit PrinterCore(Model model) : m_engine(model) {}

    // Bytes that arrived on a line: logged, reported to the observer and run
    // through the engine. Returns the reply as the printer sends it, with the
    // reply faults applied (silent, answerShortBy, garble).
    std::vector<std::uint8_t> receive(Line line, const std::uint8_t *data, std::size_t count);
    // The reply faults applied to bytes the printer is about to send.
    std::vector<std::uint8_t> withReplyFaults(std::vector<std::uint8_t> reply) const;

    // Runs f(engine) under the lock and returns its result.
    template <class F>
    auto withEngine(F &&f) const
    {
        std::lock_guard lock(m_mutex);
        return f(static_cast<const PrinterEngine &>(m_engine));
    }
    template <class F>
    auto withEngine(F &&f)
    {
        std::lock_guard lock(m_mutex);
        return f(m_engine);
    }

    // Time the printer takes before a serial reply leaves (20 ms; 0 for benchmarks).
    int replyDelayMs() const;
    void setReplyDelayMs(int ms);

    Faults faults() const;
    // Wakes every registered front end, so a changed fault takes effect at once.
    void setFaults(const Faults &faults);
    void addFaultListener(veltar::Waker *waker);
    void removeFaultListener(veltar::Waker *waker);

    std::vector<std::uint8_t> received(Line line) const;
    void clearLog();
    bool waitForReceived(Line line, std::size_t n, int timeoutMs) const;

    // The latest transfer of data (DownloadStore.h).
    std::vector<std::uint8_t> download() const;
    std::string downloadSha256() const;
    void clearDownload();

    // USB writes taken at this serial line rate (10 bits a byte); 0: at once.
    int usbBitsPerSecond() const { return m_usbBitsPerSecond; }
    void setUsbBitsPerSecond(int bitsPerSecond) { m_usbBitsPerSecond = bitsPerSecond; }

    // ---- the paper -------------------------------------------------------
    // Brings the presenter's phases up to now into status byte 3 (every
    // reader of the status calls it first).
    void tick();
    // The customer takes the receipt in the presenter; false: none there.
    bool takeReceipt();
    // A job on the line ended (its connection closed): paper printed but not
    // cut becomes a receipt, a command cut short is forgotten.
    void endJob(Line line);
    // Paper left on the roll in mm; negative: endless (the start value).
    void setPaperLeftMm(double mm);
    double paperLeftMm() const;
    ReceiptStore &receipts() { return m_receipts; }

    void setObserver(std::function<void(const Event &)> observer);
    // Tells the observer about a command that did not come as bytes (USB control requests).
    void reportCommand(Line line, const std::string &text);

private:
    void notify(const Event &event) const;
    // At 7 data bits the serial line carries only the low 7 bits of each byte.
    static void maskToDataLength(std::vector<std::uint8_t> &bytes, int dataBits);
    // Under m_mutex: a received chunk into the download store.
    void storeDownload(const std::uint8_t *data, std::size_t count, const std::vector<RecognisedCommand> &commands);

    // Under m_mutex: the bytes through the line's interpreter; finished
    // receipts are appended to `done` for the store.
    void printOnPaper(Line line, const std::uint8_t *data, std::size_t count, std::int64_t now,
                      std::vector<Receipt> &done);
    void afterReceipts(std::vector<Receipt> &done, std::int64_t now);
    // Under m_mutex: the presenter's state into status byte 3; fates to pass on.
    std::vector<Presenter::Fate> applyPresenter(std::int64_t now);
    EscPosInterpreter &interpreter(Line line);
    void passOn(std::vector<Receipt> done, const std::vector<Presenter::Fate> &fates);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_logChanged;
    PrinterEngine m_engine;
    Faults m_faults;
    int m_replyDelayMs = 20;
    std::array<std::vector<std::uint8_t>, LineCount> m_log;
    DownloadStore m_download;
    std::atomic<int> m_usbBitsPerSecond{0};
    std::vector<veltar::Waker *> m_faultListeners;
    std::array<std::unique_ptr<EscPosInterpreter>, LineCount> m_paper;
    std::uint64_t m_nextReceipt = 1;
    Presenter m_presenter;
    int m_shownState = Presenter::Idle; // the presenter state last written into status byte 3
    double m_paperLeftMm = -1;
    ReceiptStore m_receipts;

    mutable std::mutex m_observerMutex;
    std::shared_ptr<const std::function<void(const Event &)>> m_observer;
};

} // namespace sim
