#pragma once
// The AD converter window: Start opens the port and starts an AD poller,
// which shows the voltages of the printer's nine sensors once a second.
// The Chart toggle widens the window with a strip chart of the last two
// minutes of readings (kept whether the chart is shown or not) and an Export
// button that saves them as CSV.

#include "diagnostics/ADHistory.h"
#include "diagnostics/InquireADValueThread.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <memory>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace veltar {

class TPlotView;
class TViewToggle;

class TADConverterForm : public QDialog {
    Q_OBJECT

public:
    explicit TADConverterForm(QWidget *owner = nullptr);
    ~TADConverterForm() override;

    // Captions and font for "English" or "Chinese"; another value keeps the design captions.
    void ApplyLanguage(const QString &language);

    // The poller this window started last, while it exists.
    TInquireADValueThread *Poller() const { return m_poller; }

    // The readings of the last two minutes, drawn by the chart.
    const ADHistory &History() const { return m_history; }

    // Display steps of the poller; UI thread.
    void ShowADValues(const ADReadings &readings);
    void ReportADFailure();

signals:
    // A reading has been shown: one per cycle of the poller.
    void ADValuesShown();

public slots:
    void StartButtonClick();
    void StopButtonClick();
    void ExitButtonClick();
    void ExportButtonClick();

protected:
    // Every way of closing (Exit, close box, Escape) ends here.
    void done(int result) override;

private:
    void FormClose();
    void buildControls();
    void layoutControls();
    void clearValues();
    void resetButtons();
    void showChart(bool on);
    void refreshChart();

    QGroupBox *GroupBox1 = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QList<QLabel *> captions; // StaticText0..StaticText8
    QList<QLineEdit *> values; // Edit0..Edit8
    QList<QLabel *> units;
    QPushButton *StartButton = nullptr;
    QPushButton *StopButton = nullptr;
    QPushButton *ExitButton = nullptr;
    TViewToggle *ChartToggle = nullptr;
    QPushButton *ExportButton = nullptr; // shown with the chart
    TPlotView *ADChart = nullptr;        // made when the chart is first shown

    bool m_closed = false;
    QString m_language;
    ADHistory m_history;
    std::shared_ptr<ADRun> m_run;
    QPointer<TInquireADValueThread> m_poller;
};

// Opens the AD converter window over owner with the captions of
// CurrentLanguage, runs it modally and releases it. The caller has refused
// already when no port or LPT is configured.
void ShowADConverterWindow(QWidget *owner);

} // namespace veltar
