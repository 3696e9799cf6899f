// veltar ad: the nine sensor voltages of the AD converter, once or (with
// --watch) every second, by the AD poller's query and reply.

#include "cli/Commands.h"
#include "cli/Session.h"
#include "diagnostics/ADValues.h"
#include "status/StatusDecoding.h"

#include <QJsonArray>
#include <QJsonObject>

namespace veltar::cli {

namespace {

// Waited after a reading, so a watch cycle lasts this long plus the query and its reply.
constexpr int CyclePauseMs = 1000;

class Ad final : public Command {
public:
    Ad()
    {
        name = QStringLiteral("ad");
        synopsis = QStringLiteral("[--watch]");
        description = QStringLiteral("Show the nine sensor voltages of the AD converter");
        details = QStringLiteral("Asks 10 04 30 and shows each reply byte as raw x 2.5 / 255 volts. A short reply\n"
                                 "keeps the earlier values of the sensors it does not bring (0 at first).");
        options = {{QStringLiteral("watch"), QStringLiteral("Keep reading every second until interrupted.")}};
    }

protected:
    int execute(Session &session, const QCommandLineParser &parser) override
    {
        // Anything but zero is an exit status, passed on before a query is sent.
        if (const int opened = session.openForReplies())
            return opened;
        // Zeroed once, outside the loop: sensors that a short reply leaves out keep the values of
        // the cycle before. Declared inside, they would fall back to 0 every second.
        ADReadings readings{};
        do {
            // The reply is awaited only when the query went out. A failure of either ends the
            // command, with --watch too.
            if (!SendADQuery(session.kind(), session.handle(), &session.cancel())
                || !ReceiveADReply(session.kind(), session.handle(), readings, &session.cancel(), session.timeoutMs()))
                return session.fail(ExitPrinter, "no_reply", StatusPortFailureText());
            // Numbers straight from the reading: the text in the locale's
            // format is for people only.
            QJsonArray sensors;
            QStringList lines;
            // readings and ADSensors share their index. By the formula in details, a raw 102 is 1
            // V.
            for (std::size_t i = 0; i < ADSensors.size(); ++i) {
                const ADSensor &sensor = ADSensors[i];
                const QString caption =
                    QString::fromUtf8(session.chinese() ? sensor.chinese : sensor.english).trimmed();
                sensors.append(QJsonObject{{QStringLiteral("id"), QLatin1String(sensor.id)},
                                           {QStringLiteral("text"), caption},
                                           {QStringLiteral("raw"), readings[i]},
                                           {QStringLiteral("volts"), ADVoltage(readings[i])}});
                // Pads captions to 30 characters so that the voltages line up; a longer caption is
                // not cut.
                lines << QStringLiteral("%1 %2 V").arg(caption.leftJustified(30), ADVoltageText(readings[i]));
            }
            // One result per cycle, so --watch with --json gives an object for each reading.
            // Without --watch the loop condition stops before pause() is called.
            session.result({{QStringLiteral("sensors"), sensors}}, lines);
        } while (parser.isSet(QStringLiteral("watch")) && session.pause(CyclePauseMs));
        return ExitDone;
    }
};

} // namespace

std::unique_ptr<Command> MakeAd() { return std::make_unique<Ad>(); }

} // namespace veltar::cli
