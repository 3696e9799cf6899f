#pragma once
// The EEPROM settings window, one design for both printer models, built
// from the model's table (eeprom/SettingsTables.h): Get reads the printer's
// settings into the controls, Save writes them back,
// Export and Import keep them in .pes files. The window only shows and
// collects; the exchange and the file procedures are the logic library's.
// Texts are English in every language; message boxes follow CurrentLanguage.

#include "eeprom/EepromExchange.h"

#include <QDialog>
#include <QHash>
#include <functional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QCheckBox;

namespace veltar {

class TEepromSetForm : public QDialog {
    Q_OBJECT

public:
    TEepromSetForm(const ModelTable &table, QWidget *owner);

    // Window font for "English" or "Chinese"; the captions stay English.
    void ApplyLanguage(const QString &language);

    // The controls' state, as the logic library holds it.
    SettingsValues Values() const;
    void SetValues(const SettingsValues &values);

    // The file procedures after their dialog (the buttons ask for the file first).
    void ExportTo(const QString &fileName);
    void ImportFrom(const QString &fileName);

    // Answers the OK/Cancel warning of an import whose size is not normal
    // (tests); empty: the warning box asks the user.
    static void SetOddSizeAnswer(std::function<bool(const QString &)> answer);

    // The exchange behind Get and Save (tests give it a reply window of
    // their own).
    EepromExchange &Exchange() { return m_exchange; }

public slots:
    void btnGetSettingsFromPrinterClick();
    void btnSaveSettingsToPrinterClick();
    void btnImportSettingsFromFileClick();
    void btnExportSettingsToFileClick();
    void btnExitClick();

private:
    void buildControls();
    QWidget *makeControl(const ControlSpec &control);
    void showLine(QLabel *label, const ResultLine &line);
    bool askOddSize(const QString &text);
    void showFileOutcome(const FileOutcome &outcome);

    const ModelTable &m_table;
    EepromExchange m_exchange;
    QHash<QString, QComboBox *> m_lists;
    QHash<QString, QButtonGroup *> m_radios;
    QHash<QString, QCheckBox *> m_checks;
    QHash<QString, QLineEdit *> m_edits;
    QPushButton *m_save = nullptr;
    QLabel *m_msg = nullptr;
    QLabel *m_msgState = nullptr;
};

class TW904IIEepromSetForm : public TEepromSetForm {
    Q_OBJECT
public:
    explicit TW904IIEepromSetForm(QWidget *owner = nullptr);
};

class TP422EepromSetForm : public TEepromSetForm {
    Q_OBJECT
public:
    explicit TP422EepromSetForm(QWidget *owner = nullptr);
};

// Creates the settings window of PrinterModel (1 or 2) owned by `owner`,
// shows it modally with the font of CurrentLanguage and deletes it.
void ShowEepromSetWindow(QWidget *owner);

} // namespace veltar
