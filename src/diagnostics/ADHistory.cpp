/*
 * Keeps timed readings in a ring and turns them into chart points or CSV text. Add drops aged
 * entries, grows a full ring and stores at the tail; Points and Csv walk from the oldest entry.
 * Interrupt sets a flag that the next Add stores in its entry, where Points finds it.
 */
#include "diagnostics/ADHistory.h"

#include <QDateTime>
#include <QLocale>

#include <limits>

namespace veltar {

void ADHistory::Add(std::int64_t tick, qint64 wallMs, const ADReadings &readings)
{
    if (m_count > 0 && tick < at(m_count - 1).tick) {
        m_head = 0;
        m_count = 0;
    }
    // An entry exactly SpanMs old stays: at tick 200000, those below 80000 go.
    while (m_count > 0 && at(0).tick < tick - SpanMs) {
        m_head = (m_head + 1) % m_ring.size();
        --m_count;
    }
    // Also true for the empty ring of a new history, so the modulo below never divides by zero.
    if (m_count == m_ring.size()) {
        // Full: unroll into a ring twice the size (at least 64 entries, about a minute).
        std::vector<Entry> larger;
        larger.reserve(std::max<std::size_t>(64, m_ring.size() * 2));
        for (std::size_t i = 0; i < m_count; ++i)
            larger.push_back(at(i));
        // The ring is indexed up to its size, so reserved slots must become elements.
        larger.resize(larger.capacity());
        m_ring.swap(larger);
        m_head = 0;
    }
    const bool startsStretch = m_count == 0 || m_interrupted;
    m_ring[(m_head + m_count) % m_ring.size()] = Entry{tick, wallMs, readings, startsStretch};
    ++m_count;
    m_interrupted = false;
}

void ADHistory::Interrupt() { m_interrupted = true; }

void ADHistory::Points(int sensor, QList<QPointF> &out) const
{
    out.clear();
    if (m_count == 0 || sensor < 0 || sensor >= int(ADReadings().size()))
        return;
    const std::int64_t newest = at(m_count - 1).tick;
    for (std::size_t i = 0; i < m_count; ++i) {
        const Entry &e = at(i);
        const double x = double(e.tick - newest) / 1000.0;
        // The break goes before the stretch's first point; the oldest point has no line before it.
        if (e.startsStretch && i > 0)
            out.append(QPointF(x, std::numeric_limits<double>::quiet_NaN()));
        out.append(QPointF(x, ADVoltage(e.readings[std::size_t(sensor)])));
    }
}

QByteArray ADHistory::Csv() const
{
    QByteArray csv("time");
    for (const ADSensor &sensor : ADSensors)
        csv += ',' + QByteArray(sensor.id);
    csv += '\n';
    for (std::size_t i = 0; i < m_count; ++i) {
        const Entry &e = at(i);
        csv += QDateTime::fromMSecsSinceEpoch(e.wallMs, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
        for (std::uint8_t raw : e.readings)
            csv += ',' + ADVoltageText(raw, QLocale::c()).toLatin1();
        csv += '\n';
    }
    return csv;
}

} // namespace veltar
