// veltar info: what the printer reports about itself, by the seven queries of
// the printer information window (identity texts and five EEPROM parameters).

#include "cli/Commands.h"
#include "cli/Session.h"
#include "diagnostics/PrinterIdentity.h"

#include <QJsonObject>

namespace veltar::cli {

namespace {

struct Row {
    InformationItem item;
    const char *key;
    BiText label;
};

const Row Rows[] = {
    {InformationItem::PrinterName, "name", {"Printer Name:", "打印机名称:"}},
    {InformationItem::Version, "version", {"Firmware Version:", "固件版本:"}},
    {InformationItem::Resolution, "resolution", {"Resolution:", "分辨率:"}},
    {InformationItem::PrintSpeed, "printSpeed", {"Print Speed:", "打印速度:"}},
    {InformationItem::DarkScale, "darkScale", {"Dark Scale:", "打印浓度:"}},
    {InformationItem::BundlerMode, "presenterMode", {"Presenter Mode:", "容纸器模式:"}},
    {InformationItem::BundlerWaitTime, "presenterWaitTime", {"Presenter WaitTime:", "容纸器等待时间:"}},
};

BiText failureText()
{
    return {QStringLiteral("Fail to get the printer'information\n\rPlease check the communication between the printer "
                           "and PC!"),
            QStringLiteral("获取打印机信息失败\n\r请检查打印机通讯是否正常！")};
}

class Info final : public Command {
public:
    Info()
    {
        name = QStringLiteral("info");
        description = QStringLiteral("Show the printer's name, firmware version and main settings");
        details = QStringLiteral("Asks 1D 49 44, the parameters 208, 6, 2, 96 and 60, and 1D 49 99, in that order,\n"
                                 "waiting up to 3000 ms for each reply.");
    }

protected:
    int execute(Session &session, const QCommandLineParser &) override
    {
        if (const int opened = session.openForReplies())
            return opened;
        QMap<InformationItem, QString> shown;
        for (const InformationQuery &query : InformationQueries()) {
            InformationReply reply{};
            if (RunInformationQuery(session.kind(), session.handle(), query, reply) != QueryOutcome::Answered)
                return session.fail(ExitPrinter, failureText());
            if (const std::optional<BiText> text = InformationText(query.item, reply))
                shown.insert(query.item, session.text(*text));
        }
        QJsonObject json;
        QStringList lines;
        for (const Row &row : Rows) {
            BiText label = row.label;
            if (row.item == InformationItem::BundlerWaitTime && PrinterModel == 2)
                label.cn = QStringLiteral("纸器等待时间:");
            const QString value = shown.value(row.item); // a mode without a name stays empty
            json.insert(QLatin1String(row.key), value);
            lines << session.text(label).leftJustified(20) + value;
        }
        session.result(json, lines);
        return ExitDone;
    }
};

} // namespace

std::unique_ptr<Command> MakeInfo() { return std::make_unique<Info>(); }

} // namespace veltar::cli
