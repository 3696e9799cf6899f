// veltar ad: the nine sensor voltages of the AD converter, once or (with
// --watch) every second, by the AD poller's query and reply.

#include "cli/Commands.h"
#include "cli/Session.h"
#include "diagnostics/ADValues.h"

#include <QJsonArray>
#include <QJsonObject>

namespace veltar::cli {

namespace {

constexpr int CyclePauseMs = 1000;

const BiText Sensors[9] = {
    {"Paper sensor", "纸传感器"},
    {"Paper near end sensor", "纸将近传感器"},
    {"Print Head temperature sensor", "打印头温度传感器"},
    {"Print Head voltage sensor", "打印头电压传感器"},
    {"Paper load sensor", "上纸传感器"},
    {"Retraction sensor", "纸张回收传感器"},
    {"Paper out sensor", "出纸传感器"},
    {"Form in sensor", "入纸传感器"},
    {"Position sensor", "位置传感器"},
};

BiText failureText()
{
    return {QStringLiteral("Fail to get the status of printer\n\rPlease check the communication between the printer "
                           "and PC!"),
            QStringLiteral("获取打印机状态失败\n\r请检查打印机通讯是否正常！")};
}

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
        if (const int opened = session.openForReplies())
            return opened;
        ADReadings readings{};
        do {
            if (!SendADQuery(session.kind(), session.handle())
                || !ReceiveADReply(session.kind(), session.handle(), readings, &session.cancel()))
                return session.cancelled() ? int(ExitDone) : session.fail(ExitPrinter, failureText());
            QJsonArray volts, raw;
            QStringList lines;
            for (int i = 0; i < 9; ++i) {
                const QString text = ADVoltageText(readings[size_t(i)]);
                volts.append(text.toDouble());
                raw.append(readings[size_t(i)]);
                lines << QStringLiteral("%1 %2 V").arg(session.text(Sensors[i]).leftJustified(30), text);
            }
            session.result({{QStringLiteral("volts"), volts}, {QStringLiteral("raw"), raw}}, lines);
        } while (parser.isSet(QStringLiteral("watch")) && session.pause(CyclePauseMs));
        return ExitDone;
    }
};

} // namespace

std::unique_ptr<Command> MakeAd() { return std::make_unique<Ad>(); }

} // namespace veltar::cli
