#include "cli/SettingsDiff.h"

#include "cli/Session.h"

#include <QJsonArray>
#include <algorithm>
#include <QJsonObject>

namespace veltar::cli {

std::vector<SettingChange> CompareSettings(const ModelTable &table, const SettingsValues &printer,
                                           const SettingsValues &wanted)
{
    std::vector<SettingChange> changes;
    for (const ControlSpec &c : table.controls) {
        const QString before = printer.value(c.name);
        const QString after = wanted.value(c.name);
        if (before != after)
            changes.push_back({c.name, c.caption.trimmed(), c.unit, before, after});
    }
    return changes;
}

void ShowSettingsDiff(const Session &session, const std::vector<SettingChange> &changes)
{
    QJsonArray parameters;
    QStringList lines;
    int width = 0;
    for (const SettingChange &c : changes)
        width = std::max(width, int(c.caption.size()));
    for (const SettingChange &c : changes) {
        parameters.append(QJsonObject{{QStringLiteral("name"), c.name},
                                      {QStringLiteral("old"), c.before},
                                      {QStringLiteral("new"), c.after}});
        const QString unit = c.unit.isEmpty() ? QString() : QLatin1Char(' ') + c.unit;
        lines << QStringLiteral("%1  %2 -> %3").arg(c.caption.leftJustified(width), c.before + unit, c.after + unit);
    }
    if (changes.empty())
        lines << (session.chinese() ? QStringLiteral("无变化") : QStringLiteral("No change"));
    session.result({{QStringLiteral("changed"), !changes.empty()}, {QStringLiteral("parameters"), parameters}}, lines);
}

} // namespace veltar::cli
