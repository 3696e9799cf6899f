/*
 * Steps a receipt through its phases by comparing the caller's time with stored deadlines.
 * printing() extends the time the head is busy, cut() derives the later deadlines from it, and
 * advance() moves the state past those already reached. Every public call runs advance() first, so
 * a late call still passes through the phases in between. Fates collect until takeFates() hands
 * them over.
 */
#include "sim/Presenter.h"

#include <algorithm>

namespace sim {

void Presenter::advance(std::int64_t now)
{
    // Phases end in order; several may end between two looks.
    for (;;) {
        switch (m_state) {
        case Printing:
            // Receipt 0 means nothing has been cut, so a real receipt needs a nonzero number.
            if (m_receipt == 0) {
                // Paper printed but not cut: idle once the head is done.
                if (now >= m_printUntil)
                    m_state = Idle;
                return;
            }
            if (now < m_cutAt)
                return;
            m_state = Cutting;
            continue;
        case Cutting:
            if (now < m_presentAt)
                return;
            if (!m_settings.enabled) {
                m_fates.push_back({m_receipt, "dropped"});
                m_receipt = 0;
                m_state = Idle;
                return;
            }
            m_state = PaperPresent;
            continue;
        case PaperPresent:
            if (now < m_waitAt)
                return;
            m_state = Waiting;
            continue;
        case Waiting:
            if (m_timeoutAt < 0 || now < m_timeoutAt)
                return;
            m_state = m_settings.mode == 0 ? Retracting : Ejecting;
            // Counted from the timeout, not from now, so a late look changes nothing: a timeout at
            // 12000 seen at 20000 still ends retracting at 13000, within the same call.
            m_doneAt = m_timeoutAt + (m_state == Retracting ? RetractingMs : EjectingMs);
            continue;
        case Retracting:
        case Ejecting:
            if (now < m_doneAt)
                return;
            m_fates.push_back({m_receipt, m_state == Retracting ? "retracted" : "ejected"});
            m_receipt = 0;
            m_state = Idle;
            return;
        case Idle:
            return;
        }
    }
}

Presenter::State Presenter::state(std::int64_t now)
{
    advance(now);
    return m_state;
}

std::vector<Presenter::Fate> Presenter::takeFates(std::int64_t now)
{
    advance(now);
    std::vector<Fate> out;
    out.swap(m_fates);
    return out;
}

void Presenter::printing(std::int64_t now, std::int64_t durationMs)
{
    advance(now);
    // New paper queues behind what is still printing: busy until 1000, 300 ms arriving at 400 end
    // at 1300, but arriving at 2000 end at 2300.
    m_printUntil = std::max(m_printUntil, now) + std::max<std::int64_t>(0, durationMs);
    if (m_state == Idle) {
        m_state = Printing;
        m_receipt = 0;
    }
    advance(now);
}

void Presenter::stopPrinting(std::int64_t now)
{
    advance(now);
    m_printUntil = now;
    // A receipt already cut keeps its deadlines and carries on.
    if (m_state == Printing && m_receipt == 0)
        m_state = Idle;
}

void Presenter::clearOut(const char *fate)
{
    if (m_receipt)
        m_fates.push_back({m_receipt, fate});
    m_receipt = 0;
    m_state = Idle;
}

void Presenter::cut(std::int64_t now, std::uint64_t receipt, const Settings &settings)
{
    advance(now);
    // A receipt still in the presenter makes way for the new one, as it would
    // at the end of its wait: retracted in retract mode, pushed out otherwise.
    if (m_receipt)
        clearOut(m_settings.mode == 0 ? "retracted" : "ejected");
    // Replaced only now, because clearing out the previous receipt goes by its own mode.
    m_settings = settings;
    m_receipt = receipt;
    m_state = Printing;
    // Cut at 1000 with printing until 3000 and a 10 s wait: cutting starts at 3000, presenting at
    // 3500, waiting at 4000, and the timeout is 14000.
    m_cutAt = std::max(now, m_printUntil);
    m_presentAt = m_cutAt + CuttingMs;
    m_waitAt = m_presentAt + PresentingMs;
    const bool timed = settings.mode == 0 || settings.mode == 1;
    m_timeoutAt = timed ? m_waitAt + std::max(0, settings.waitSeconds) * 1000LL : -1;
    advance(now);
}

bool Presenter::take(std::int64_t now)
{
    advance(now);
    if (m_state != PaperPresent && m_state != Waiting)
        return false;
    clearOut("taken");
    return true;
}

std::uint64_t Presenter::held(std::int64_t now)
{
    advance(now);
    return m_state == PaperPresent || m_state == Waiting ? m_receipt : 0;
}

} // namespace sim
