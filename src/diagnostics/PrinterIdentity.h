#pragma once
// What the printer reports about itself: the seven queries of the printer
// information (identity texts and five EEPROM parameters) and how each reply
// reads.

#include "link/PrinterLink.h"

#include <QByteArray>
#include <QList>
#include <array>
#include <cstdint>
#include <optional>

namespace veltar {

enum class InformationItem { Version, Resolution, PrintSpeed, DarkScale, BundlerMode, BundlerWaitTime, PrinterName };

struct InformationQuery {
    InformationItem item;
    QByteArray command; // 3 bytes
};

// The seven queries in the order they are made.
QList<InformationQuery> InformationQueries();

// A reply as the printer information shows it: a 256-byte buffer, zeroed
// before the query. Identity replies read as text up to the first zero byte,
// parameter replies by their first byte. nullopt: the display keeps its text
// (a bundler mode without a name).
using InformationReply = std::array<std::uint8_t, 256>;
std::optional<BiText> InformationText(InformationItem item, const InformationReply &reply);

// The identity text of a reply: its bytes up to the first zero byte (at most count).
QString IdentityText(const std::uint8_t *bytes, int count);

enum class QueryOutcome { Answered, SendFailed, NoReply };

// One query over an open port: sends its 3 bytes, then reads the first piece
// of the reply (at most 255 bytes; serial: up to 3000 ms) into reply, which
// is zeroed first.
QueryOutcome RunInformationQuery(int kind, int handle, const InformationQuery &query, InformationReply &reply);

} // namespace veltar
