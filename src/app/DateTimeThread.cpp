#include "app/DateTimeThread.h"

#include "app/ClockPanel.h"
#include "clock/ThreadOrder.h"
#include "storage/ConfigFile.h"
#include "ui/Language.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QTime>

#include <sys/stat.h>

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

QString TDateTimeThread::ClockCaption(const QString &language)
{
    return language == QLatin1String("English") ? QStringLiteral("Current Time:") : QStringLiteral("时间:");
}

QString TDateTimeThread::ClockTime()
{
    // The system's long time format names the time zone; the clock shows the
    // time only. The system's locale is fixed for the run: it is asked once.
    static const QLocale system = QLocale::system();
    static const QString format = TimeFormatWithoutZone(system.timeFormat(QLocale::LongFormat));
    return system.toString(QTime::currentTime(), format);
}

QString TDateTimeThread::ClockText(const QString &language) { return ClockCaption(language) + ClockTime(); }

void TDateTimeThread::run() { Execute(); }

void TDateTimeThread::Execute()
{
    while (!m_stopping) {
        // The update runs on the UI thread (this object lives there); the
        // thread does not wait for it, which would wake it a second time every
        // tick. Once stopping, a pending update does nothing, and one still
        // queued when the object goes away is dropped with it. Qt destroys
        // the call on the UI thread once it has run there.
        QMetaObject::invokeMethod(
            this,
            [self = Ordered<TDateTimeThread *>(this, QCoreApplication::instance())] {
                OrderAfter(QCoreApplication::instance());
                if (!(*self)->m_stopping)
                    (*self)->UpdateClock();
            },
            Qt::QueuedConnection);
        m_waker.sleepFor(scaledMs(1000));
    }
}

QString TDateTimeThread::IniLanguage()
{
    // The language comes from the user's Printer.ini or, where that has none,
    // the machine's files. Each is looked at (path, device, inode, size and
    // change time: a new file put in place or an edit in place shows in one
    // of them) and they are read again only when one changed: reading and
    // parsing them on every tick cost more than the rest of the clock. Their
    // places are fixed for the run and worked out once.
    if (m_iniPaths.isEmpty()) {
        for (const QString &path : QStringList{IniFilePath()} + SystemPrinterIniPaths())
            m_iniPaths << QFile::encodeName(path);
    }
    QByteArray stamp;
    for (const QByteArray &path : std::as_const(m_iniPaths)) {
        stamp += path;
        struct stat st {};
        if (::stat(path.constData(), &st) == 0) {
            for (const long long field : {(long long)st.st_dev, (long long)st.st_ino, (long long)st.st_size,
                                          (long long)st.st_mtim.tv_sec, (long long)st.st_mtim.tv_nsec,
                                          (long long)st.st_ctim.tv_sec, (long long)st.st_ctim.tv_nsec})
                stamp += ' ' + QByteArray::number(field);
        }
        stamp += '\n';
    }
    if (m_languageStamp.isEmpty() || stamp != m_languageStamp) {
        m_language = ReadLanguageFromIni();
        m_languageStamp = stamp;
    }
    return m_language;
}

void TDateTimeThread::UpdateClock()
{
    if (!m_timePanel)
        return;
    // A label whose text changes has its window lay it out again, every
    // second here. The main window has a fixed size, so the panel is held at
    // the size its layout gave it, and a new text only repaints it; the window
    // frees the panel when it lays itself out again (a language switch).
    if (m_timePanel->isVisible() && m_timePanel->minimumSize() != m_timePanel->maximumSize())
        m_timePanel->setFixedSize(m_timePanel->size());
    if (auto *panel = qobject_cast<TClockPanel *>(m_timePanel))
        panel->ShowTime(ClockCaption(IniLanguage()), ClockTime());
    else
        m_timePanel->setText(ClockText(IniLanguage()));
}

void TDateTimeThread::Stop()
{
    m_stopping = true;
    m_waker.wake();
    wait();
    OrderAfter(this);
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_DateTimeThread.cpp"
