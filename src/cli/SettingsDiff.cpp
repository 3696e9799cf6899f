/*
 * Compares two sets of printer settings and reports the differences as JSON and as an aligned text
 * table. CompareSettings builds the list of changes, and ShowSettingsDiff turns that list into
 * both forms and hands them to the session together.
 */
#include "cli/SettingsDiff.h"

#include "cli/Session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace veltar::cli {

namespace {

// A value as the table shows it: JSON's own text (numbers, true/false, identifiers).
QString shown(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // A JSON document holds an array or object at its top level, so the value is wrapped in an
    // array and the brackets cut off again: 60 becomes [60], then 60.
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

} // namespace

std::vector<SettingChange> CompareSettings(const QJsonObject &printer, const QJsonObject &wanted)
{
    std::vector<SettingChange> changes;
    for (auto it = printer.begin(); it != printer.end(); ++it) {
        // A key absent from `wanted` gives an undefined value, which differs from the printer's
        // and so is listed. Keys found only in `wanted` are not visited.
        const QJsonValue after = wanted.value(it.key());
        if (it.value() != after)
            changes.push_back({it.key(), it.value(), after});
    }
    return changes;
}

void ShowSettingsDiff(Session &session, QJsonObject json, const std::vector<SettingChange> &changes)
{
    QJsonArray parameters;
    QStringList lines;
    int width = 0;
    for (const SettingChange &c : changes)
        width = std::max(width, int(c.key.size()));
    for (const SettingChange &c : changes) {
        parameters.append(QJsonObject{{QStringLiteral("name"), c.key},
                                      {QStringLiteral("old"), c.before},
                                      {QStringLiteral("new"), c.after}});
        // One arg call fills all three places at once, so a percent sign inside a value is not
        // taken for a placeholder.
        lines << QStringLiteral("%1  %2 -> %3").arg(c.key.leftJustified(width), shown(c.before), shown(c.after));
    }
    if (changes.empty())
        lines << (session.chinese() ? QStringLiteral("无变化") : QStringLiteral("No change"));
    json.insert(QStringLiteral("changed"), !changes.empty());
    json.insert(QStringLiteral("parameters"), parameters);
    session.result(json, lines);
}

} // namespace veltar::cli
