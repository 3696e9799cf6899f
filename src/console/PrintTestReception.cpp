// The console window's reception: Display starts and stops the COM receive
// thread, USB is read after every Send, and what comes is batched into the
// Receive box (hex or text view, with time stamps when on) and the session log.

#include "console/PrintTest.h"

#include "console/ConsoleNotices.h"
#include "console/GetBufThread.h"
#include "console/PrintTestParts.h"
#include "link/PrinterLink.h"
#include "ui/Language.h"
#include "ui/ViewToggle.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace veltar {

namespace {

const char *const DisplayCaption[] = {"&Display", "显示(&D)"};

// Received bytes per line in hex view.
constexpr int ReceiveBytesPerLine = 16;

QString Caption(const char *const pair[2]) { return QString::fromUtf8(IsEnglish() ? pair[0] : pair[1]); }

} // namespace

void TPrintTestForm::DisplayButtonClick()
{
    if (PortKind != PortCom)
        return;
    if (m_receiveRunning) {
        DisplayButton->setText(Caption(DisplayCaption));
        m_receiveRunning = false;
        if (m_displayThread)
            m_displayThread->Stop(); // ends by itself at its next window
        m_displayThread = nullptr;
        return;
    }
    DisplayButton->setText(Caption(printtest::StopCaption));
    m_receiveRunning = true;
    OpenSessionLog();
    // A stopped thread may still be inside its window, reading: it lets go
    // of the port before the new one starts, so one thread reads the port.
    EndComThreads();
    StartReceiveThread(PortCom);
}

void TPrintTestForm::EndComThreads()
{
    std::vector<TGetBufThread *> ended;
    for (TGetBufThread *thread : m_threads) {
        if (thread->Kind() == PortCom) {
            thread->Cancel();
            ended.push_back(thread);
        }
    }
    for (TGetBufThread *thread : ended) {
        m_threads.erase(std::find(m_threads.begin(), m_threads.end(), thread));
        delete thread; // waits: one short read at most
    }
}

void TPrintTestForm::StartReceiveThread(int kind)
{
    auto *thread = new TGetBufThread(m_inbox, kind, PortHandle());
    m_threads.push_back(thread);
    if (kind == PortCom)
        m_displayThread = thread;
    connect(thread, &QThread::finished, this, [this, ended = QPointer<TGetBufThread>(thread)] {
        const auto it = std::find(m_threads.begin(), m_threads.end(), ended.data());
        if (!ended || it == m_threads.end())
            return; // released already (the window closed, or a new reception began)
        m_threads.erase(it);
        if (m_displayThread == ended)
            m_displayThread = nullptr;
        delete ended.data();
    });
    thread->start();
}

void TPrintTestForm::ReceivedItemsWaiting()
{
    if (!m_showTimer->isActive())
        m_showTimer->start();
}

void TPrintTestForm::ShowReceivedItems()
{
    m_showTimer->stop();
    const std::vector<ReceivedItem> items = m_inbox->take();
    const bool hex = HexFormatCheckBox1->isChecked();
    QByteArray bytes;
    std::vector<ReceivedBlock> pieces;
    for (const ReceivedItem &item : items) {
        QByteArrayView shown = item.bytes;
        switch (item.kind) {
        case ReceivedItem::Data: {
            // Text view shows a block up to its first zero byte; hex view all of it.
            const qsizetype zero = item.bytes.indexOf('\0');
            if (!hex && zero >= 0)
                shown = shown.first(zero);
            break;
        }
        case ReceivedItem::Status:
            break;
        case ReceivedItem::Failure:
            InsertReceived(std::exchange(bytes, {}), std::exchange(pieces, {}));
            OutputInformation(ReceiveFailedText());
            continue;
        }
        LogBlock(LogDirection::Received, item.atMs, item.bytes); // the whole block, whatever the view shows
        if (!shown.isEmpty())
            pieces.push_back({bytes.size(), item.atMs});
        bytes += shown;
    }
    InsertReceived(bytes, pieces);
}

// The Receive box is a view of m_received: in hex view HexViewInLines of all
// of it, in text view TextView of all of it. New bytes go in at the caret,
// replacing a selection; while the caret stands at the end (the user has not
// moved it) they are appended, and only the end of the box is rewritten.
void TPrintTestForm::InsertReceived(const QByteArray &bytes, const std::vector<ReceivedBlock> &pieces)
{
    if (bytes.isEmpty())
        return;
    const bool hex = HexFormatCheckBox1->isChecked();
    QTextCursor cursor = ReceiveMemo->textCursor();
    const int end = ReceiveMemo->document()->characterCount() - 1;
    const qsizetype before = m_received.size();
    if (TimestampsToggle->isChecked()) {
        // With times shown the box is a record in order of arrival: every
        // block goes at the end, on a line of its own.
        ReplaceBlocks(m_blocks, before, before, before, bytes.size(), pieces);
        m_received += bytes;
        QString text;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const qsizetype next = i + 1 < pieces.size() ? pieces[i + 1].start : bytes.size();
            if (before > 0 || i > 0)
                text += u'\n';
            text += StampedBlock(QByteArrayView(bytes).sliced(pieces[i].start, next - pieces[i].start), pieces[i].atMs,
                                 hex, TextCodePage(), ReceiveBytesPerLine);
        }
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
        ReceiveMemo->setTextCursor(cursor);
        return;
    }
    if (cursor.hasSelection() || cursor.position() != end) {
        const qsizetype from = ReceivedOffset(cursor.selectionStart());
        const qsizetype to = std::max(from, ReceivedOffset(cursor.selectionEnd()));
        ReplaceBlocks(m_blocks, before, from, to, bytes.size(), pieces);
        m_received.replace(from, to - from, bytes);
        RenderReceived(from + bytes.size());
        return;
    }
    ReplaceBlocks(m_blocks, before, before, before, bytes.size(), pieces);
    m_received += bytes;
    if (hex) {
        const int bytesOnLine = before == 0 ? 0 : int((before - 1) % ReceiveBytesPerLine) + 1;
        cursor.insertText(HexViewInLines(bytes, bytesOnLine, ReceiveBytesPerLine));
    } else {
        // The view of the last few bytes may change with what follows them
        // ("NU" then "LL" is not the zero byte's "NULL"): those characters
        // are written again.
        const QString view = TextView(m_received, TextCodePage());
        const int tail = std::min(end, 8);
        cursor.setPosition(end - tail);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        QString old = cursor.selectedText();
        old.replace(QChar::ParagraphSeparator, u'\n');
        int same = 0;
        while (same < tail && end - tail + same < view.size() && old[same] == view[end - tail + same])
            ++same;
        cursor.setPosition(end - tail + same);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.insertText(view.mid(end - tail + same));
    }
    ReceiveMemo->setTextCursor(cursor);
}

qsizetype TPrintTestForm::ReceivedOffset(int position) const
{
    qsizetype offset = 0;
    if (HexFormatCheckBox1->isChecked()) {
        const int line = 3 * ReceiveBytesPerLine + 1; // "XX " per byte and the line break
        offset = qsizetype(position / line) * ReceiveBytesPerLine + std::min(ReceiveBytesPerLine, (position % line + 2) / 3);
    } else {
        offset = TextViewBytes(BoxText(ReceiveMemo).left(position), TextCodePage()).size();
    }
    return std::min(offset, m_received.size());
}

void TPrintTestForm::RenderReceived(qsizetype caretAt)
{
    const bool hex = HexFormatCheckBox1->isChecked();
    if (TimestampsToggle->isChecked()) {
        ReceiveMemo->setPlainText(StampedView(m_received, m_blocks, hex, TextCodePage(), ReceiveBytesPerLine));
        ReceiveMemo->moveCursor(QTextCursor::End);
        return;
    }
    const auto view = [&](QByteArrayView bytes) {
        return hex ? HexViewInLines(bytes, 0, ReceiveBytesPerLine) : TextView(bytes, TextCodePage());
    };
    ReceiveMemo->setPlainText(view(m_received));
    QTextCursor cursor = ReceiveMemo->textCursor();
    cursor.movePosition(QTextCursor::End);
    if (caretAt < m_received.size())
        cursor.setPosition(int(std::min<qsizetype>(view(m_received.first(caretAt)).size(), cursor.position())));
    ReceiveMemo->setTextCursor(cursor);
}

} // namespace veltar
