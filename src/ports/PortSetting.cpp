/*
 * Lets the user pick a COM, LPT or USB port and the printer model, tries the port out, and stores
 * what worked in the settings the rest of the program shares. Building the dialog fills the lists,
 * describes each COM and LPT entry in its tooltip, loads the stored settings and searches for USB
 * printers, all before the dialog is shown. OK first closes the handles of the earlier
 * configuration, then opens the chosen port as a test, closes it again and writes ComInfor,
 * LPTInfor or USBInfor together with PortKind and PortDisplayName. A failed test leaves the dialog
 * open with PortKind at PortNone. The result reaches the caller only through that shared state,
 * not through a return value.
 */
#include "ports/PortSetting.h"

#include "ui/Help.h"
#include "ui/Language.h"
#include "ui/Messages.h"
#include "ui/WaitCursor.h"
#include "ports/PortDiagnosis.h"
#include "link/PortMap.h"
#include "ports/SerialPorts.h"
#include "link/PrinterLink.h"
#include "link/USBUnit.h"
#include "usb/QxUsbInt.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace veltar {

namespace {

constexpr std::uint8_t TestByte = 0x0A; // one line feed: the printer feeds one line

// Captions of the dialog. English doubles as the designed caption, kept when the
// language is neither English nor Chinese.
struct Caption {
    const char *control; // objectName; "" for the window itself
    const char *en;
    const char *cn;
};

// The first column must match the names given in BuildControls, because ApplyCaptions finds the
// controls by it. Label2 has no row: it shows the outcome of the last test, not a fixed caption.
constexpr Caption Captions[] = {
    {"", "Port Setting", "端口设置"},
    {"GroupBox1", "COM", "串口"},
    {"GroupBox2", "LPT", "并口"},
    {"GroupBox3", "USB", "USB口"},
    {"GroupBox5", "Select Printer", "选择打印机"},
    {"COMRadio", "COM", "串口"},
    {"LPTRadio", "LPT", "并口"},
    {"USBRadio", "USB", "USB"},
    {"PrintNameLabel", "Printer Model:", "打印机型号："},
    {"COMNameLabel", "  Port Name:", "端口名称："},
    {"BaudRateLabel", "Bits Per Second:", "       每秒位数："},
    {"DataBitsLabel", "    Data Bits:", "    数据位："},
    {"StopBitsLabel", "    Stop Bits:", "    停止位："},
    {"ProtocolLabel", "           Protocol:", "          流控制："},
    {"ParityLabel", "               Parity:", "      奇偶校验："},
    {"LPTNameLabel", "Port Name:", "端口名称："},
    {"USBNameLabel", "Port Name:", "端口名称："},
    {"CheckConnect", "Communication Test", "连接测试"},
    {"OpenPortButton", "&OK", "打开(&O)"},
    {"CancelButton", "&Cancel", "取消(&C)"},
    {"Label1", "Status:", "状态："},
};

// The name is what the list shows; the number travels as the entry's item data and ends up in
// PrinterModel when OK succeeds. The order of the entries can therefore change without changing
// the stored model.
struct ModelEntry {
    const char *name;
    int model;
};
constexpr ModelEntry Models[] = {{"KRX-410", 1}, {"KRX-415", 2}};

// The main window is reached by its object name, so this code needs no header of its class.
// Callers must accept nullptr, and then skip their update.
QWidget *FindMainForm()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (w->objectName() == QLatin1String("MainForm"))
            return w;
    }
    return nullptr;
}

QString PanelPrefix()
{
    return IsEnglish() ? QStringLiteral("Port:") : QStringLiteral("端口:");
}

// Selects the entry with exactly this text; no entry stays selected without a match.
void SelectText(QComboBox *combo, const QString &text)
{
    // MatchFixedString alone ignores case, so the second flag is what makes the match exact:
    // "com1" does not select "COM1". Without a match findText gives -1, which empties the box; a
    // stored rate of 2400 would do that, as the list starts at 4800.
    combo->setCurrentIndex(combo->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive));
}

// Gives the object back with its own type, so that creating, naming and assigning fit in one
// expression. The name is needed at run time: ApplyCaptions looks the control up by it.
template<typename T>
T *Named(const char *name, T *object)
{
    object->setObjectName(QLatin1String(name));
    return object;
}

QComboBox *DropDown(QWidget *parent, const char *name, const QStringList &items = {})
{
    auto *combo = Named(name, new QComboBox(parent));
    combo->setEditable(false);
    combo->addItems(items);
    // The width comes from nine characters plus the icon, not from the entries. A list filled
    // later, such as the USB one, therefore does not change the size of the dialog.
    combo->setMinimumContentsLength(9);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return combo;
}

QLabel *FieldLabel(QWidget *parent, const char *name, QWidget *buddy)
{
    auto *label = Named(name, new QLabel(parent));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setBuddy(buddy);
    return label;
}

} // namespace

// The order matters. ApplyCaptions can only find controls that BuildControls has made and named,
// and FormCreate selects entries in lists that must already be filled. FormCreate also runs the
// USB search, so constructing the dialog can take noticeable time.
TPortSettingForm::TPortSettingForm(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("PortSettingForm"));
    // A fixed dialog: title and close box only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    BuildControls();
    ApplyCaptions(false);
    InstallHelpKey(this);
    FormCreate();
}

// Creates the widgets, lays them out and connects the signals last, so that filling the lists does
// not call the handlers. Every widget gets a parent, directly or through its layout, and is
// deleted with the dialog.
void TPortSettingForm::BuildControls()
{
    COMRadio = Named("COMRadio", new QRadioButton(this));
    LPTRadio = Named("LPTRadio", new QRadioButton(this));
    USBRadio = Named("USBRadio", new QRadioButton(this));
    // The layouts below move each radio into a group box of its own, and Qt makes radio buttons
    // exclusive by themselves only among children of one parent. This group keeps just one of the
    // three checked.
    KindGroup = new QButtonGroup(this);
    KindGroup->addButton(COMRadio, PortCom);
    KindGroup->addButton(LPTRadio, PortLpt);
    KindGroup->addButton(USBRadio, PortUsb);

    // Serial settings.
    GroupBox1 = Named("GroupBox1", new QGroupBox(this));
    cboPortName = DropDown(GroupBox1, "cboPortName");
    FillPortList(cboPortName, QStringLiteral("COM"), 8);
    cboBaudrate = DropDown(GroupBox1, "cboBaudrate",
                           {QStringLiteral("4800"), QStringLiteral("9600"), QStringLiteral("19200"),
                            QStringLiteral("38400"), QStringLiteral("57600"), QStringLiteral("115200")});
    cboDataBits = DropDown(GroupBox1, "cboDataBits", {QStringLiteral("8"), QStringLiteral("7")});
    cboStopbits = DropDown(GroupBox1, "cboStopbits", {QStringLiteral("1"), QStringLiteral("2")});
    cboParity = DropDown(GroupBox1, "cboParity",
                         {QStringLiteral("Even"), QStringLiteral("Odd"), QStringLiteral("None")});
    cboFlowControl = DropDown(GroupBox1, "cboFlowControl", {QStringLiteral("DTR/DSR")});
    COMNameLabel = FieldLabel(GroupBox1, "COMNameLabel", cboPortName);
    BaudRateLabel = FieldLabel(GroupBox1, "BaudRateLabel", cboBaudrate);
    DataBitsLabel = FieldLabel(GroupBox1, "DataBitsLabel", cboDataBits);
    StopBitsLabel = FieldLabel(GroupBox1, "StopBitsLabel", cboStopbits);
    ProtocolLabel = FieldLabel(GroupBox1, "ProtocolLabel", cboFlowControl);
    ParityLabel = FieldLabel(GroupBox1, "ParityLabel", cboParity);

    auto *comGrid = new QGridLayout(GroupBox1);
    comGrid->setHorizontalSpacing(8);
    comGrid->addWidget(COMRadio, 0, 0, 1, 4);
    comGrid->addWidget(COMNameLabel, 1, 0);
    comGrid->addWidget(cboPortName, 1, 1);
    comGrid->addWidget(BaudRateLabel, 1, 2);
    comGrid->addWidget(cboBaudrate, 1, 3);
    comGrid->addWidget(DataBitsLabel, 2, 0);
    comGrid->addWidget(cboDataBits, 2, 1);
    comGrid->addWidget(ParityLabel, 2, 2);
    comGrid->addWidget(cboParity, 2, 3);
    comGrid->addWidget(StopBitsLabel, 3, 0);
    comGrid->addWidget(cboStopbits, 3, 1);
    comGrid->addWidget(ProtocolLabel, 3, 2);
    comGrid->addWidget(cboFlowControl, 3, 3);
    comGrid->setColumnStretch(1, 1);
    comGrid->setColumnStretch(3, 1);

    // Parallel port.
    GroupBox2 = Named("GroupBox2", new QGroupBox(this));
    NibbleLPTCBO = DropDown(GroupBox2, "NibbleLPTCBO");
    FillPortList(NibbleLPTCBO, QStringLiteral("LPT"), 4);
    LPTNameLabel = FieldLabel(GroupBox2, "LPTNameLabel", NibbleLPTCBO);
    auto *lptGrid = new QGridLayout(GroupBox2);
    lptGrid->addWidget(LPTRadio, 0, 0, 1, 2);
    lptGrid->addWidget(LPTNameLabel, 1, 0);
    lptGrid->addWidget(NibbleLPTCBO, 1, 1);
    lptGrid->setColumnStretch(1, 1);

    // USB printers found at opening.
    GroupBox3 = Named("GroupBox3", new QGroupBox(this));
    USBNameCbo = DropDown(GroupBox3, "USBNameCbo");
    USBNameLabel = FieldLabel(GroupBox3, "USBNameLabel", USBNameCbo);
    auto *usbGrid = new QGridLayout(GroupBox3);
    usbGrid->addWidget(USBRadio, 0, 0, 1, 2);
    usbGrid->addWidget(USBNameLabel, 1, 0);
    usbGrid->addWidget(USBNameCbo, 1, 1);
    usbGrid->setColumnStretch(1, 1);

    // Model selector and the link test.
    GroupBox5 = Named("GroupBox5", new QGroupBox(this));
    PrinterNameCBO_Mendle = DropDown(GroupBox5, "PrinterNameCBO_Mendle");
    for (const ModelEntry &entry : Models)
        PrinterNameCBO_Mendle->addItem(QLatin1String(entry.name), entry.model);
    PrintNameLabel = FieldLabel(GroupBox5, "PrintNameLabel", PrinterNameCBO_Mendle);
    CheckConnect = Named("CheckConnect", new QCheckBox(GroupBox5));
    // Hidden for LPT without moving the rest of the dialog.
    QSizePolicy keepSpace = CheckConnect->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    CheckConnect->setSizePolicy(keepSpace);
    auto *modelRow = new QHBoxLayout(GroupBox5);
    modelRow->addWidget(PrintNameLabel);
    modelRow->addWidget(PrinterNameCBO_Mendle, 1);
    modelRow->addSpacing(24);
    modelRow->addWidget(CheckConnect);

    // Status line and buttons.
    Label1 = Named("Label1", new QLabel(this));
    Label2 = Named("Label2", new QLabel(this));
    QPalette red = Label2->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    Label2->setPalette(red);
    Label2->setMinimumWidth(160);
    OpenPortButton = Named("OpenPortButton", new QPushButton(this));
    OpenPortButton->setDefault(true);
    OpenPortButton->setAutoDefault(true);
    CancelButton = Named("CancelButton", new QPushButton(this));
    // Without this, Enter would press Cancel whenever that button has the focus. Now Enter goes to
    // the default button, OK, and Cancel takes Space, a click or Escape's own path through the
    // dialog.
    CancelButton->setAutoDefault(false);

    auto *middleRow = new QHBoxLayout;
    middleRow->addWidget(GroupBox2, 1);
    middleRow->addWidget(GroupBox3, 1);

    auto *bottomRow = new QHBoxLayout;
    bottomRow->addWidget(Label1);
    bottomRow->addWidget(Label2, 1);
    bottomRow->addWidget(OpenPortButton);
    bottomRow->addWidget(CancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    layout->addLayout(middleRow);
    layout->addWidget(GroupBox5);
    layout->addSpacing(4);
    layout->addLayout(bottomRow);
    // The dialog keeps the size its layout asks for: the user cannot resize it, but it follows by
    // itself when SetLanguage changes captions or font.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // A change of radio sends toggled twice, once for the button that goes off and once for the
    // one that comes on; only the latter counts. The handler checks its own radio again, which
    // sends nothing more because the state no longer changes, so the call does not loop.
    connect(COMRadio, &QRadioButton::toggled, this, [this](bool on) { if (on) COMRadioClick(); });
    connect(LPTRadio, &QRadioButton::toggled, this, [this](bool on) { if (on) LPTRadioClick(); });
    connect(USBRadio, &QRadioButton::toggled, this, [this](bool on) { if (on) USBRadioClick(); });
    connect(PrinterNameCBO_Mendle, &QComboBox::currentIndexChanged, this,
            &TPortSettingForm::PrinterNameCBO_MendleChange);
    connect(OpenPortButton, &QPushButton::clicked, this, &TPortSettingForm::OpenPortButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TPortSettingForm::CancelButtonClick);
}

// "COM1".."COMn"; the tooltip of each entry (and of the list for its current
// entry) tells the device the name is mapped to and whether it can be used.
void TPortSettingForm::FillPortList(QComboBox *combo, const QString &prefix, int count)
{
    for (int n = 1; n <= count; ++n)
        combo->addItem(prefix + QString::number(n));
    const auto showDevice = [combo](int index) {
        combo->setToolTip(index < 0 ? QString() : combo->itemData(index, Qt::ToolTipRole).toString());
    };
    // The first addItem already made entry 0 current, before the connection below exists, so the
    // list's tooltip is set once by hand. The entries have no tooltips yet at this point;
    // DescribePort adds them later.
    showDevice(combo->currentIndex());
    connect(combo, &QComboBox::currentIndexChanged, combo, showDevice);
}

// Can run again at any time, as it only replaces texts. A row whose control is not found is
// skipped, because each cast of a null pointer gives null.
void TPortSettingForm::ApplyCaptions(bool chinese)
{
    for (const Caption &caption : Captions) {
        const QString text = QString::fromUtf8(chinese ? caption.cn : caption.en);
        if (!*caption.control) {
            setWindowTitle(text);
            continue;
        }
        QObject *control = findChild<QObject *>(QLatin1String(caption.control));
        // Radio buttons, check boxes and push buttons all derive from QAbstractButton, so one
        // branch serves them. Group boxes need their own because their text is a title.
        if (auto *box = qobject_cast<QGroupBox *>(control))
            box->setTitle(text);
        else if (auto *button = qobject_cast<QAbstractButton *>(control))
            button->setText(text);
        else if (auto *label = qobject_cast<QLabel *>(control))
            label->setText(text);
    }
}

// A language other than these two changes nothing, so the English captions from the constructor
// stay. The font is replaced only when FontForLanguage reports that it has one.
void TPortSettingForm::SetLanguage(const QString &language)
{
    const bool english = language == QLatin1String("English");
    const bool chinese = language == QLatin1String("Chinese");
    if (!english && !chinese)
        return;
    ApplyCaptions(chinese);
    QFont font;
    if (FontForLanguage(language, &font))
        setFont(font);
}

namespace {

// The USB search with the hourglass. The devices are searched on threads of
// their own (a device that does not answer costs the library's time-out);
// meanwhile the program goes on painting and running its timers, but holds
// back the user's input until the dialog is there.
std::vector<usb::FoundPrinter> SearchUsbPrinters()
{
    WaitCursor cursor;
    std::vector<usb::FoundPrinter> found;
    QEventLoop loop;
    std::thread search;
    try {
        search = std::thread([&found, &loop] {
            found = usb::FindPrinters();
            // The quit is queued, not called directly. If the search ends before exec has started,
            // a direct quit would be lost and the loop would wait for ever; the queued one stays
            // with the loop object and is delivered once exec runs.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error &) {
        return usb::FindPrinters(); // no thread to be had: search here
    }
    // User input is held back, not thrown away: clicks and keys made meanwhile are delivered after
    // this loop ends.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The join must come before the return. It makes the result written by the other thread safe
    // to read, keeps found and loop alive while that thread uses them, and a std::thread destroyed
    // without it would end the program.
    search.join();
    return found;
}

} // namespace
// The device of one entry, its state and, when it cannot be used, the cause
// and the fix. `failure`: what a test open just reported (empty: ask afresh).
void TPortSettingForm::DescribePort(QComboBox *combo, int index, int kind, const OpenFailure &failure)
{
    const PortFacts facts = GatherPortFacts(combo->itemText(index), kind, failure);
    const bool chinese = IsChinese();
    const auto pick = [chinese](const BiText &t) { return chinese ? t.cn : t.en; };
    QString tip = facts.mapping.path + QStringLiteral(": ") + pick(PortStateText(facts));
    const QString cause = pick(DiagnosisText(facts));
    if (!cause.isEmpty())
        tip += QLatin1Char('\n') + cause;
    // Rich text, so that a long cause wraps.
    combo->setItemData(index, Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal), Qt::ToolTipRole);
    // The current index does not change here, so the connection made in FillPortList does not
    // fire, and the list's own tooltip has to be renewed by hand.
    if (index == combo->currentIndex())
        combo->setToolTip(combo->itemData(index, Qt::ToolTipRole).toString());
}

// Runs once per dialog, before the stored settings are selected. The tooltips show the state at
// that moment; afterwards only a failed test open renews the entry it concerns.
void TPortSettingForm::DescribePorts()
{
    // USB serial adapters not mapped yet get a free COM name first.
    std::vector<SerialDevice> adapters = FindSerialDevices();
    AssignComNames(adapters);
    for (int i = 0; i < cboPortName->count(); ++i)
        DescribePort(cboPortName, i, PortCom, {});
    for (int i = 0; i < NibbleLPTCBO->count(); ++i)
        DescribePort(NibbleLPTCBO, i, PortLpt, {});
}

void TPortSettingForm::FormCreate()
{
    DescribePorts();

    // 1. The model in use.
    ChosenModel = PrinterModel.load();
    // ChosenModel is set before the selection on purpose. If the model is not in the list, the
    // index becomes -1 and the change handler ignores it, so the model in use survives an OK.
    PrinterNameCBO_Mendle->setCurrentIndex(PrinterNameCBO_Mendle->findData(ChosenModel));

    // 2. The stored settings.
    SelectText(cboPortName, ComInfor.PortName);
    SelectText(cboDataBits, QString::number(ComInfor.DataBits));
    SelectText(cboBaudrate, QString::number(ComInfor.BaudRate));
    SelectText(cboStopbits, QString::number(ComInfor.StopBits));
    SelectText(cboFlowControl, ComInfor.FlowControl);
    SelectText(cboParity, ComInfor.Parity);
    SelectText(NibbleLPTCBO, LPTInfor.PortName);

    // 3. The radio of the kind in use.
    switch (PortKind.load()) {
    // The click handlers are called directly so that EnableKind runs in every case. The default
    // branch also takes PortNone: a dialog without a configured port starts on COM, but PortKind
    // is not touched by that.
    case PortLpt: LPTRadioClick(); break;
    case PortUsb: USBRadioClick(); break;
    default: COMRadioClick(); break;
    }

    // 4. No USB handle stays open while the devices are searched.
    if (PortKind == PortUsb && USBInfor.Handle != -1) {
        CloseDevice(USBInfor.Handle);
        USBInfor.Handle = -1;
    }

    // 5. The USB printers present; USBInfor names the highest-numbered one.
    for (const usb::FoundPrinter &printer : SearchUsbPrinters()) {
        USBInfor.InternalId = printer.internalId;
        const QString name = QStringLiteral("QXUSB-") + QString::number(printer.number);
        // Entries follow the order of the search, and each round overwrites USBInfor, so the last
        // printer found remains in it. When none is found, the name and index from before are
        // kept.
        USBNameCbo->addItem(name);
        USBInfor.DeviceName = name;
        USBInfor.DeviceIndex = printer.number;
    }
    USBInfor.Handle = -1;

    // 6. Without a USB printer a USB configuration is given up at once.
    if (USBNameCbo->count() == 0) {
        USBRadio->setEnabled(false);
        if (PortKind == PortUsb) {
            // This only moves the radio and enables the serial fields. No port counts as
            // configured until OK has tested one, hence PortNone and a panel with nothing after
            // its prefix. Cancel does not undo this.
            COMRadioClick();
            PortKind = PortNone;
            PortDisplayName.clear();
            SetPanelText(PanelPrefix());
        }
    }

    // 7. The USB entry of the chosen device, else the first.
    int entry = 0;
    if (USBInfor.DeviceIndex >= 0) {
        for (int i = 0; i < USBNameCbo->count(); ++i) {
            bool ok = false;
            // The last character of the entry is compared with the device number: "QXUSB-2" gives
            // 2. The check of ok is needed because a failed conversion returns 0, which would
            // otherwise match device 0.
            if (USBNameCbo->itemText(i).right(1).toInt(&ok) == USBInfor.DeviceIndex && ok) {
                entry = i;
                break;
            }
        }
    }
    if (USBNameCbo->count() > 0)
        USBNameCbo->setCurrentIndex(entry);
}

// Enables the fields of one kind and disables those of the other two. The group boxes themselves
// stay enabled, because each holds its radio button, and a disabled box would make that kind
// impossible to choose.
void TPortSettingForm::EnableKind(int kind)
{
    const bool com = kind == PortCom;
    // The casts give the braced list a single element type; the loop cannot deduce one from a mix
    // of combo box and label pointers.
    for (QWidget *w : {static_cast<QWidget *>(cboPortName), static_cast<QWidget *>(cboBaudrate),
                       static_cast<QWidget *>(cboDataBits), static_cast<QWidget *>(cboStopbits),
                       static_cast<QWidget *>(cboParity), static_cast<QWidget *>(cboFlowControl),
                       static_cast<QWidget *>(COMNameLabel), static_cast<QWidget *>(BaudRateLabel),
                       static_cast<QWidget *>(DataBitsLabel), static_cast<QWidget *>(StopBitsLabel),
                       static_cast<QWidget *>(ProtocolLabel), static_cast<QWidget *>(ParityLabel)})
        w->setEnabled(com);
    NibbleLPTCBO->setEnabled(kind == PortLpt);
    LPTNameLabel->setEnabled(kind == PortLpt);
    USBNameCbo->setEnabled(kind == PortUsb);
    USBNameLabel->setEnabled(kind == PortUsb);
    // LPT has no link test; the box keeps its check for the other kinds.
    CheckConnect->setVisible(kind != PortLpt);
}

void TPortSettingForm::COMRadioClick()
{
    COMRadio->setChecked(true);
    EnableKind(PortCom);
}

void TPortSettingForm::LPTRadioClick()
{
    LPTRadio->setChecked(true);
    EnableKind(PortLpt);
}

void TPortSettingForm::USBRadioClick()
{
    USBRadio->setChecked(true);
    EnableKind(PortUsb);
}

// Only remembers the choice. PrinterModel takes it over when OK succeeds, so Cancel leaves the
// model as it was. With no entry selected the data is invalid and the earlier choice is kept.
void TPortSettingForm::PrinterNameCBO_MendleChange()
{
    const QVariant model = PrinterNameCBO_Mendle->currentData();
    if (model.isValid())
        ChosenModel = model.toInt();
}

// Does nothing when the main window or its PortPanel label does not exist.
void TPortSettingForm::SetPanelText(const QString &text)
{
    if (QWidget *main = FindMainForm()) {
        if (auto *panel = main->findChild<QLabel *>(QStringLiteral("PortPanel")))
            panel->setText(text);
    }
}

// Reads PortDisplayName, so callers must set that first, or the panel shows the earlier port.
void TPortSettingForm::ShowPortOnPanel()
{
    SetPanelText(PanelPrefix() + PortDisplayName);
}

// Gives up the configured port, not just the attempted one: a Cancel afterwards does not bring the
// earlier port back. The stored ComInfor, LPTInfor and USBInfor settings stay. Empty texts leave
// the status line alone, for callers that have already shown a message box.
void TPortSettingForm::TestFailed(const QString &en, const QString &cn)
{
    PortKind = PortNone;
    // No port is configured any more, so no name is left for the panel to show again.
    PortDisplayName.clear();
    SetPanelText(PanelPrefix());
    if (!en.isEmpty()) {
        if (IsEnglish())
            Label2->setText(en);
        else if (IsChinese())
            Label2->setText(cn);
    }
}

// Each failure ends in TestFailed and a return, which keeps the dialog open for another try; only
// a successful test gets down to step 5 and accept. Settings are copied from the controls after
// the test, so a failure leaves the stored ones unchanged.
void TPortSettingForm::OpenPortButtonClick()
{
    WaitCursor cursor;
    Label2->clear();
    // The tooltip goes as well, since not every failure below sets a new one and an old cause
    // would otherwise stay with a new message.
    Label2->setToolTip(QString());

    // 1. Nothing of an earlier configuration stays open.
    if (USBInfor.Handle != -1) {
        CloseHandleOfKind(PortUsb, USBInfor.Handle);
        USBInfor.Handle = -1;
    }
    if (ComInfor.Handle != -1) {
        CloseHandleOfKind(PortCom, ComInfor.Handle);
        ComInfor.Handle = -1;
    }
    if (PortKind == PortLpt && LPTInfor.Handle != -1) {
        CloseHandleOfKind(PortLpt, LPTInfor.Handle);
        LPTInfor.Handle = -1;
    }

    const QString failed = QStringLiteral("打开端口失败！");

    if (COMRadio->isChecked()) {
        // 2. Serial: test open with the dialog's write time-outs, optional line feed.
        const QString portName = cboPortName->currentText();
        const int baudRate = cboBaudrate->currentText().toInt();
        const int dataBits = cboDataBits->currentText().toInt();
        const int stopBits = cboStopbits->currentText().toInt();
        const QString flowControl = cboFlowControl->currentText();
        const QString parity = cboParity->currentText();
        const int handle = OpenComPort(portName, baudRate, dataBits, stopBits, flowControl, parity,
                                       WriteProfile::Dialog);
        if (handle == -1) {
            // LastOpenFailure keeps only the last open on this thread, so it is read before
            // anything else can open a port. The entry is the current one, so DescribePort also
            // renews the list's tooltip, which is copied to the status line below.
            DescribePort(cboPortName, cboPortName->currentIndex(), PortCom, LastOpenFailure());
            cursor.restore();
            TestFailed(QStringLiteral("Can't open the COM port!"), failed);
            Label2->setToolTip(cboPortName->toolTip());
            return;
        }
        // The line feed is sent only when the box is checked. The handle must be closed on this
        // path too, as the test handle is never stored in ComInfor.
        if (CheckConnect->isChecked() && !SendToPrinter(PortCom, handle, &TestByte, 1)) {
            CloseHandleOfKind(PortCom, handle);
            cursor.restore();
            TestFailed(QStringLiteral("Can't open the COM port!"), failed);
            return;
        }
        CloseHandleOfKind(PortCom, handle);
        ComInfor.DataBits = dataBits;
        ComInfor.PortName = portName;
        ComInfor.BaudRate = baudRate;
        ComInfor.StopBits = stopBits;
        ComInfor.FlowControl = flowControl;
        ComInfor.Parity = parity;
        // The name comes before the panel update, which reads it.
        PortDisplayName = portName;
        ShowPortOnPanel();
        PortKind = PortCom;
    } else if (LPTRadio->isChecked()) {
        // 3. Parallel: an open is the whole test.
        const QString portName = NibbleLPTCBO->currentText();
        const int handle = OpenLptPort(portName);
        if (handle == -1) {
            DescribePort(NibbleLPTCBO, NibbleLPTCBO->currentIndex(), PortLpt, LastOpenFailure());
            cursor.restore();
            TestFailed(QStringLiteral("Can't open the LPT port!"), failed);
            Label2->setToolTip(NibbleLPTCBO->toolTip());
            return;
        }
        CloseHandleOfKind(PortLpt, handle);
        LPTInfor.PortName = portName;
        // The list runs from LPT1 upwards without gaps, so index 1, "LPT2", gives port number 2.
        LPTInfor.PortNumber = NibbleLPTCBO->currentIndex() + 1;
        PortDisplayName = portName;
        ShowPortOnPanel();
        PortKind = PortLpt;
    } else if (USBRadio->isChecked()) {
        // 4. USB: exactly one printer may be on-line.
        if (USBNameCbo->count() >= 2) {
            cursor.restore();
            OutputInformation(QStringLiteral("Please make sure that only one USB-Printer is on-line at the same time!"),
                              QStringLiteral("请确认只连接有一台USB设备！"), this);
            TestFailed({}, {});
            return;
        }
        const QString entry = USBNameCbo->currentText();
        bool isNumber = false;
        // Takes the number from the end of the entry, as in FormCreate: "QXUSB-3" opens device 3.
        // An entry without a digit there is treated like a failed open.
        const int number = entry.right(1).toInt(&isNumber);
        const int handle = isNumber ? OpenDeviceX(number) : -1;
        if (handle == -1) {
            cursor.restore();
            // A plain box with the English text whatever the language.
            ShowMessage(this, {MessageKind::Plain, QStringLiteral("VELTARUtility"),
                               QStringLiteral("Can't open the USB port!")});
            TestFailed({}, {});
            return;
        }
        if (CheckConnect->isChecked()) {
            const int written = uWrite(handle, 0, &TestByte, 1);
            // Only the low 16 bits of the result are compared with the one byte sent. A result of
            // 0x10001 passes, while 0 and -1, whose low bits are 0xFFFF, fail.
            if ((written & 0xFFFF) != 1) {
                CloseDevice(handle);
                cursor.restore();
                TestFailed(QStringLiteral("Can't open the USB port!"), failed);
                return;
            }
        }
        PortKind = PortUsb;
        CloseDevice(handle);
        USBInfor.DeviceIndex = number;
        USBInfor.DeviceName = entry;
        PortDisplayName = entry;
        ShowPortOnPanel();
    }

    // 5. The model, and the main window's menus for a configured port.
    PrinterModel = ChosenModel;
    if (QWidget *main = FindMainForm()) {
        // Menus that are not found are skipped; the port stays configured all the same.
        if (auto *bundler = main->findChild<QMenu *>(QStringLiteral("BundlerMenu")))
            bundler->setEnabled(false);
        if (auto *ad = main->findChild<QAction *>(QStringLiteral("ADConverterMenu")))
            ad->setEnabled(true);
    }
    cursor.restore();
    accept();
}

void TPortSettingForm::CancelButtonClick()
{
    reject();
}

// Blocks until the dialog is closed. The constructor has already set the English captions, so
// SetLanguage comes before exec and the user sees only the final language. The result of exec is
// not needed, because OK has written the shared settings by then.
void ShowPortSettingDialog(QWidget *owner)
{
    auto *dialog = new TPortSettingForm(owner);
    dialog->SetLanguage(CurrentLanguage);
    dialog->exec();
    delete dialog;
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_PortSetting.cpp"
