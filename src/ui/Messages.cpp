/*
 * Chooses the text of a message by the current language and hands it to one replaceable presenter,
 * or to a modal QMessageBox while no presenter is set. The Output functions go through output(),
 * which picks caption and text; a direct ShowMessage call skips that choice. The mutex is held
 * only while shared state is copied or changed, not while a presenter runs. A recorder puts itself
 * in as presenter and brings back the one it found, so nested recorders must end in the reverse
 * order of their making.
 */
#include "ui/Messages.h"

#include "ui/Language.h"

#include <QApplication>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>

namespace veltar {

namespace {

// Guards the presenter and every recorder's list: a box may be asked for from
// any thread, although the windows only ask from the UI thread.
QMutex g_mutex;
MessagePresenter g_presenter; // empty: the default box

QMessageBox::Icon iconFor(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Error:
        return QMessageBox::Critical;
    case MessageKind::Warning:
        return QMessageBox::Warning;
    case MessageKind::Information:
        break;
    case MessageKind::Plain:
        return QMessageBox::NoIcon;
    }
    return QMessageBox::Information;
}

// The caption decides, not CurrentLanguage, so a box passed straight to ShowMessage gets a button
// to match. "提示" is not among output()'s captions and can come only that way.
bool isChineseCaption(const QString &caption)
{
    return caption == QStringLiteral("错误") || caption == QStringLiteral("警告")
        || caption == QStringLiteral("信息") || caption == QStringLiteral("提示");
}

// The texts break lines with "\n\r" (or "\r\n"): one line break each, not an
// empty line between the two.
QString boxText(QString text)
{
    // "a\n\r\n\rb" becomes "a\n\nb": two breaks stay two.
    text.replace(QLatin1String("\n\r"), QLatin1String("\n"));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

void showMessageBox(QWidget *parent, const ShownMessage &message)
{
    // With no active window either, parent stays null and the box blocks the whole application
    // instead of one window.
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox box(iconFor(message.kind), message.caption, boxText(message.text), QMessageBox::Ok, parent);
    box.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    if (!message.details.isEmpty())
        box.setDetailedText(message.details);
    if (isChineseCaption(message.caption)) {
        if (QAbstractButton *ok = box.button(QMessageBox::Ok))
            ok->setText(QStringLiteral("确定"));
    }
    // Runs an event loop of its own, in which another message may be asked for; holding g_mutex
    // here would deadlock that call.
    box.exec();
}

void output(MessageKind kind, const QString &en, const QString &cn, QWidget *parent, const BiText &details = {})
{
    static const struct {
        MessageKind kind;
        const char *english;
        const char *chinese;
    } captions[] = {
        {MessageKind::Error, "Error", "错误"},
        {MessageKind::Warning, "Warning", "警告"},
        {MessageKind::Information, "Information", "信息"},
    };
    // Plain has no row in the table, so it would leave the loop with nothing shown.
    for (const auto &c : captions) {
        if (c.kind != kind)
            continue;
        if (IsEnglish())
            ShowMessage(parent, {kind, QString::fromUtf8(c.english), en, details.en});
        else if (IsChinese())
            ShowMessage(parent, {kind, QString::fromUtf8(c.chinese), cn, details.cn});
        // Any other language value: nothing is shown.
        return;
    }
}

} // namespace

void SetMessagePresenter(MessagePresenter presenter)
{
    QMutexLocker lock(&g_mutex);
    g_presenter = std::move(presenter);
}

void ShowMessage(QWidget *parent, const ShownMessage &message)
{
    // Called through a copy, after the lock is released: a recorder's presenter takes g_mutex
    // itself, and the mutex is not recursive.
    MessagePresenter presenter;
    {
        QMutexLocker lock(&g_mutex);
        presenter = g_presenter;
    }
    if (presenter)
        presenter(parent, message);
    else
        showMessageBox(parent, message);
}

void OutputError(const QString &en, const QString &cn, QWidget *parent)
{
    output(MessageKind::Error, en, cn, parent);
}

void OutputError(const QString &en, const QString &cn, const BiText &details, QWidget *parent)
{
    output(MessageKind::Error, en, cn, parent, details);
}

void OutputWarning(const QString &en, const QString &cn, QWidget *parent)
{
    output(MessageKind::Warning, en, cn, parent);
}

void OutputInformation(const QString &en, const QString &cn, QWidget *parent)
{
    output(MessageKind::Information, en, cn, parent);
}

struct MessageRecorder::State {
    std::vector<ShownMessage> messages;
};

MessageRecorder::MessageRecorder()
    : m_state(std::make_shared<State>())
{
    QMutexLocker lock(&g_mutex);
    m_previous = g_presenter;
    // A copy of this presenter may still be running in ShowMessage when the recorder is destroyed.
    // The weak pointer then finds no list and the message is dropped.
    std::weak_ptr<State> state = m_state;
    g_presenter = [state](QWidget *, const ShownMessage &message) {
        // Called without g_mutex held; the list is guarded by it.
        QMutexLocker inner(&g_mutex);
        if (auto s = state.lock())
            s->messages.push_back(message);
    };
}

MessageRecorder::~MessageRecorder()
{
    QMutexLocker lock(&g_mutex);
    // Also overrides a presenter set during the recorder's life.
    g_presenter = std::move(m_previous);
}

std::vector<ShownMessage> MessageRecorder::messages() const
{
    // The copy is made under the lock, so the caller can walk it while other threads add messages.
    QMutexLocker lock(&g_mutex);
    return m_state->messages;
}

void MessageRecorder::clear()
{
    QMutexLocker lock(&g_mutex);
    m_state->messages.clear();
}

QString MessageRecorder::lastText() const
{
    QMutexLocker lock(&g_mutex);
    // A null string when nothing is recorded.
    return m_state->messages.empty() ? QString() : m_state->messages.back().text;
}

} // namespace veltar
