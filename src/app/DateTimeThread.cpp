#include "app/DateTimeThread.h"

#include "clock/ThreadOrder.h"
#include "ui/Language.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QTime>

namespace veltar {

TDateTimeThread::TDateTimeThread(QLabel *timePanel, QObject *parent)
    : QThread(parent)
    , m_timePanel(timePanel)
{
    OrderAtFinish(this);
}

TDateTimeThread::~TDateTimeThread() { Stop(); }

QString TDateTimeThread::TimeFormatWithoutZone(const QString &format)
{
    QString out;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        else if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    return out.simplified();
}

QString TDateTimeThread::ClockText(const QString &language)
{
    // The system's long time format names the time zone; the clock shows the time only.
    static const QString format = TimeFormatWithoutZone(QLocale::system().timeFormat(QLocale::LongFormat));
    const QString time = QLocale::system().toString(QTime::currentTime(), format);
    if (language == QLatin1String("English"))
        return QStringLiteral("Current Time:") + time;
    return QStringLiteral("时间:") + time;
}

void TDateTimeThread::run() { Execute(); }

void TDateTimeThread::Execute()
{
    while (!m_stopping) {
        // The update runs on the UI thread (this object lives there) and the
        // thread waits for it; once stopping, a pending update does nothing.
        // Qt destroys the call on this thread once it has run there.
        QMetaObject::invokeMethod(
            this,
            [self = Ordered<TDateTimeThread *>(this, QCoreApplication::instance())] {
                OrderAfter(QCoreApplication::instance());
                if (!(*self)->m_stopping)
                    (*self)->UpdateClock();
                OrderBefore(QCoreApplication::instance());
            },
            Qt::BlockingQueuedConnection);
        m_waker.sleepFor(scaledMs(1000));
    }
}

void TDateTimeThread::UpdateClock()
{
    if (m_timePanel)
        m_timePanel->setText(ClockText(ReadLanguageFromIni()));
}

void TDateTimeThread::Stop()
{
    m_stopping = true;
    m_waker.wake();
    // The thread may be waiting for its update on this (the UI) thread:
    // deliver it while waiting, so the thread sees the flag and ends.
    while (!wait(5))
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    OrderAfter(this);
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_DateTimeThread.cpp"
