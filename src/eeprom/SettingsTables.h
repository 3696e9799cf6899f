#pragma once
/*
 * The EEPROM settings of the two printer models as data: the controls of the
 * settings window (kind, caption, items, default, hint), the parameter rules
 * (reply -> control, control -> written value, file value -> control), the
 * Get, Save and Export orders and the input checks.
 *
 * The state of the window's controls is a SettingsValues map from the
 * control's name to its text:
 *   list, radio group  the selected item's text ("" when nothing is selected)
 *   check box          "1" ticked, "0" not ticked
 *   edit               its text as typed
 * Windows show that map; the command-line tool prints and edits it.
 *
 * Tables are built once and never change; any thread may read them.
 */

#include "link/PrinterLink.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

namespace veltar {

using SettingsValues = QMap<QString, QString>;

enum class ControlKind { List, Radio, Check, Edit };

struct ControlSpec {
    QString name;         // objectName of the control and key in SettingsValues
    ControlKind kind;
    QString caption;      // label, radio group title or check box text
    QStringList items;    // List and Radio
    QString defaultValue; // as held in SettingsValues
    QString hint;
    QString group;        // caption of the group box the control sits in, "" for none
    QString unit;         // text after an edit ("mm/s"), "" for none
    int maxLength = 0;    // edits: longest text the user may type
    QString upDownName;   // edits with an up-down: its name; range below
    int upDownMin = 0;
    int upDownMax = 0;
};

// One query of a Get: parameter, failure fragment, and how the 2-byte reply
// sets the controls (false: the reply is not accepted).
struct GetStep {
    int number;
    QString fragment;
    std::function<bool(std::uint16_t, SettingsValues &)> apply;
};

struct ParameterRule {
    int number;
    QString control;
    // Value written by Save and Export; -1 when the controls hold none.
    std::function<int(const SettingsValues &)> toWrite;
    // File value -> controls; false: the import is faulty.
    std::function<bool(std::uint16_t, SettingsValues &)> fromFile;
    // Save: fragment of a record that can fail (empty: it cannot), and the
    // values that record accepts.
    QString saveFragment;
    int saveMin = 0;
    int saveMax = 0xFFFF;
};

struct InputCheck {
    QString control;
    std::function<bool(int)> accepts;
    BiText message;
};

struct ModelTable {
    int printerModel;           // 1 or 2
    QString windowName;         // "TW904IIEepromSetForm", "TP422EepromSetForm"
    QList<ControlSpec> controls;
    QList<GetStep> getOrder;
    QMap<int, ParameterRule> rules; // by parameter number, import-only parameters included
    QList<int> saveOrder;
    QList<int> exportOrder;
    QList<InputCheck> saveChecks;
    QList<InputCheck> exportChecks;
    // Number of records an import takes from one file at most.
    int importCapacity = 26;
};

// The table of PrinterModel 1 (QD-W904II) or 2 (QD-P422); nullptr for any other value.
const ModelTable *ModelTableFor(int printerModel);

// The defaults of every control of the table.
SettingsValues DefaultValues(const ModelTable &table);

// A control's text as an integer: leading and trailing blanks dropped, an
// optional sign, decimal digits or "$" and hexadecimal digits; 32-bit range.
// nullopt when the text is not such an integer.
std::optional<int> ParseInteger(const QString &text);

// "The input of format is invalid!" with the Chinese text of Save or of Export.
BiText SaveFormatText();
BiText ExportFormatText();

// Runs checks in order over values; the message of the first failure
// (formatText when a text is not an integer), nullopt when all pass.
std::optional<BiText> RunInputChecks(const QList<InputCheck> &checks, const SettingsValues &values,
                                     const BiText &formatText);

// The state line built from a speed and a darkness:
// "Printer state: light motor load, heavy TPH load." (olive) or "Printer state: Normal.".
// The two loads also as flags, for readers that want no text.
struct StateLine {
    QString text;
    bool olive = false;
    bool lightMotorLoad = false;
    bool heavyHeadLoad = false;
};
StateLine PrinterStateLine(int speed, int darkness);

} // namespace veltar
