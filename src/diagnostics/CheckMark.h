#pragma once
// The check mark window: shows and sets the black-mark threshold kept in the
// printer's EEPROM, and runs a calibration whose sensor samples it analyses
// millimetre by millimetre in its report box. Every operation opens the port,
// does its exchange on the UI thread and closes the port again.

#include "diagnostics/MarkAnalysis.h"

#include <QDialog>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace veltar {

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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    // Keys of the threshold box: Backspace and hex digits; anything else beeps.
    bool edtADKeyPress(QChar key);
    void buildControls();
    void layoutControls();
    void setHints();
    bool openPort();
    std::optional<std::uint8_t> EcGetMark();
    std::optional<PaperType> GetPaperType();
    void addLine(const BiText &line);

    QPlainTextEdit *Memo1 = nullptr;
    QLabel *Label16 = nullptr;
    QLineEdit *edtAD = nullptr;
    QLabel *Label17 = nullptr;
    QPushButton *SetADButton = nullptr;
    QPushButton *CheckMark = nullptr;
    QPushButton *ExitButton = nullptr;
    bool m_chineseLayout = false;
};

// Opens the check mark window over owner with the captions of CurrentLanguage,
// runs it modally and releases it. The caller has refused already when no
// port or LPT is configured.
void ShowCheckmarkWindow(QWidget *owner);

} // namespace veltar
