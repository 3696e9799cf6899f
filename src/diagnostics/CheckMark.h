#pragma once
// The check mark window: shows and sets the black-mark threshold kept in the
// printer's EEPROM, and runs a calibration whose sensor samples it analyses
// millimetre by millimetre in its report box. Every operation opens the port,
// does its exchange on the UI thread and closes the port again. The "Chart"
// toggle widens the window with a picture of the last calibration, which can
// be exported as PNG and CSV.

#include "diagnostics/MarkSeries.h"

#include <QDialog>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace veltar {

class TMarkChart;
class TViewToggle;

class TCheckmarkForm : public QDialog {
    Q_OBJECT

public:
    // Reads the threshold and the paper type at once (FormCreate).
    explicit TCheckmarkForm(QWidget *owner = nullptr);

    // Captions, font and the Chinese positions of the threshold row for
    // "English" or "Chinese"; another value keeps the design texts.
    void ApplyLanguage(const QString &language);

public slots:
    void SetADButtonClick();
    void CheckMarkClick();
    void ExitButtonClick();
    void ExportPngButtonClick();
    void ExportCsvButtonClick();

public:
    // The chart's picture and samples into a file; a failure is shown with
    // the system's reason. False when nothing was written.
    bool ExportPngTo(const QString &path);
    bool ExportCsvTo(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    // Keys of the threshold box: Backspace and hex digits; anything else beeps.
    bool edtADKeyPress(QChar key);
    void buildControls();
    QPushButton *makeButton(const QString &name, void (TCheckmarkForm::*handler)());
    void applyCaptions(const QString &language);
    void layoutControls();
    void setHints();
    bool openPort();
    std::optional<std::uint8_t> EcGetMark();
    std::optional<PaperType> GetPaperType();
    void addLine(const BiText &line);
    // Shows or hides the chart (created on its first showing) and sizes the window.
    void ChartToggleClick(bool on);
    void showChart();
    // The file to export to: the save dialog in the home folder, a name with the date and time.
    QString askExportFile(const QString &filter, const QString &suffix);

    QPlainTextEdit *Memo1 = nullptr;
    QLabel *Label16 = nullptr;
    QLineEdit *edtAD = nullptr;
    QLabel *Label17 = nullptr;
    QPushButton *SetADButton = nullptr;
    QPushButton *CheckMark = nullptr;
    QPushButton *ExitButton = nullptr;
    TViewToggle *ChartToggle = nullptr;
    TMarkChart *Chart = nullptr;
    QPushButton *ExportPngButton = nullptr;
    QPushButton *ExportCsvButton = nullptr;
    // What the chart shows: the last analysed calibration, or why there is none.
    std::optional<MarkSeries> m_series;
    BiText m_chartNote;
    std::optional<PaperType> m_paper;
    QString m_language = QStringLiteral("English");
    bool m_chineseLayout = false;
};

// Opens the check mark window over owner with the captions of CurrentLanguage,
// runs it modally and releases it. The caller has refused already when no
// port or LPT is configured.
void ShowCheckmarkWindow(QWidget *owner);

} // namespace veltar
