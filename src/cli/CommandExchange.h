#pragma once
// The EEPROM exchange of a command (settings, calibrate): every reply waits
// --timeout, and a signal cancels it whether it came before the exchange was
// made or comes while it lives; a cancelled exchange opens nothing, so no
// signal lets a save reach the printer.

#include "cli/Session.h"
#include "eeprom/EepromExchange.h"

namespace veltar::cli {

class CommandExchange {
public:
    explicit CommandExchange(const Session &session) : m_hook(m_exchange)
    {
        m_exchange.SetReplyTimeout(session.timeoutMs());
    }
    EepromExchange &operator*() { return m_exchange; }
    EepromExchange *operator->() { return &m_exchange; }

private:
    EepromExchange m_exchange;
    Session::CancelHook<EepromExchange> m_hook; // made after the exchange, ended before it
};

} // namespace veltar::cli
