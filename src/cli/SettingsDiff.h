#pragma once
// What writing a settings file would change on the printer: the parameters
// whose value in the file differs from the printer's, for `settings diff`
// and `settings save --if-different` (which writes only when one differs, so
// that a run over a fleet changes nothing the second time).

#include "eeprom/SettingsTables.h"

#include <QString>
#include <vector>

namespace veltar::cli {

class Session;

struct SettingChange {
    QString name;    // the parameter's key
    QString caption; // as the settings window labels it
    QString unit;
    QString before;  // the printer's value
    QString after;   // the file's value
};

// The parameters of the model whose values differ, in the table's order.
std::vector<SettingChange> CompareSettings(const ModelTable &table, const SettingsValues &printer,
                                           const SettingsValues &wanted);

// The result of `settings diff`: {"changed", "parameters": [{name, old, new}]}
// or a table of caption, old and new value.
void ShowSettingsDiff(const Session &session, const std::vector<SettingChange> &changes);

} // namespace veltar::cli
