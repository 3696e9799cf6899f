#include "sim/PrinterCore.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace sim {

void throwErrno(const std::string &what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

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
    const std::uint8_t *data = arrived.data();
    {
        std::lock_guard lock(m_mutex);
        if (line == Line::Serial)
            maskToDataLength(arrived, m_engine.serialDataBits());
        auto &log = m_log[static_cast<std::size_t>(line)];
        log.insert(log.end(), data, data + count);
        reply = m_engine.feed(line, data, count, &commands);
        if (line == Line::Serial)
            maskToDataLength(reply, m_engine.serialDataBits());
        storeDownload(data, count, commands);
    }
    m_logChanged.notify_all();
    notify({Event::Received, line, arrived, {}});
    for (auto &c : commands)
        notify({Event::Command, line, c.bytes, c.name});
    return withReplyFaults(std::move(reply));
}

void PrinterCore::storeDownload(const std::uint8_t *data, std::size_t count,
                                const std::vector<RecognisedCommand> &commands)
{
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
    for (auto *waker : m_faultListeners)
        waker->wake();
}

void PrinterCore::addFaultListener(veltar::Waker *waker)
{
    std::lock_guard lock(m_mutex);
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
