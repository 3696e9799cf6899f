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

// The caption of an item's row ("Printer Name:"); the Chinese caption of the
// presenter wait time differs for PrinterModel 2.
BiText InformationLabel(InformationItem item, int printerModel);
// "Fail to get the printer'information ..." of a failed query or open.
BiText InformationFailureText();
// What a parameter reply holds, for readers that want numbers: the
// resolution in dots per inch (203 or 300), and the presenter mode as a
// stable identifier ("retraction", "present", "keep_page",
// "command_control"; nullptr for a mode without a name).
int ResolutionDpi(const InformationReply &reply);
const char *BundlerModeId(const InformationReply &reply);

enum class QueryOutcome { Answered, SendFailed, NoReply };

// One query over an open port: sends its 3 bytes, then reads the first piece
// of the reply (at most 255 bytes; serial: up to 3000 ms, or timeoutMs when
// that is 0 or more) into reply, which is zeroed first. A wake of cancel ends
// the write or the wait at once.
QueryOutcome RunInformationQuery(int kind, int handle, const InformationQuery &query, InformationReply &reply,
                                 const Waker *cancel = nullptr, int timeoutMs = -1);

} // namespace veltar
