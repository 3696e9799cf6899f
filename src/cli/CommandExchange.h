#pragma once
// The one place where a command sets up an EEPROM exchange: its replies wait
// as --timeout says (else their own time), and while body runs a signal
// (SIGINT, SIGTERM, SIGHUP, SIGPIPE) cancels the exchange
// (EepromExchange::cancel).

#include "cli/Session.h"
#include "eeprom/EepromExchange.h"

namespace veltar::cli {

// Runs body(exchange) on an exchange set up for the session's command and
// returns what body returns.
template <typename Body>
auto RunEepromExchange(Session &session, Body &&body)
{
    EepromExchange exchange;
    exchange.SetReplyTimeout(session.timeoutMs());
    const Session::CancelHook<EepromExchange> hook(exchange);
    return body(exchange);
}

} // namespace veltar::cli
