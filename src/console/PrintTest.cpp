/*
 * Runs a modal console for a printer: the Input box is turned into bytes and sent through the
 * port, replies appear in the Receive box, and outcomes in the Notice box. The constructor builds
 * the controls and then opens the port. FormDestroy, reached from done() or the destructor,
 * cancels the receive threads, logs what they left and closes the port, in that order. The threads
 * hand their items over through m_inbox, and a timer shows them in batches on the UI thread. The
 * Receive box is only a view of m_received, while the Input box has no bytes behind it and is
 * converted from its text each time.
 */
#include "console/PrintTest.h"

#include "console/ConsoleNotices.h"
#include "console/GetBufThread.h"
#include "console/PrintTestParts.h"
#include "link/PrinterLink.h"
#include "storage/ConfigFile.h"
#include "storage/SafeFile.h"
#include "ui/FileDialogs.h"
#include "ui/Help.h"
#include "ui/Language.h"
#include "ui/Messages.h"
#include "ui/ViewToggle.h"
#include "ui/WaitCursor.h"
#include "usb/QxUsbInt.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

namespace veltar {

namespace {

// control must equal the object name given in buildControls, because ApplyLanguage finds the
// widget by it; a row that matches nothing is passed over without a message.
struct CaptionRow {
    const char *control;
    const char *english;
    const char *chinese;
};

// The window's captions; the English ones are also the design captions.
const CaptionRow Captions[] = {
    {"PrintTestForm", "User Command", "用户指令"},
    {"GroupBox2", "Input", "发送区"},
    {"GroupBox1", "Notice", "提示"},
    {"GroupBox4", "Receive", "接收区"},
    {"GroupBox3", "Command", "命令"},
    {"PrintFileButton", "&Open File", "打开文件(&O)"},
    {"SaveFileButton", "Sa&ve File", "保存文件(&V)"},
    {"SaveFileButton1", "Sa&ve File", "保存文件(&V)"},
    {"ExcuteCommandButton", "&Send", "发送(&S)"},
    {"ClearButton1", "&Clear", "清空(&C)"},
    {"HexFormatCheckBox", "&Hex Format", "十六进制(&H)"},
    {"DisplayButton", "&Display", "显示(&D)"},
    {"ClearButton2", "C&lear", "清空(&L)"},
    {"HexFormatCheckBox1", "Hex &Format", "十六进制(&F)"},
    {"PrinterResetButton", "&Reset Printer", "打印机复位(&R)"},
    {"ClearButton", "Cle&ar Error", "打印机排错(&A)"},
    {"BundlerButton", "Bu&ndler", "容纸器(&N)"},
    {"FeedPaperButton", "F&eed Paper", "打印机进纸(&E)"},
    {"CutButton", "C&ut Paper", "打印机切纸(&U)"},
    {"SelfTestButton", "&Print self-test", "打印自检页(&P)"},
    {"ExitButton", "E&xit", "退出(&X)"},
};

// The boxes have no caption of their own: their group's caption names them.
const CaptionRow BoxNames[] = {
    {"CommandCombo", "Input", "发送区"},
    {"OutputInfor", "Notice", "提示"},
    {"ReceiveMemo", "Receive", "接收区"},
};

// Index 0 is English and 1 is Chinese.
const char *const HistoryListName[] = {"Input history", "输入历史"};

// The receive threads' items wait this long before they are shown together.
constexpr int ShowBatchMs = 40;

} // namespace

// With CustomizeWindowHint the title bar has just the parts listed: title, system menu and close
// button, so the window has no minimize or maximize button.
TPrintTestForm::TPrintTestForm(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("PrintTestForm"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 9)); // the design font; ApplyLanguage may replace it
    // Held by shared pointer because a USB thread may outlive the window and still post into it.
    m_inbox = std::make_shared<ReceiveInbox>(this);
    m_showTimer = new QTimer(this);
    // Fires once per start, so every batch of items needs a new start.
    m_showTimer->setSingleShot(true);
    m_showTimer->setInterval(ShowBatchMs);
    connect(m_showTimer, &QTimer::timeout, this, &TPrintTestForm::ShowReceivedItems);
    buildControls();
    // Needs the controls to exist, as it looks them up by name; any language but "Chinese", the
    // empty one included, gives the English captions.
    ApplyLanguage(QString()); // design captions
    InstallHelpKey(this);
    // Comes after buildControls because it writes to the Notice box when the port does not open,
    // and disables buttons by the kind of port.
    FormCreate();
    // Left on without a file (Printer.ini edited by hand): off.
    m_logPath = ReadIniValue(PrinterIniPath(), printtest::ViewSection, printtest::LogFileKey);
    // The toggle is already connected, so unticking it here runs SessionLogToggled as a click
    // would.
    if (SessionLogToggle->isChecked() && m_logPath.isEmpty())
        SessionLogToggle->setChecked(false);
    // A box that is ticked already sends no signal at this point, so its handler is called
    // directly.
    if (HistoryToggle->isChecked())
        HistoryToggled(true);
}

// Covers a window deleted without done(); after done() the call returns at once.
TPrintTestForm::~TPrintTestForm() { FormDestroy(); }

void TPrintTestForm::buildControls()
{
    // Connects the click to the handler as well; the object name is what ApplyLanguage later uses
    // to find the caption.
    auto makeButton = [this](const char *name, QWidget *parent, void (TPrintTestForm::*handler)()) {
        auto *button = new QPushButton(parent);
        button->setObjectName(QString::fromLatin1(name));
        // Push buttons in a dialog are auto-default otherwise, and Enter could then press one and
        // send a command.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, handler);
        return button;
    };
    auto makeBox = [](const char *name, QWidget *parent, bool readOnly) {
        auto *box = new QPlainTextEdit(parent);
        box->setObjectName(QString::fromLatin1(name));
        box->setReadOnly(readOnly);
        // Tab moves to the next control, so the keyboard can leave the box and no tab character is
        // typed into it.
        box->setTabChangesFocus(true);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        return box;
    };
    auto makeGroup = [this](const char *name) {
        auto *group = new QGroupBox(this);
        group->setObjectName(QString::fromLatin1(name));
        return group;
    };

    // Input: the box, then its view switch and buttons.
    GroupBox2 = makeGroup("GroupBox2");
    CommandCombo = makeBox("CommandCombo", GroupBox2, false);
    // Lets eventFilter see key presses and input-method text before the box does, and refuse them
    // in hex view.
    CommandCombo->installEventFilter(this);
    HexFormatCheckBox = new QCheckBox(GroupBox2);
    HexFormatCheckBox->setObjectName(QStringLiteral("HexFormatCheckBox"));
    // Ticked before the connection is made, so that the handler does not run while the window is
    // still being built.
    HexFormatCheckBox->setChecked(true);
    connect(HexFormatCheckBox, &QCheckBox::toggled, this, &TPrintTestForm::HexFormatCheckBoxClick);
    HistoryToggle = new TViewToggle(QStringLiteral("ConsoleHistory"), "History", "历史记录", GroupBox2);
    connect(HistoryToggle, &QCheckBox::toggled, this, &TPrintTestForm::HistoryToggled);
    HistoryCombo = new QComboBox(GroupBox2);
    HistoryCombo->setObjectName(QStringLiteral("HistoryCombo"));
    // The width follows the minimum length set below and not the entries; a long entry would
    // otherwise widen the whole window.
    HistoryCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    HistoryCombo->setMinimumContentsLength(20);
    HistoryCombo->setVisible(false);
    // activated comes only from a choice by the user, so filling the list from code does not call
    // HistoryChosen.
    connect(HistoryCombo, &QComboBox::activated, this, &TPrintTestForm::HistoryChosen);
    PrintFileButton = makeButton("PrintFileButton", GroupBox2, &TPrintTestForm::PrintFileButtonClick);
    SaveFileButton = makeButton("SaveFileButton", GroupBox2, &TPrintTestForm::SaveFileButtonClick);
    ExcuteCommandButton = makeButton("ExcuteCommandButton", GroupBox2, &TPrintTestForm::ExcuteCommandButtonClick);
    ClearButton1 = makeButton("ClearButton1", GroupBox2, &TPrintTestForm::ClearButton1Click);
    {
        auto *row = new QHBoxLayout;
        row->addWidget(HexFormatCheckBox);
        row->addWidget(HistoryToggle);
        row->addStretch(1);
        for (QPushButton *b : {PrintFileButton, SaveFileButton, ExcuteCommandButton, ClearButton1})
            row->addWidget(b);
        auto *layout = new QVBoxLayout(GroupBox2);
        layout->addWidget(HistoryCombo);
        layout->addWidget(CommandCombo, 1);
        layout->addLayout(row);
    }

    // Receive: the box, then its view switch and buttons.
    GroupBox4 = makeGroup("GroupBox4");
    ReceiveMemo = makeBox("ReceiveMemo", GroupBox4, true);
    HexFormatCheckBox1 = new QCheckBox(GroupBox4);
    HexFormatCheckBox1->setObjectName(QStringLiteral("HexFormatCheckBox1"));
    // Also ticked before connecting: the handler renders the Receive box, and the toggles created
    // below do not exist yet.
    HexFormatCheckBox1->setChecked(true);
    connect(HexFormatCheckBox1, &QCheckBox::toggled, this, &TPrintTestForm::HexFormatCheckBox1Click);
    TimestampsToggle = new TViewToggle(QStringLiteral("ConsoleTimestamps"), "Timestamps", "时间戳", GroupBox4);
    connect(TimestampsToggle, &QCheckBox::toggled, this, &TPrintTestForm::TimestampsToggled);
    SessionLogToggle = new TViewToggle(QStringLiteral("ConsoleSessionLog"), "Session Log", "会话日志", GroupBox4);
    connect(SessionLogToggle, &QCheckBox::toggled, this, &TPrintTestForm::SessionLogToggled);
    DisplayButton = makeButton("DisplayButton", GroupBox4, &TPrintTestForm::DisplayButtonClick);
    SaveFileButton1 = makeButton("SaveFileButton1", GroupBox4, &TPrintTestForm::SaveFileButton1Click);
    ClearButton2 = makeButton("ClearButton2", GroupBox4, &TPrintTestForm::ClearButton2Click);
    {
        auto *row = new QHBoxLayout;
        row->addWidget(HexFormatCheckBox1);
        row->addWidget(TimestampsToggle);
        row->addWidget(SessionLogToggle);
        row->addStretch(1);
        for (QPushButton *b : {DisplayButton, SaveFileButton1, ClearButton2})
            row->addWidget(b);
        auto *layout = new QVBoxLayout(GroupBox4);
        layout->addWidget(ReceiveMemo, 1);
        layout->addLayout(row);
    }

    // Notice: outcome lines.
    GroupBox1 = makeGroup("GroupBox1");
    OutputInfor = makeBox("OutputInfor", GroupBox1, true);
    (new QVBoxLayout(GroupBox1))->addWidget(OutputInfor);

    // Command: the quick commands, one under the other.
    GroupBox3 = makeGroup("GroupBox3");
    PrinterResetButton = makeButton("PrinterResetButton", GroupBox3, &TPrintTestForm::PrinterResetButtonClick);
    ClearButton = makeButton("ClearButton", GroupBox3, &TPrintTestForm::ClearButtonClick);
    FeedPaperButton = makeButton("FeedPaperButton", GroupBox3, &TPrintTestForm::FeedPaperButtonClick);
    CutButton = makeButton("CutButton", GroupBox3, &TPrintTestForm::CutButtonClick);
    SelfTestButton = makeButton("SelfTestButton", GroupBox3, &TPrintTestForm::SelfTestButtonClick);
    BundlerButton = makeButton("BundlerButton", GroupBox3, nullptr);
    {
        auto *layout = new QVBoxLayout(GroupBox3);
        for (QPushButton *b : {PrinterResetButton, ClearButton, FeedPaperButton, CutButton, SelfTestButton, BundlerButton})
            layout->addWidget(b);
        layout->addStretch(1);
    }
    ExitButton = makeButton("ExitButton", this, &TPrintTestForm::ExitButtonClick);

    auto *grid = new QGridLayout(this);
    grid->addWidget(GroupBox2, 0, 0);
    grid->addWidget(GroupBox4, 1, 0);
    grid->addWidget(GroupBox1, 2, 0);
    // Spans the Input and Receive rows, which leaves the Notice row of this column to the Exit
    // button.
    grid->addWidget(GroupBox3, 0, 1, 2, 1);
    grid->addWidget(ExitButton, 2, 1, Qt::AlignBottom);
    grid->setRowStretch(0, 3);
    grid->setRowStretch(1, 3);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(0, 1);
    // The user cannot resize the window; it takes the size the layout asks for, and so grows or
    // shrinks with the box heights set in ApplyLanguage.
    grid->setSizeConstraint(QLayout::SetFixedSize);

}

void TPrintTestForm::ApplyLanguage(const QString &language)
{
    const bool chinese = language == QLatin1String("Chinese");
    QFont languageFont;
    // Set before the line height is measured at the end, since the box heights depend on it. When
    // the call returns false, the font stays as it was.
    if (FontForLanguage(language, &languageFont))
        setFont(languageFont);
    for (const CaptionRow &row : Captions) {
        const QString text = QString::fromUtf8(chinese ? row.chinese : row.english);
        const QString name = QString::fromLatin1(row.control);
        // findChild searches only below the window, so the window's own row is recognized by its
        // object name. QAbstractButton covers push buttons and check boxes alike.
        if (name == objectName())
            setWindowTitle(text);
        else if (auto *button = findChild<QAbstractButton *>(name))
            button->setText(text);
        else if (auto *group = findChild<QGroupBox *>(name))
            group->setTitle(text);
    }
    for (const CaptionRow &row : BoxNames) {
        if (auto *box = findChild<QPlainTextEdit *>(QString::fromLatin1(row.control)))
            box->setAccessibleName(QString::fromUtf8(chinese ? row.chinese : row.english));
    }
    // The loop above has just put the "Display" caption back, which would be wrong while reception
    // runs.
    if (m_receiveRunning)
        DisplayButton->setText(QString::fromUtf8(chinese ? printtest::StopCaption[1] : printtest::StopCaption[0]));
    for (TViewToggle *toggle : {HistoryToggle, TimestampsToggle, SessionLogToggle})
        toggle->ApplyLanguage(language);
    m_language = language;
    HistoryCombo->setAccessibleName(QString::fromUtf8(HistoryListName[chinese ? 1 : 0]));
    HistoryCombo->setPlaceholderText(QString::fromUtf8(HistoryListName[chinese ? 1 : 0]));
    FillHistoryCombo();

    // Room for about eight lines of input, ten of received data and four
    // notices in the window's font; the fixed window size follows.
    const int line = QFontMetrics(font()).lineSpacing();
    CommandCombo->setFixedHeight(8 * line + 12);
    ReceiveMemo->setFixedHeight(10 * line + 12);
    OutputInfor->setFixedHeight(4 * line + 12);
    for (QPlainTextEdit *box : {CommandCombo, ReceiveMemo, OutputInfor})
        box->setMinimumWidth(440);
}

// ---- lifecycle ----------------------------------------------------------------------

int TPrintTestForm::PortHandle() const
{
    // Looked up at each call and not kept, because a failed USB send sets the recorded handle to
    // -1. The same -1 stands for having no port.
    switch (PortKind.load()) {
    case PortCom: return ComInfor.Handle;
    case PortLpt: return LPTInfor.Handle;
    case PortUsb: return USBInfor.Handle;
    default: return -1;
    }
}

void TPrintTestForm::FormCreate()
{
    BundlerButton->setEnabled(false);
    // One copy, so that the tests below agree with each other.
    const int kind = PortKind;
    // Display is for continuous reception on a serial line; USB is read once after each send
    // instead. This comes before the open, so the button stays disabled when that fails.
    if (kind == PortUsb)
        DisplayButton->setEnabled(false);
    if (kind == PortNone)
        return;
    // Closes a handle of this kind that is still recorded, then opens the port.
    if (!OpenPrinterPort()) {
        // The window stays open after a failure, so text can still be edited, converted and saved.
        OutputInformation(ConsoleOpenFailedText());
        return;
    }
    if (kind == PortLpt)
        DisplayButton->setEnabled(false);
    else if (kind == PortUsb)
        SetUSBTimeouts(USBInfor.Handle, 20, 900); // writes 20 s, reads 900 ms
}

void TPrintTestForm::FormDestroy()
{
    // A normal close comes here twice, from done() and again from the destructor; the second pass
    // must not close the port again.
    if (m_portClosed)
        return;
    m_portClosed = true;
    m_receiveRunning = false;
    // The timer and the inbox are shut before any thread is waited for: a call that a thread has
    // already queued then finds the inbox closed and leaves the window alone.
    m_showTimer->stop();
    m_inbox->close();
    // All are cancelled before the first wait, so that they wind down at the same time and not one
    // after the other.
    for (TGetBufThread *thread : m_threads)
        thread->Cancel();
    // m_threads is emptied before the first deletion, so it never holds a pointer to a deleted
    // thread.
    for (TGetBufThread *thread : std::exchange(m_threads, {})) {
        if (thread->Kind() == PortUsb) {
            // A USB reading may be inside a library call of up to 900 ms:
            // it is not waited for. Closing the device below makes that call
            // give up (the library never reuses a handle number), and the
            // thread, which touches nothing of the window, deletes itself.
            thread->disconnect(this);
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
            // The thread may have finished before the connection was made, and its signal would
            // then be missed. A second deleteLater on the same object has no further effect.
            if (thread->isFinished())
                thread->deleteLater();
        } else {
            // A serial thread ends within one short read once cancelled and
            // is waited for: the kernel hands out a closed descriptor's
            // number again at once.
            delete thread;
        }
    }
    // The thread it pointed to may have just been deleted.
    m_displayThread = nullptr;
    // What was read but not shown yet still goes into the log.
    for (const ReceivedItem &item : m_inbox->take()) {
        // Serial threads have ended by now, so their last blocks are in this batch. A Failure
        // carries no bytes to log.
        if (item.kind != ReceivedItem::Failure)
            LogBlock(LogDirection::Received, item.atMs, item.bytes);
    }
    // Closed only after the leftover items are written; a failure goes to the debug output, as the
    // window is on its way out.
    if (const FileResult closed = m_log.close(); !closed)
        qWarning().noquote() << "Session log" << m_logPath << "not closed cleanly:" << closed.reason;
    // Must follow the deletions above, because a serial thread reads from this port until it has
    // ended.
    ClosePrinterPort();
}

void TPrintTestForm::done(int result)
{
    // Exit and the close button both end here through reject(), so the port is free again before
    // exec() returns to the opener.
    FormDestroy();
    QDialog::done(result);
}

void TPrintTestForm::ExitButtonClick() { reject(); }

// ---- Notice box -------------------------------------------------------------------

void TPrintTestForm::OutputInformation(const BiText &text)
{
    // When neither test holds, nothing is written.
    if (IsEnglish())
        OutputInfor->appendPlainText(text.en);
    else if (IsChinese())
        OutputInfor->appendPlainText(text.cn);
}

QString TPrintTestForm::BoxText(const QPlainTextEdit *box)
{
    // The raw text keeps every character as it was put in (no-break spaces
    // included); blocks are separated by U+2029, read as line breaks.
    QString text = box->document()->toRawText();
    // Hex view depends on this: IsHexSeparator knows the line feed but not U+2029, so input of two
    // lines would be refused as a format error.
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

CodePage TPrintTestForm::TextCodePage() const { return CodePageForLanguage(CurrentLanguage); }

// ---- Input box --------------------------------------------------------------------

bool TPrintTestForm::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true swallows the event, while false lets the box handle it. Text pasted in is not
    // looked at here; IsHexViewText catches it when the box is sent, saved or switched to text
    // view.
    if (watched == CommandCombo && HexFormatCheckBox->isChecked()) {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            // Ctrl with a letter is its control code (Ctrl+C is 3), whatever
            // text the platform attaches; keys that type nothing (arrows,
            // Delete, Home) are not filtered.
            const bool control = (key->modifiers() & Qt::ControlModifier) && !(key->modifiers() & Qt::AltModifier);
            // Ctrl+V gives 22, since V is the 22nd letter. Ctrl together with Alt is left to the
            // next branch, because AltGr arrives that way on Windows and types ordinary
            // characters.
            if (control && key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z) {
                if (CommandCombo1KeyPress(QChar(char16_t(key->key() - Qt::Key_A + 1))))
                    return true;
            } else if (!key->text().isEmpty() && key->key() != Qt::Key_Delete
                       && CommandCombo1KeyPress(key->text().at(0))) {
                return true;
            }
        } else if (event->type() == QEvent::InputMethod) {
            // Text composed by an input method is held to the same rule.
            const QString commit = static_cast<QInputMethodEvent *>(event)->commitString();
            // One character that is not accepted refuses the whole commit. Text still being
            // composed passes, as its commit string is empty.
            for (QChar c : commit) {
                if (CommandCombo1KeyPress(c))
                    return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// True means refused, the reverse of HexKeyAccepted, because eventFilter passes the result on as
// "event handled".
bool TPrintTestForm::CommandCombo1KeyPress(QChar key)
{
    if (HexKeyAccepted(key.unicode()))
        return false;
    QApplication::beep();
    return true;
}

void TPrintTestForm::HexFormatCheckBoxClick()
{
    const QString text = BoxText(CommandCombo);
    // The box has its new state already, while the text is still in the old view: ticked now means
    // that the text was in text view.
    if (HexFormatCheckBox->isChecked()) {
        // A character the code page cannot encode becomes "?" on the way and shows as 3F;
        // switching back does not restore it.
        CommandCombo->setPlainText(HexView(TextViewBytes(text, TextCodePage())));
        return;
    }
    // Without this test ParseHex would skip the foreign characters and the switch would lose them
    // silently.
    if (!IsHexViewText(text)) {
        OutputInformation(DataFormatErrorText());
        // Ticking the box again would otherwise run this handler once more, and it would convert
        // the hex digits as if they were plain text.
        const QSignalBlocker blocker(HexFormatCheckBox);
        HexFormatCheckBox->setChecked(true);
        return;
    }
    // A last digit without a partner disappears here: "1B 4" becomes the text of 1B alone.
    CommandCombo->setPlainText(TextView(ParseHex(text), TextCodePage()));
}

void TPrintTestForm::HexFormatCheckBox1Click()
{
    ShowReceivedItems(); // what waits goes in first
    RenderReceived(m_received.size()); // the same bytes in the other view, the caret at the end
}

void TPrintTestForm::ClearButton1Click() { CommandCombo->clear(); }

void TPrintTestForm::ClearButton2Click()
{
    // The stored bytes go together with the box, or the next change of view would bring them back
    // and a save would write them. Items still waiting in the inbox are not touched and appear
    // afterwards.
    m_received.clear();
    m_blocks.clear();
    ReceiveMemo->clear();
}

void TPrintTestForm::ExcuteCommandButtonClick()
{
    WaitCursor cursor;
    const InputBytes input = BytesToSend(BoxText(CommandCombo), HexFormatCheckBox->isChecked(), TextCodePage());
    // Silent on purpose of the outcome itself: there is nothing to send and nothing to report.
    if (input.outcome == InputBytes::Nothing)
        return;
    if (input.outcome == InputBytes::FormatError) {
        OutputInformation(DataFormatErrorText());
        return;
    }
    // Comes before the send, so that the log is ready for the block written after it.
    OpenSessionLog();
    const int kind = PortKind;
    const int handle = PortHandle();
    // Taken before the send, which may block for a while; the log then shows when the data set
    // out, not when the call returned.
    const std::int64_t sentAt = wallClockMs();
    if (!SendToPrinter(kind, handle, reinterpret_cast<const std::uint8_t *>(input.bytes.constData()),
                       int(input.bytes.size()))) {
        OutputInformation(ConsoleWriteFailedText(ConsoleWrite::Send));
        if (kind == PortUsb && handle != -1) {
            // A device that failed a send is closed: later sends from this console fail.
            CloseDevice(handle);
            // PortHandle() now returns -1, and the test above keeps a later failed send from
            // closing the same handle again.
            USBInfor.Handle = -1;
        }
        return;
    }
    // Only a send that succeeded is logged, with the time from before it began.
    LogBlock(LogDirection::Sent, sentAt, input.bytes);
    // The bytes can be empty although the box is not: a single hex digit such as "5" has no
    // partner and gives none.
    if (HistoryToggle->isChecked() && !input.bytes.isEmpty())
        RememberSent(BoxText(CommandCombo), HexFormatCheckBox->isChecked()); // what reached the printer
    OutputInformation(SendSucceededText());
    if (kind == PortUsb)
        StartReceiveThread(PortUsb);
}

void TPrintTestForm::PrintFileButtonClick()
{
    const QString path = AskOpenFileName(QCoreApplication::applicationDirPath());
    if (path.isEmpty())
        return;
    // Happens before the file is opened, so the box is left empty if that fails; a cancelled
    // dialog keeps its text.
    CommandCombo->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const BiText text = OpenFileFailedText(QDir::toNativeSeparators(path));
        veltar::OutputError(text.en, text.cn, this);
        return;
    }
    // Read whole into memory. The bytes are not kept: a later send converts the text of the box
    // back, which relies on both views being reversible.
    const QByteArray bytes = file.readAll();
    if (HexFormatCheckBox->isChecked())
        CommandCombo->setPlainText(HexView(bytes, HexSpacing::BetweenBytes));
    else
        CommandCombo->setPlainText(TextView(bytes, TextCodePage()));
}

void TPrintTestForm::SaveFileButtonClick()
{
    const QString path = AskSaveFileName(QCoreApplication::applicationDirPath(), QString());
    // An empty path means that the dialog was cancelled.
    if (!path.isEmpty())
        SaveBox(CommandCombo, HexFormatCheckBox->isChecked(), path);
}

void TPrintTestForm::SaveFileButton1Click()
{
    // Suggests the name last used for either box, without its folder; the dialog starts in the
    // application's folder each time.
    const QString path = AskSaveFileName(QCoreApplication::applicationDirPath(), QFileInfo(m_lastSaveName).fileName());
    if (!path.isEmpty())
        SaveBox(ReceiveMemo, HexFormatCheckBox1->isChecked(), path);
}

void TPrintTestForm::SaveBox(QPlainTextEdit *box, bool hexView, const QString &path)
{
    // Remembered before anything is written, so the name is suggested again even after a failed
    // save.
    m_lastSaveName = path;
    // The Receive box is a view of the bytes received: those are saved, whichever view shows them.
    const InputBytes input = box == ReceiveMemo ? InputBytes{InputBytes::Bytes, m_received}
                                                : BytesToSave(BoxText(box), hexView, TextCodePage());
    // Only the Input box in hex view can end here; no file is touched then.
    if (input.outcome == InputBytes::FormatError) {
        OutputInformation(DataFormatErrorText());
        return;
    }
    // Written beside the target and renamed over it when complete: a failed
    // save leaves an existing file as it was.
    if (const FileResult written = WriteFileSafely(path, input.bytes); !written)
        OutputInformation(SaveFileFailedText(QDir::toNativeSeparators(path), written.reason));
}

QString TPrintTestForm::AskOpenFileName(const QString &folder)
{
    const QString allFiles = AllFilesFilter();
    // Both filter texts end in ";;", the separator, so that the all-files filter can be appended
    // directly.
    const QString filters = InCurrentLanguage(
        {QStringLiteral("Print File(*.prn);;Text File(*.txt);;"), QStringLiteral("打印文件(*.prn);;文本文件(*.txt);;")});
    QFileDialog dialog(this, QString(), folder, filters + allFiles);
    dialog.setObjectName(QStringLiteral("PrintFileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    ListEveryFileFor(&dialog, allFiles);
    // A cancelled dialog gives the empty string, which PrintFileButtonClick takes as no choice.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString TPrintTestForm::AskSaveFileName(const QString &folder, const QString &fileName)
{
    // The qualifier is needed: inside the class the plain name finds this two-argument method
    // first and hides the free function.
    return veltar::AskSaveFileName(this, folder, fileName,
                                   InCurrentLanguage({QStringLiteral("File(*.prn)"), QStringLiteral("文件(*.prn)")}),
                                   QStringLiteral("prn"));
}

// ---- command buttons --------------------------------------------------------------

void TPrintTestForm::SendCommand(ConsoleCommand command, bool busyCursor)
{
    // Empty for commands that want no wait cursor; otherwise the cursor lasts until the method
    // returns, through the send and the logging.
    std::optional<WaitCursor> cursor;
    if (busyCursor)
        cursor.emplace();
    OpenSessionLog();
    const PrinterCommand sent = ConsoleButtonCommand(command);
    const std::int64_t sentAt = wallClockMs();
    if (SendPrinterCommand(PortKind, PortHandle(), sent)) {
        // The same command can be a request on USB and bytes on the other ports. A code of 0 means
        // that it goes as bytes on USB too.
        if (PortKind == PortUsb && sent.usbSpecCode != 0) // a device request, no bytes on the line
            LogLine(SessionLogRequestLine(sentAt, sent.usbSpecCode));
        else
            LogBlock(LogDirection::Sent, sentAt,
                     QByteArray(reinterpret_cast<const char *>(sent.bytes.data()), qsizetype(sent.bytes.size())));
        OutputInformation(CommandSucceededText(command));
    } else {
        // Unlike the Send button, this method closes no device after a failure, and it starts no
        // USB reading after a success.
        OutputInformation(ConsoleWriteFailedText(ConsoleWrite::CommandButton));
    }
}

// The second argument asks for the wait cursor while the command is sent.
void TPrintTestForm::PrinterResetButtonClick() { SendCommand(ConsoleCommand::Reset, true); }
void TPrintTestForm::ClearButtonClick() { SendCommand(ConsoleCommand::ClearError, true); }
void TPrintTestForm::FeedPaperButtonClick() { SendCommand(ConsoleCommand::FeedPaper, false); }
void TPrintTestForm::CutButtonClick() { SendCommand(ConsoleCommand::Cut, false); }
void TPrintTestForm::SelfTestButtonClick() { SendCommand(ConsoleCommand::SelfTest, true); }

// ---- opener -----------------------------------------------------------------------

void ShowPrintTestWindow(QWidget *owner)
{
    auto *form = new TPrintTestForm(owner);
    // The constructor leaves the English design captions, so the current language has to be
    // applied before the window is shown.
    form->ApplyLanguage(CurrentLanguage);
    // Blocks until the window closes; done() has released the port by then, and the deletion below
    // finds nothing left to close.
    form->exec();
    delete form;
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_PrintTest.cpp"
