// veltar info: what the printer reports about itself, by the seven queries of
// the printer information window (identity texts and five EEPROM parameters).

#include "cli/Commands.h"
#include "cli/Session.h"
#include "diagnostics/PrinterIdentity.h"

#include <QJsonObject>

namespace veltar::cli {

namespace {

// The rows in the window's order.
const InformationItem Rows[] = {
    InformationItem::PrinterName, InformationItem::Version,     InformationItem::Resolution,
    InformationItem::PrintSpeed,  InformationItem::DarkScale,   InformationItem::BundlerMode,
    InformationItem::BundlerWaitTime,
};

// Sends the queries in the order InformationQueries() gives, fills the JSON object as the replies
// come in, and builds the text lines only at the end, in the order of Rows. The map between the
// two loops lets query order and display order differ.
class Info final : public Command {
public:
    Info()
    {
        name = QStringLiteral("info");
        description = QStringLiteral("Show the printer's name, firmware version and main settings");
        details = QStringLiteral("Asks 1D 49 44, the parameters 208, 6, 2, 96 and 60, and 1D 49 99, in that order,\n"
                                 "waiting up to 3000 ms (--timeout) for each reply.");
        // Adds to the common options the base class sets instead of replacing them. The model
        // matters here because the row labels are looked up with PrinterModel.
        common |= TakesModel;
    }

protected:
    int execute(Session &session, const QCommandLineParser &) override
    {
        // A nonzero value is already the exit code, so it is passed on unchanged and no query is
        // sent.
        if (const int opened = session.openForReplies())
            return opened;
        QMap<InformationItem, QString> shown;
        QJsonObject json;
        for (const InformationQuery &query : InformationQueries()) {
            InformationReply reply{};
            // One query without an answer ends the command. Replies collected so far are dropped,
            // so a result holds the answers to all the queries or is not printed.
            if (RunInformationQuery(session.kind(), session.handle(), query, reply, &session.cancel(),
                                    session.timeoutMs())
                != QueryOutcome::Answered)
                return session.fail(ExitPrinter, "no_reply", InformationFailureText());
            // Not every reply has a text. Nothing is inserted then, and shown.value() below gives
            // an empty string for that row.
            const std::optional<BiText> text = InformationText(query.item, reply);
            if (text)
                shown.insert(query.item, session.text(*text));
            switch (query.item) {
            case InformationItem::Version:
            case InformationItem::PrinterName:
                json.insert(query.item == InformationItem::Version ? QStringLiteral("firmware_version")
                                                                   : QStringLiteral("printer_name"),
                            IdentityText(reply.data(), int(reply.size())));
                break;
            case InformationItem::Resolution:
                json.insert(QStringLiteral("resolution_dpi"), ResolutionDpi(reply));
                break;
            case InformationItem::PrintSpeed:
                // The JSON carries the first reply byte as a plain number, while the text row uses
                // the wording from InformationText().
                json.insert(QStringLiteral("print_speed_mm_s"), reply[0]);
                break;
            case InformationItem::DarkScale:
                json.insert(QStringLiteral("dark_scale"), reply[0]);
                break;
            case InformationItem::BundlerMode: {
                // A null id means the reply matches no known mode. The key is still written, with
                // JSON null, so that a script finds the same keys in each result.
                const char *id = BundlerModeId(reply);
                json.insert(QStringLiteral("presenter_mode"), id ? QJsonValue(QLatin1String(id)) : QJsonValue());
                json.insert(QStringLiteral("presenter_mode_text"), text ? QJsonValue(session.text(*text)) : QJsonValue());
                break;
            }
            case InformationItem::BundlerWaitTime:
                json.insert(QStringLiteral("presenter_wait_s"), reply[0]);
                break;
            }
        }
        QStringList lines;
        for (const InformationItem item : Rows) {
            const QString label = session.text(InformationLabel(item, PrinterModel));
            // Pads the label to 20 columns: 12 characters get 8 spaces. A longer label is not cut,
            // it only pushes its value to the right.
            lines << label.leftJustified(20) + shown.value(item); // a mode without a name stays empty
        }
        session.result(json, lines);
        return ExitDone;
    }
};

} // namespace

std::unique_ptr<Command> MakeInfo() { return std::make_unique<Info>(); }

} // namespace veltar::cli
