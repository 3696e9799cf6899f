#pragma once
// The printer information window: asks the printer for its identity and main
// settings while it is being created, then only shows the answers. After a
// failure it says so and closes by itself.

#include "diagnostics/PrinterIdentity.h"

#include <QDialog>
#include <QHash>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;

namespace veltar {

class TPrinterInformationForm : public QDialog {
    Q_OBJECT

public:
    // Runs the queries at once (FormCreate); a failure has been reported when this returns.
    explicit TPrinterInformationForm(QWidget *owner = nullptr);

    // Label captions and font for "English" or "Chinese" (the wait-time label
    // also depends on PrinterModel); another value keeps the design texts.
    void ApplyLanguage(const QString &language);

    bool Failed() const { return m_error; }

private:
    void FormCreate();
    void Timer1Timer();
    void OKButtonClick();
    void buildControls();
    void layoutControls();
    void reportFailure(QueryOutcome outcome);

    QFrame *Panel1 = nullptr;
    QList<QLabel *> labels;              // StaticText1..StaticText7, top to bottom
    QHash<InformationItem, QLabel *> texts; // the value of each query
    QPushButton *OKButton = nullptr;
    QTimer *Timer1 = nullptr;
    bool m_error = false;
};

// Opens the printer information window over owner with the captions of
// CurrentLanguage, runs it modally and releases it. The caller has refused
// already when no port or LPT is configured.
void ShowPrinterInformationWindow(QWidget *owner);

} // namespace veltar
