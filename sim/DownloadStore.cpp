/*
 * Gathers received bytes into the burst in progress, sets that burst aside when a quiet spell has
 * ended it, and computes the hash on demand, keeping it until add() or clear() empties m_digest.
 */
#include "sim/DownloadStore.h"

#include <QCryptographicHash>

namespace sim {

void DownloadStore::add(const std::uint8_t *data, std::size_t count, bool hasData, std::int64_t nowMs)
{
    if (count == 0)
        return;
    if (m_started && nowMs - m_lastChunkMs >= QuietMs) {
        // A burst of commands alone is dropped, which keeps m_last. After the move m_current holds
        // nothing defined, hence the fresh Burst below.
        if (m_current.hasData)
            m_last = std::move(m_current);
        m_current = Burst{};
    }
    m_started = true;
    m_lastChunkMs = nowMs;
    m_current.bytes.insert(m_current.bytes.end(), data, data + count);
    m_current.hasData = m_current.hasData || hasData;
    m_digest.clear();
}

void DownloadStore::clear()
{
    m_last = Burst{};
    m_current = Burst{};
    m_started = false;
    m_digest.clear();
}

const std::vector<std::uint8_t> &DownloadStore::bytes() const
{
    return m_current.hasData ? m_current.bytes : m_last.bytes;
}

std::string DownloadStore::sha256() const
{
    if (m_digest.empty()) {
        const auto &b = bytes();
        m_digest = QCryptographicHash::hash(QByteArrayView(b.data(), qsizetype(b.size())),
                                            QCryptographicHash::Sha256)
                       .toHex()
                       .toStdString();
    }
    return m_digest;
}

} // namespace sim
