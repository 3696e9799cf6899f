#pragma once
// The "User Command" console: the technician types printer commands as
// hexadecimal bytes or as text and sends them, loads and saves them as
// files, sends the quick commands and watches what the printer answers.
//
// The port of the current kind is opened when the window is created and
// held until it closes; every send uses that handle. Receive threads
// (GetBufThread.h) read from it: over COM while Display is on, over USB once
// after every Send. The window waits for its receive threads to end (they
// never wait on it) before it closes the port.

#include "console/ConsoleRecord.h"
#include "console/ConsoleViews.h"
#include "commands/QuickCommands.h"
#include "storage/SafeFile.h"

#include <QDialog>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace veltar {

struct BiText;
class ReceiveInbox;
class TGetBufThread;
class TViewToggle;

class TPrintTestForm : public QDialog {
    Q_OBJECT

public:
    explicit TPrintTestForm(QWidget *owner = nullptr);
    ~TPrintTestForm() override;

    // Captions and font for "English" or "Chinese"; another value keeps the design captions.
    void ApplyLanguage(const QString &language);

    // The receive threads still running (tests wait on them).
    int ReceiveThreadCount() const { return int(m_threads.size()); }
    bool ReceiveRunning() const { return m_receiveRunning; }
    // The bytes the Receive box shows (tests wait on them).
    const QByteArray &ReceivedBytes() const { return m_received; }
    // Where each received block begins in ReceivedBytes and when it arrived.
    const std::vector<ReceivedBlock> &ReceivedBlocks() const { return m_blocks; }

    // A receive thread has queued items (UI thread; posted by ReceiveInbox).
    void ReceivedItemsWaiting();

    // The text of a box as its user sees it, line breaks as "\n".
    static QString BoxText(const QPlainTextEdit *box);

public slots:
    void ExcuteCommandButtonClick();
    void PrintFileButtonClick();
    void SaveFileButtonClick();
    void SaveFileButton1Click();
    void ClearButton1Click();
    void ClearButton2Click();
    void HexFormatCheckBoxClick();
    void HexFormatCheckBox1Click();
    void DisplayButtonClick();
    void PrinterResetButtonClick();
    void ClearButtonClick();
    void FeedPaperButtonClick();
    void CutButtonClick();
    void SelfTestButtonClick();
    void ExitButtonClick();

protected:
    // The file dialogs; tests answer them instead. An empty name: cancelled.
    virtual QString AskOpenFileName(const QString &folder);
    virtual QString AskSaveFileName(const QString &folder, const QString &fileName);
    // The session log's file, offered as current.
    virtual QString AskLogFileName(const QString &current);

    // Every way of closing (Exit, close box, Escape) ends here.
    void done(int result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void FormCreate();
    void FormDestroy();
    // Appends one line to the Notice box in CurrentLanguage.
    void OutputInformation(const BiText &text);
    // Hex view key filter of the Input box; true when the key is discarded.
    bool CommandCombo1KeyPress(QChar key);
    void SendCommand(ConsoleCommand command, bool busyCursor);
    void SaveBox(QPlainTextEdit *box, bool hexView, const QString &fileName);
    void StartReceiveThread(int kind);
    // Cancels the COM receive threads and waits until they let go of the port.
    void EndComThreads();
    void ShowReceivedItems();
    // pieces: the blocks of bytes, their starts counted from bytes' first.
    void InsertReceived(const QByteArray &bytes, const std::vector<ReceivedBlock> &pieces);
    // The byte of m_received before which a position of the Receive box stands.
    qsizetype ReceivedOffset(int position) const;
    // Shows m_received in the current view, the caret before byte caretAt.
    void RenderReceived(qsizetype caretAt);
    int PortHandle() const;
    CodePage TextCodePage() const;

    // The record: timestamps in the Receive box, the session log, the history.
    void TimestampsToggled();
    void SessionLogToggled(bool on);
    // Opens the chosen log when it is switched on and not open yet (Display, Send, a command).
    void OpenSessionLog();
    void LogBlock(LogDirection direction, std::int64_t atMs, const QByteArray &bytes);
    void LogLine(const QByteArray &line);
    // Says once why the log stopped, closes it and switches it off.
    void StopSessionLog(const FileResult &failure);
    void HistoryToggled(bool on);
    void RememberSent(const QString &text, bool hex);
    void HistoryNotSaved(const QString &path, const FileResult &failure);
    void FillHistoryCombo();
    void HistoryChosen(int index);

    QGroupBox *GroupBox1 = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QGroupBox *GroupBox4 = nullptr;
    QPlainTextEdit *CommandCombo = nullptr;
    QPlainTextEdit *OutputInfor = nullptr;
    QPlainTextEdit *ReceiveMemo = nullptr;
    QCheckBox *HexFormatCheckBox = nullptr;
    QCheckBox *HexFormatCheckBox1 = nullptr;
    QPushButton *PrintFileButton = nullptr;
    QPushButton *SaveFileButton = nullptr;
    QPushButton *ExcuteCommandButton = nullptr;
    QPushButton *ClearButton1 = nullptr;
    QPushButton *DisplayButton = nullptr;
    QPushButton *SaveFileButton1 = nullptr;
    QPushButton *ClearButton2 = nullptr;
    QPushButton *PrinterResetButton = nullptr;
    QPushButton *ClearButton = nullptr;
    QPushButton *FeedPaperButton = nullptr;
    QPushButton *CutButton = nullptr;
    QPushButton *SelfTestButton = nullptr;
    QPushButton *BundlerButton = nullptr;
    QPushButton *ExitButton = nullptr;
    TViewToggle *TimestampsToggle = nullptr;
    TViewToggle *SessionLogToggle = nullptr;
    TViewToggle *HistoryToggle = nullptr;
    QComboBox *HistoryCombo = nullptr;

    bool m_receiveRunning = false; // continuous reception switched on (Display)
    bool m_portClosed = false;     // Exit or closing has released the port
    QString m_lastSaveName;        // its file name is offered again by the Receive box's Save File
    QByteArray m_received;         // every byte the Receive box shows, in its order
    std::vector<ReceivedBlock> m_blocks; // m_received's blocks with their arrival times
    QString m_language;            // as ApplyLanguage last set it
    AppendingFile m_log;           // the session log while it is open
    bool m_logChosen = false;      // m_logPath was chosen in this window (not remembered)
    QString m_logPath;
    std::vector<HistoryEntry> m_history; // newest first, read when History is first on
    bool m_historyRead = false;
    bool m_historyFailureShown = false; // a failed save of the history is said once per window
    // Writes the history file off the UI thread; a failure comes back to it as a Notice line.
    HistoryFileWriter m_historyWriter{[this](const QString &path, const FileResult &failure) {
        QMetaObject::invokeMethod(this, [this, path, failure] { HistoryNotSaved(path, failure); }, Qt::QueuedConnection);
    }};
    QTimer *m_showTimer = nullptr; // batches the receive threads' items
    std::shared_ptr<ReceiveInbox> m_inbox;
    std::vector<TGetBufThread *> m_threads;
    TGetBufThread *m_displayThread = nullptr; // the continuous one, while running
};

// Opens the console over owner with the captions of CurrentLanguage, runs it
// modally and releases it. The caller has refused already when no port is configured.
void ShowPrintTestWindow(QWidget *owner);

} // namespace veltar
