// The console window's record of a session: time stamps in the Receive box,
// the session log file (chosen once, remembered in Printer.ini) and the
// history of sent input (kept in a file of its own, offered in a list).

#include "console/PrintTest.h"

#include "console/ConsoleNotices.h"
#include "console/PrintTestParts.h"
#include "storage/ConfigFile.h"
#include "storage/SafeFile.h"
#include "ui/FileDialogs.h"
#include "ui/Language.h"
#include "ui/ViewToggle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QSignalBlocker>

#include <cerrno>

namespace veltar {

namespace {

const char *const HistoryViewName[][2] = {{"Text: ", "文本："}, {"Hex: ", "十六进制："}};
// A history entry is shown on one line of at most this many characters.
constexpr int HistoryLabelChars = 80;

} // namespace

void TPrintTestForm::TimestampsToggled()
{
    ShowReceivedItems(); // what waits goes in first
    RenderReceived(m_received.size());
}

void TPrintTestForm::SessionLogToggled(bool on)
{
    if (!on) {
        if (const FileResult closed = m_log.close(); !closed)
            OutputInformation(SessionLogFailedText(QDir::toNativeSeparators(m_logPath), closed.reason));
        return;
    }
    const QString path = AskLogFileName(m_logPath);
    if (path.isEmpty()) {
        SessionLogToggle->setChecked(false);
        return;
    }
    m_logPath = path;
    m_logChosen = true;
    // Printer.ini holds one value per line, and ';' starts its comments:
    // a name with those is used now but not remembered.
    const bool storable = !path.contains(u'\n') && !path.contains(u'\r') && !path.contains(u';');
    const FileResult remembered = WriteIniValue(PrinterIniPath(), printtest::ViewSection, printtest::LogFileKey, storable ? path : QString());
    if (!remembered || !storable)
        qWarning().noquote() << "Printer.ini: session log file not remembered:" << (storable ? remembered.reason : path);
    if (m_receiveRunning)
        OpenSessionLog();
}

void TPrintTestForm::OpenSessionLog()
{
    if (!SessionLogToggle->isChecked() || m_log.isOpen())
        return;
    // Appended to: a log chosen again goes on after what earlier sessions wrote.
    // A name remembered from an earlier session that has become a symbolic
    // link is refused: only a name the user chose now is followed.
    if (const FileResult opened = m_log.open(m_logPath, PrivateFileMode, m_logChosen ? Links::Follow : Links::Refuse);
        !opened) {
        StopSessionLog(opened);
        return;
    }
    LogLine(SessionLogOpenedLine(wallClockMs()));
}

void TPrintTestForm::LogBlock(LogDirection direction, std::int64_t atMs, const QByteArray &bytes)
{
    if (direction == LogDirection::Sent && m_log.isOpen())
        ShowReceivedItems(); // blocks read before this send come first in the log
    LogLine(SessionLogLine(direction, atMs, bytes));
}

void TPrintTestForm::LogLine(const QByteArray &line)
{
    if (!m_log.isOpen())
        return;
    if (const FileResult written = m_log.append(line); !written)
        StopSessionLog(written);
}

void TPrintTestForm::StopSessionLog(const FileResult &failure)
{
    m_log.close();
    OutputInformation(SessionLogFailedText(QDir::toNativeSeparators(m_logPath), failure.reason));
    SessionLogToggle->setChecked(false);
}

QString TPrintTestForm::AskLogFileName(const QString &current)
{
    const QString allFiles = AllFilesFilter();
    QFileDialog dialog(this, SessionLogToggle->text(), current.isEmpty() ? QDir::homePath() : QFileInfo(current).path(),
                       InCurrentLanguage({QStringLiteral("Log File(*.log);;"), QStringLiteral("日志文件(*.log);;")})
                           + allFiles);
    dialog.setObjectName(QStringLiteral("dlgSessionLog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The log is appended to: choosing an existing file is not replacing it.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("log"));
    ListEveryFileFor(&dialog, allFiles);
    if (!current.isEmpty())
        dialog.selectFile(QFileInfo(current).fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void TPrintTestForm::HistoryToggled(bool on)
{
    if (on && !m_historyRead) {
        m_historyRead = true;
        QByteArray content;
        // A missing file is an empty history; a damaged one gives what can be read.
        if (const FileResult read = ReadRegularFile(HistoryFilePath(), &content, 4 << 20); !read && read.error != ENOENT)
            qWarning().noquote() << "Console history" << HistoryFilePath() << "not read:" << read.reason;
        m_history = ParseHistoryFile(content);
        FillHistoryCombo();
    }
    HistoryCombo->setVisible(on);
}

void TPrintTestForm::RememberSent(const QString &text, bool hex)
{
    RememberInput(m_history, {text, hex});
    FillHistoryCombo();
    m_historyWriter.Save(HistoryFilePath(), HistoryFileContent(m_history));
}

void TPrintTestForm::HistoryNotSaved(const QString &path, const FileResult &failure)
{
    if (m_historyFailureShown)
        return;
    m_historyFailureShown = true;
    OutputInformation(HistoryNotSavedText(QDir::toNativeSeparators(path), failure.reason));
}

void TPrintTestForm::FillHistoryCombo()
{
    const bool chinese = m_language == QLatin1String("Chinese");
    HistoryCombo->clear();
    for (const HistoryEntry &entry : m_history) {
        QString label = QString::fromUtf8(HistoryViewName[entry.hex ? 1 : 0][chinese ? 1 : 0]) + entry.text;
        label.replace(u'\n', u' ');
        if (label.size() > HistoryLabelChars)
            label = label.left(HistoryLabelChars - 1) + QChar(0x2026);
        HistoryCombo->addItem(label);
    }
    HistoryCombo->setCurrentIndex(-1); // the placeholder names the list
}

void TPrintTestForm::HistoryChosen(int index)
{
    if (index < 0 || index >= int(m_history.size()))
        return;
    const HistoryEntry entry = m_history[std::size_t(index)];
    {
        // The entry is put back as it was typed: the box is not converted.
        const QSignalBlocker blocker(HexFormatCheckBox);
        HexFormatCheckBox->setChecked(entry.hex);
    }
    CommandCombo->setPlainText(entry.text);
    HistoryCombo->setCurrentIndex(-1);
    CommandCombo->setFocus();
}

} // namespace veltar
