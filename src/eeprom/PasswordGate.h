#pragma once
// The password gate in front of the EEPROM settings windows. The typed text
// is compared with the stored hash of the settings password (exact, case-
// sensitive); the right one opens the settings window of PrinterModel.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace veltar {

class TPasswordForm : public QDialog {
    Q_OBJECT

public:
    explicit TPasswordForm(QWidget *owner = nullptr);

    // Texts and font for "English" or "Chinese"; another value keeps the design texts.
    void ApplyLanguage(const QString &language);

public slots:
    void OKButtonClick();
    void CancelButtonClick();

private:
    QLabel *m_explanation = nullptr;
    QLabel *m_label = nullptr;
    QLineEdit *m_edit = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
};

// The main window's entry after its refusals: a fresh password dialog,
// modal, deleted when it closes.
void ShowPasswordForm(QWidget *owner);

} // namespace veltar
