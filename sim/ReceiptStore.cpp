/*
 * Keeps the latest finished receipts in memory and, when a folder is set, puts each one on disk as
 * a PNG with a JSON sidecar. A new receipt goes through add(), which writes the files first, then
 * queues the receipt and wakes the threads in waitFor(). setFate() later swaps in a changed copy
 * and rewrites the sidecar alone. One mutex guards the members, but it is not held while files are
 * encoded and written.
 */
#include "sim/ReceiptStore.h"

#include "storage/SafeFile.h"

#include <QBuffer>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <chrono>
#include <cstdio>

namespace sim {

// A limit of zero becomes one, so the newest receipt stays available to last().
ReceiptStore::ReceiptStore(std::size_t kept) : m_kept(kept ? kept : 1) {}

void ReceiptStore::setKept(std::size_t kept)
{
    std::lock_guard lock(m_mutex);
    m_kept = kept ? kept : 1;
    // Only the copies in memory go; files already written stay in the folder.
    while (m_receipts.size() > m_kept)
        m_receipts.pop_front();
}

void ReceiptStore::setOutputDir(const std::string &dir)
{
    std::lock_guard lock(m_mutex);
    m_dir = dir;
}

std::string ReceiptStore::outputDir() const
{
    std::lock_guard lock(m_mutex);
    return m_dir;
}

std::string ReceiptStore::baseName(std::uint64_t number)
{
    char buf[32];
    // Six digits is a minimum width: 12 gives receipt-000012 and 1234567 gives receipt-1234567.
    // The longest 64-bit number has 20 digits, which still fits the buffer.
    std::snprintf(buf, sizeof buf, "receipt-%06llu", static_cast<unsigned long long>(number));
    return buf;
}

std::string ReceiptStore::sidecarJson(const Receipt &r)
{
    QJsonObject o;
    o[QStringLiteral("receipt")] = static_cast<qint64>(r.number);
    // The time is written in UTC, so the text does not depend on the machine's time zone.
    o[QStringLiteral("time")] =
        QDateTime::fromMSecsSinceEpoch(r.finishedMs, QTimeZone::utc()).toString(Qt::ISODateWithMs);
    o[QStringLiteral("line")] = QLatin1String(lineName(r.line));
    o[QStringLiteral("bytes")] = static_cast<qint64>(r.byteCount);
    o[QStringLiteral("dpi")] = r.dpi;
    o[QStringLiteral("width_dots")] = r.image.width();
    o[QStringLiteral("height_dots")] = r.image.height();
    o[QStringLiteral("end")] = QLatin1String(endName(r.end));
    o[QStringLiteral("fate")] = QString::fromStdString(r.fate);
    QJsonArray commands;
    for (const auto &c : r.commands)
        commands.append(QJsonObject{{QStringLiteral("name"), QString::fromStdString(c.name)},
                                    {QStringLiteral("count"), c.count}});
    o[QStringLiteral("commands")] = commands;
    QJsonArray skipped;
    for (const auto &s : r.skipped)
        skipped.append(QString::fromStdString(s));
    o[QStringLiteral("skipped")] = skipped;
    o[QStringLiteral("skipped_count")] = static_cast<qint64>(r.skippedCount);
    return QJsonDocument(o).toJson(QJsonDocument::Indented).toStdString();
}

void ReceiptStore::write(const Receipt &r, bool withImage)
{
    std::string dir;
    {
        // The folder is copied so that slow disk work does not hold up readers. With no folder set
        // the function returns early and leaves the stored error as it was.
        std::lock_guard lock(m_mutex);
        dir = m_dir;
    }
    if (dir.empty())
        return;
    const QString base = QString::fromStdString(dir + "/" + baseName(r.number));
    std::string error;
    if (withImage) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!r.image.save(&buffer, "PNG"))
            error = "cannot encode " + baseName(r.number) + ".png";
        else if (const auto res = veltar::WriteFileSafely(base + QStringLiteral(".png"), png); !res)
            error = (base + QStringLiteral(".png: ") + res.reason).toStdString();
    }
    // The sidecar comes last: a script that sees it finds the image complete.
    if (error.empty())
        if (const auto res = veltar::WriteFileSafely(base + QStringLiteral(".json"), QByteArray::fromStdString(sidecarJson(r)));
            !res)
            error = (base + QStringLiteral(".json: ") + res.reason).toStdString();
    // A success stores an empty text here, which clears the error of an earlier write.
    std::lock_guard lock(m_mutex);
    m_writeError = error;
}

void ReceiptStore::add(Receipt receipt)
{
    auto r = std::make_shared<Receipt>(std::move(receipt));
    // Written before the receipt is announced: when waitFor() wakes for it, the write has already
    // been tried and writeError() is set.
    write(*r, true);
    {
        std::lock_guard lock(m_mutex);
        m_receipts.push_back(r);
        while (m_receipts.size() > m_kept)
            m_receipts.pop_front();
        // The maximum keeps the number from going back: adding 12 and then 11 leaves 12.
        m_lastNumber = std::max(m_lastNumber, r->number);
    }
    m_added.notify_all();
}

void ReceiptStore::setFate(std::uint64_t number, const std::string &fate)
{
    std::shared_ptr<Receipt> copy;
    {
        std::lock_guard lock(m_mutex);
        for (auto &r : m_receipts)
            if (r->number == number) {
                // Readers hold the old object: a changed copy takes its place.
                copy = std::make_shared<Receipt>(*r);
                copy->fate = fate;
                r = copy;
            }
    }
    // A receipt that has already left memory is not found, and its sidecar then stays unchanged.
    if (copy)
        write(*copy, false);
    m_added.notify_all();
}

std::vector<std::shared_ptr<const Receipt>> ReceiptStore::recent() const
{
    std::lock_guard lock(m_mutex);
    // Only the pointers are copied; a receipt the caller holds outlives its removal from the
    // queue.
    return {m_receipts.begin(), m_receipts.end()};
}

std::shared_ptr<const Receipt> ReceiptStore::last() const
{
    std::lock_guard lock(m_mutex);
    return m_receipts.empty() ? nullptr : m_receipts.back();
}

std::uint64_t ReceiptStore::lastNumber() const
{
    std::lock_guard lock(m_mutex);
    return m_lastNumber;
}

bool ReceiptStore::waitFor(std::uint64_t number, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    // The condition is tested before sleeping, so a number already reached returns true at once,
    // and a negative time-out counts as zero, a plain check.
    return m_added.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                            [&] { return m_lastNumber >= number; });
}

std::string ReceiptStore::writeError() const
{
    std::lock_guard lock(m_mutex);
    return m_writeError;
}

} // namespace sim
