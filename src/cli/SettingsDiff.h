#pragma once
// What writing a settings file would change on the printer, for `settings
// diff` and `settings save --if-different` (which writes only when something
// differs, so that a second run over a fleet changes nothing). Both compare
// the settings as the JSON schema gives them (snake_case keys, typed values).

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <vector>

namespace veltar::cli {

class Session;

struct SettingChange {
    QString key;       // "print_speed_mm_s"
    QJsonValue before; // the printer's value
    QJsonValue after;  // the file's value over it
};

// The keys whose values differ, in the order of `printer`'s keys.
std::vector<SettingChange> CompareSettings(const QJsonObject &printer, const QJsonObject &wanted);

// The result of `settings diff`: `json` with "changed" and "parameters"
// ([{name, old, new}]), or a table of name, old and new value.
void ShowSettingsDiff(Session &session, QJsonObject json, const std::vector<SettingChange> &changes);

} // namespace veltar::cli
