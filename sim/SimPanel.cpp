/*
 * Builds the control window of the simulated printer and keeps window and printer in step. A timer
 * runs refresh every 100 ms, which copies status, faults, counters and newly received bytes from
 * the printer into the widgets. Edits by the user go the other way, through applyStatus for the
 * status bytes and applyFaults for the fault settings. Since the same widgets serve both
 * directions, refresh blocks their signals while it sets them, or its own updates would be written
 * back as edits. m_logged holds, for each line, how many received bytes have already been shown.
 */
#include "sim/SimPanel.h"

#include "sim/PaperView.h"
#include "sim/PrinterEngine.h"
#include "sim/SensorPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace sim {

namespace {

// The working states of status byte 3 (bits 0..4); bit 4 marks a fault.
const char *const stateNames[8] = {"Idle",          "Printing",          "Cutting",
                                   "Presenter paper present", "Presenter wait status", "Presenter paper retract",
                                   "Presenter paper eject",   "Auto feeding"};

constexpr int LogIntervalMs = 100; // received bytes are shown in batches
// A batch of 40 new bytes becomes rows of 16, 16 and 8; the next batch starts a new row rather
// than filling up the short one.
constexpr int LogBytesPerLine = 16;

// An empty path shows as a dash, so a line that is not in use still has its row. The text can be
// selected with the mouse for copying.
QLabel *pathLabel(const QString &text, const char *name)
{
    auto *label = new QLabel(text.isEmpty() ? QStringLiteral("-") : text);
    label->setObjectName(QLatin1String(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// Preselects the printer's present setting before connecting the signal, so building the box does
// not write a setting back to the printer.
QComboBox *SimPanel::dataBitsChoice()
{
    // The printer's own serial data length; a data-length switch from the host changes it too.
    auto *bits = new QComboBox;
    bits->setObjectName(QStringLiteral("cboDataBits"));
    bits->setAccessibleName(QStringLiteral("Serial data bits"));
    bits->addItems({QStringLiteral("8"), QStringLiteral("7")});
    bits->setCurrentText(QString::number(m_printer.serialDataBits()));
    connect(bits, &QComboBox::currentTextChanged, this,
            [this](const QString &text) { m_printer.setSerialDataBits(text.toInt()); });
    return bits;
}

SimPanel::SimPanel(VirtualPrinter &printer, const std::string &serialPath, const std::string &parallelPath,
                   const std::vector<std::string> &usbPaths, const std::string &tcpAddress, QWidget *parent)
    : QWidget(parent), m_printer(printer)
{
    setObjectName(QStringLiteral("SimPanel"));
    setWindowTitle(QStringLiteral("VELTAR virtual printer"));

    // Lines
    auto *lines = new QGroupBox(QStringLiteral("Lines"));
    auto *linesForm = new QFormLayout(lines);
    auto *model = new QLabel(QString::fromStdString(printer.printerName()));
    model->setObjectName(QStringLiteral("lblModel"));
    linesForm->addRow(QStringLiteral("Model:"), model);
    linesForm->addRow(QStringLiteral("Serial:"), pathLabel(QString::fromStdString(serialPath), "lblSerialPath"));
    linesForm->addRow(QStringLiteral("Parallel:"),
                      pathLabel(QString::fromStdString(parallelPath), "lblParallelPath"));
    QStringList usb;
    for (std::size_t n = 0; n < usbPaths.size(); ++n)
        usb << QStringLiteral("QXUSB-%1  %2").arg(n).arg(QString::fromStdString(usbPaths[n]));
    linesForm->addRow(QStringLiteral("USB:"), pathLabel(usb.join(QLatin1Char('\n')), "lblUsbDevices"));
    linesForm->addRow(QStringLiteral("TCP:"), pathLabel(QString::fromStdString(tcpAddress), "lblTcpAddress"));
    linesForm->addRow(QStringLiteral("Serial data bits:"), dataBitsChoice());

    // Status
    auto *status = new QGroupBox(QStringLiteral("Status"));
    auto *statusGrid = new QGridLayout(status);
    // byteIndex counts from 1, as the status bytes are numbered, while the array from status()
    // counts from 0. Paper end {1, 2} is therefore bit 2, mask 0x04, of element 0.
    const struct {
        const char *name;
        const char *text;
        int byteIndex;
        int bit;
    } bits[] = {
        {"chkPaperEnd", "Paper end", 1, 2},         {"chkPaperNearEnd", "Paper near end", 1, 0},
        {"chkHeadUp", "Head up", 1, 1},             {"chkCutterJam", "Cutter jam", 1, 4},
        {"chkPresenterJam", "Presenter jam", 2, 2}, {"chkTphTooHot", "TPH too hot", 1, 3},
    };
    int row = 0;
    for (const auto &b : bits) {
        auto *box = new QCheckBox(QLatin1String(b.text));
        box->setObjectName(QLatin1String(b.name));
        // Two boxes to a grid row: the fifth, Presenter jam, has row 4 and lands in grid row 2,
        // column 0. The six boxes fill grid rows 0 to 2, so the working state and the status bytes
        // below use rows 3 and 4; a seventh box would collide with them.
        statusGrid->addWidget(box, row / 2, row % 2);
        m_bits.push_back({box, b.byteIndex, b.bit});
        connect(box, &QCheckBox::toggled, this, &SimPanel::applyStatus);
        ++row;
    }
    m_state = new QComboBox;
    m_state->setObjectName(QStringLiteral("cboWorkingState"));
    // Each entry carries its code as item data, and refresh and applyStatus go by that data, not
    // by the position or the text. Fault 1 with code 2 gives 0x12, shown as "12  Cutting (fault)".
    for (int fault = 0; fault < 2; ++fault)
        for (int code = 0; code < 8; ++code)
            m_state->addItem(QStringLiteral("%1  %2%3")
                                 .arg(fault * 0x10 + code, 2, 16, QLatin1Char('0'))
                                 .arg(QLatin1String(stateNames[code]))
                                 .arg(fault ? QStringLiteral(" (fault)") : QString()),
                             fault * 0x10 + code);
    // Connected only after the entries are in: adding the first entry to an empty combo box
    // changes its current index, which would run applyStatus and write to the printer while the
    // labels that refresh fills do not exist yet.
    connect(m_state, &QComboBox::currentIndexChanged, this, &SimPanel::applyStatus);
    auto *stateRow = new QHBoxLayout;
    stateRow->addWidget(new QLabel(QStringLiteral("Working state:")));
    stateRow->addWidget(m_state, 1);
    statusGrid->addLayout(stateRow, 3, 0, 1, 2);
    m_statusBytes = new QLabel;
    m_statusBytes->setObjectName(QStringLiteral("lblStatusBytes"));
    statusGrid->addWidget(m_statusBytes, 4, 0, 1, 2);

    // Faults
    auto *faults = new QGroupBox(QStringLiteral("Faults"));
    auto *faultGrid = new QGridLayout(faults);
    auto makeBox = [this](const char *name, const char *text) {
        auto *box = new QCheckBox(QLatin1String(text));
        box->setObjectName(QLatin1String(name));
        connect(box, &QCheckBox::toggled, this, &SimPanel::applyFaults);
        return box;
    };
    // The range and starting value are set before the connect. applyFaults reads all the fault
    // boxes and spin boxes, and some of them are still null while this group is being built.
    auto makeSpin = [this](const char *name, int min, int max, int value, const char *suffix) {
        auto *spin = new QSpinBox;
        spin->setObjectName(QLatin1String(name));
        spin->setRange(min, max);
        spin->setValue(value);
        spin->setSuffix(QLatin1String(suffix));
        connect(spin, &QSpinBox::valueChanged, this, &SimPanel::applyFaults);
        return spin;
    };
    m_silent = makeBox("chkSilent", "Silent");
    m_garble = makeBox("chkGarble", "Garble replies");
    m_dropped = makeBox("chkLineDropped", "Line dropped");
    m_holdCts = makeBox("chkHoldCts", "Hold CTS");
    m_short = makeBox("chkShort", "Answer short by");
    // The two amounts count only while the box beside them is ticked; otherwise applyFaults sends
    // 0, which stands for off. That is why their ranges start at 1.
    m_shortBy = makeSpin("spnShortBy", 1, 9999, 1, " byte");
    connect(m_shortBy, &QSpinBox::valueChanged, this,
            [this](int n) { m_shortBy->setSuffix(n == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes")); });
    m_late = makeBox("chkLate", "Answer late by");
    m_lateMs = makeSpin("spnLateMs", 1, 60000, 3500, " ms");
    m_lateMs->setSingleStep(100);
    faultGrid->addWidget(m_silent, 0, 0);
    faultGrid->addWidget(m_garble, 0, 1);
    faultGrid->addWidget(m_dropped, 1, 0);
    faultGrid->addWidget(m_holdCts, 1, 1);
    faultGrid->addWidget(m_short, 2, 0);
    faultGrid->addWidget(m_shortBy, 2, 1);
    faultGrid->addWidget(m_late, 3, 0);
    faultGrid->addWidget(m_lateMs, 3, 1);

    // Received bytes
    auto *received = new QGroupBox(QStringLiteral("Received"));
    auto *receivedLayout = new QVBoxLayout(received);
    m_log = new QPlainTextEdit;
    m_log->setObjectName(QStringLiteral("memoLog"));
    m_log->setReadOnly(true);
    // Each appended row is a block of its own, so the view keeps the latest 5000 rows and drops
    // the oldest as new ones come in.
    m_log->setMaximumBlockCount(5000);
    m_log->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_log->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_log->setMinimumHeight(180);
    receivedLayout->addWidget(m_log);
    auto *logRow = new QHBoxLayout;
    m_counters = new QLabel;
    m_counters->setObjectName(QStringLiteral("lblCounters"));
    auto *clear = new QPushButton(QStringLiteral("&Clear"));
    clear->setObjectName(QStringLiteral("btnClearLog"));
    // Empties the view only. The counts in m_logged stay as they are, so rows cleared here do not
    // come back at the next refresh.
    connect(clear, &QPushButton::clicked, m_log, &QPlainTextEdit::clear);
    logRow->addWidget(m_counters, 1);
    logRow->addWidget(clear);
    receivedLayout->addLayout(logRow);
    m_download = new QLabel;
    m_download->setObjectName(QStringLiteral("lblDownload"));
    m_download->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_download->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The digest may be cut off in a narrow window rather than widen it past the screen.
    m_download->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    receivedLayout->addWidget(m_download);

    auto *left = new QVBoxLayout;
    left->addWidget(lines);
    left->addWidget(status);
    left->addWidget(faults);
    left->addWidget(new SensorPanel(printer));
    left->addStretch(1);
    // Paper
    auto *paper = new QGroupBox(QStringLiteral("Paper"));
    auto *paperLayout = new QVBoxLayout(paper);
    m_paper = new PaperView(printer);
    paperLayout->addWidget(m_paper, 1);
    m_paperLeft = new QLabel;
    m_paperLeft->setObjectName(QStringLiteral("lblPaperLeft"));
    paperLayout->addWidget(m_paperLeft);

    // Attaching the layouts to the panel gives the widgets created above without a parent their
    // parents, so they are deleted together with the panel.
    auto *top = new QHBoxLayout(this);
    top->addLayout(left);
    top->addWidget(received, 1);
    top->addWidget(paper, 1);
    resize(1240, 660);

    // Bytes received before the panel opened are not repeated.
    for (Line line : {Line::Serial, Line::Parallel, Line::Usb, Line::Network})
        m_logged[static_cast<std::size_t>(line)] = m_printer.received(line).size();
    // The timer and the first refresh come last because refresh uses nearly every widget made
    // above. The direct call fills the controls at once instead of one interval later.
    m_timer = new QTimer(this);
    m_timer->setInterval(LogIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &SimPanel::refresh);
    m_timer->start();
    refresh();
}

// Runs on each timer tick and again at the end of applyStatus. It only reads from the printer, so
// repeating it changes nothing there.
void SimPanel::refresh()
{
    // State set elsewhere (the control commands) shows here without echoing back.
    const auto s = m_printer.status();
    // Without the blocker, a bit changed by the printer would toggle its box and run applyStatus
    // while the boxes after it still show old values, and those old values would overwrite the new
    // status.
    for (auto &b : m_bits) {
        const QSignalBlocker block(b.box);
        b.box->setChecked(s[static_cast<std::size_t>(b.byteIndex - 1)] & (1u << b.bit));
    }
    {
        const QSignalBlocker block(m_state);
        // Bits 0..4 are looked up among the item data: 0x12 is found at index 10. A code without
        // an entry gives -1, which leaves the list with nothing selected, and applyStatus then
        // leaves the state bits alone.
        const int index = m_state->findData(s[2] & 0x1F);
        m_state->setCurrentIndex(index); // codes 08..0F and 18..1F have no entry
    }
    m_statusBytes->setText(QStringLiteral("Status bytes: %1").arg(QString::fromStdString(hexText(s.data(), s.size()))));
    m_paper->refresh(s[2] & 0x1F);
    const double left = m_printer.paperLeftMm();
    // The mask drops the fault bit and keeps the index within the eight names, so 0x12 reads
    // "Cutting" here just as 0x02 does.
    const QString state = QString::fromLatin1(stateNames[s[2] & 0x07]);
    // A negative length stands for a roll without an end, so it is tested before any millimetres
    // are shown.
    m_paperLeft->setText(left < 0 ? QStringLiteral("%1 · paper roll endless").arg(state)
                                  : QStringLiteral("%1 · paper left %2 mm").arg(state).arg(qRound(left)));

    const Faults f = m_printer.faults();
    // The last two faults are amounts rather than switches; their boxes are ticked whenever the
    // amount is above 0.
    for (auto [box, on] : {std::pair{m_silent, f.silent}, {m_garble, f.garble}, {m_dropped, f.lineDropped},
                           {m_holdCts, f.holdCts}, {m_short, f.answerShortBy > 0}, {m_late, f.answerLateMs > 0}}) {
        const QSignalBlocker block(box);
        box->setChecked(on);
    }
    for (auto [spin, value] : {std::pair{m_shortBy, f.answerShortBy}, {m_lateMs, f.answerLateMs}}) {
        // An amount of 0 means the fault is off and leaves the number in the spin box alone.
        // Unticking "Answer late by" at 3500 ms thus keeps 3500 there for the next time it is
        // ticked.
        if (value > 0 && spin->value() != value) {
            const QSignalBlocker block(spin);
            spin->setValue(value);
        }
    }
    m_counters->setText(QStringLiteral("Feeds %1   Cuts %2   Resets %3   Receipts %4")
                            .arg(m_printer.feedCount())
                            .arg(m_printer.cutCount())
                            .arg(m_printer.resetCount())
                            .arg(m_printer.lastReceiptNumber()));

    m_download->setText(QStringLiteral("Download: %1 bytes\nSHA-256: %2")
                            .arg(m_printer.downloadSize())
                            .arg(QString::fromStdString(m_printer.downloadSha256())));

    QStringList lines;
    // The lines are taken one after the other, so bytes that came in on two lines within one
    // interval are shown grouped by line, not in the order they arrived.
    for (Line line : {Line::Serial, Line::Parallel, Line::Usb, Line::Network}) {
        const auto bytes = m_printer.received(line);
        // Taken by reference, because the loop below advances the stored count itself.
        auto &logged = m_logged[static_cast<std::size_t>(line)];
        if (bytes.size() < logged)
            logged = 0; // the log was cleared
        const QString name = QLatin1String(lineCaption(line));
        // With 100 bytes shown and 140 received, rows start at 100, 116 and 132, the last one with
        // 8 bytes, and the count ends at exactly 140. Advancing by a full 16 at the end would give
        // 148, and the next refresh would take the record for a cleared one and show it all again.
        for (; logged < bytes.size(); logged += std::min<std::size_t>(LogBytesPerLine, bytes.size() - logged))
            lines << name + QStringLiteral("  ") +
                         QString::fromStdString(hexText(bytes.data() + logged,
                                                        std::min<std::size_t>(LogBytesPerLine, bytes.size() - logged)));
    }
    // Appending an empty text would add a blank row on every tick without new bytes.
    if (!lines.isEmpty())
        m_log->appendPlainText(lines.join(QLatin1Char('\n')));
}

// Runs for a change of any status box or of the working state. It starts from the printer's
// present bytes and replaces only the bits that have a control here, so the others keep their
// values.
void SimPanel::applyStatus()
{
    auto s = m_printer.status();
    for (const auto &b : m_bits) {
        auto &byte = s[static_cast<std::size_t>(b.byteIndex - 1)];
        const auto mask = static_cast<std::uint8_t>(1u << b.bit);
        byte = b.box->isChecked() ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
    }
    // The upper three bits of byte 3 have no control and are kept: 0xA3 with entry 0x12 chosen
    // becomes 0xA0 | 0x12 = 0xB2. With no entry selected the whole byte stays as read.
    if (m_state->currentIndex() >= 0)
        s[2] = static_cast<std::uint8_t>((s[2] & 0xE0) | m_state->currentData().toInt());
    m_printer.setStatus(s);
    // Shows the new status bytes and paper state at once rather than at the next tick.
    refresh();
}

// Starts from the present settings, so a fault setting without a control here keeps its value.
// Every control is read again whichever one changed, which lets one slot serve them all.
void SimPanel::applyFaults()
{
    Faults f = m_printer.faults();
    f.silent = m_silent->isChecked();
    f.garble = m_garble->isChecked();
    f.lineDropped = m_dropped->isChecked();
    f.holdCts = m_holdCts->isChecked();
    f.answerShortBy = m_short->isChecked() ? m_shortBy->value() : 0;
    f.answerLateMs = m_late->isChecked() ? m_lateMs->value() : 0;
    m_printer.setFaults(f);
}

} // namespace sim

// The class's moc output, compiled with this file rather than on its own.
#include "moc_SimPanel.cpp"
