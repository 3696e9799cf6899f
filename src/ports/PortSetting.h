#pragma once
// The port setting dialog: chooses the port kind and its settings, optionally
// tests the link with one line feed, and chooses the printer model. The only
// place that changes PortKind, the port records, PortDisplayName and PrinterModel.
//
// It reaches the main window without linking it: the top-level widget named
// "MainForm" with its QLabel "PortPanel" (status bar panel 0), its QMenu
// "BundlerMenu" and its QAction "ADConverterMenu".

#include "ports/PortDiagnosis.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace veltar {

class TPortSettingForm : public QDialog {
    Q_OBJECT
public:
    // Runs the opening steps (FormCreate): selections from the stored values,
    // the radio of PortKind, the USB search.
    explicit TPortSettingForm(QWidget *parent = nullptr);

    // Captions and font for "English" or "Chinese"; any other value keeps the designed captions.
    void SetLanguage(const QString &language);

public slots:
    void COMRadioClick();
    void LPTRadioClick();
    void USBRadioClick();
    void PrinterNameCBO_MendleChange();
    void OpenPortButtonClick();
    void CancelButtonClick();

private:
    void FormCreate();
    void BuildControls();
    void ApplyCaptions(bool chinese);
    void EnableKind(int kind);
    void FillPortList(QComboBox *combo, const QString &prefix, int count);
    void DescribePorts();
    void DescribePort(QComboBox *combo, int index, int kind, const OpenFailure &failure);
    // A failed test: no port configured, panel 0 with the prefix alone, the
    // text in red in Label2 (when the language is English or Chinese).
    void TestFailed(const QString &en, const QString &cn);
    void ShowPortOnPanel();
    void SetPanelText(const QString &text);

    QRadioButton *COMRadio = nullptr;
    QRadioButton *LPTRadio = nullptr;
    QRadioButton *USBRadio = nullptr;
    QButtonGroup *KindGroup = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QGroupBox *GroupBox5 = nullptr;
    QComboBox *cboPortName = nullptr;
    QComboBox *cboBaudrate = nullptr;
    QComboBox *cboDataBits = nullptr;
    QComboBox *cboStopbits = nullptr;
    QComboBox *cboParity = nullptr;
    QComboBox *cboFlowControl = nullptr;
    QComboBox *NibbleLPTCBO = nullptr;
    QComboBox *USBNameCbo = nullptr;
    QComboBox *PrinterNameCBO_Mendle = nullptr;
    QLabel *COMNameLabel = nullptr;
    QLabel *BaudRateLabel = nullptr;
    QLabel *DataBitsLabel = nullptr;
    QLabel *StopBitsLabel = nullptr;
    QLabel *ProtocolLabel = nullptr;
    QLabel *ParityLabel = nullptr;
    QLabel *LPTNameLabel = nullptr;
    QLabel *USBNameLabel = nullptr;
    QLabel *PrintNameLabel = nullptr;
    QCheckBox *CheckConnect = nullptr;
    QPushButton *OpenPortButton = nullptr;
    QPushButton *CancelButton = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;

    int ChosenModel = 1; // the selector's entry, taken over on OK
};

// The main window's SpeedButton_PortSetClick: create, captions for
// CurrentLanguage, run modally, delete.
void ShowPortSettingDialog(QWidget *owner);

} // namespace veltar
