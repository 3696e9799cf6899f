#pragma once
// The status-bar clock: once a second the time panel shows the current time,
// labelled by the language of Printer.ini, which is looked at on every tick
// (read again only when the file changed), so the label follows a change of
// the file within a second.

#include "clock/Clock.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QThread>
#include <atomic>

class QLabel;

namespace veltar {

class TDateTimeThread : public QThread {
    Q_OBJECT

public:
    explicit TDateTimeThread(QLabel *timePanel, QObject *parent = nullptr);
    ~TDateTimeThread() override; // stops the thread first

    // Ends the thread and returns when it has ended. Call on the UI thread;
    // an update still queued then does nothing.
    void Stop();

    // The panel text for a language value: "Current Time:" + time for
    // "English", "时间:" + time for anything else.
    static QString ClockText(const QString &language);
    // Its two parts: the caption for the language, and the time.
    static QString ClockCaption(const QString &language);
    static QString ClockTime();
    // A QLocale time format without its time-zone fields ("t" .. "tttt").
    static QString TimeFormatWithoutZone(const QString &format);

protected:
    void run() override;

private:
    void Execute();
    void UpdateClock(); // UI thread
    // The Language value of Printer.ini; read again only when the file is
    // another one or was changed since the last read (UI thread).
    QString IniLanguage();

    QPointer<QLabel> m_timePanel;
    QString m_language;
    QList<QByteArray> m_iniPaths; // the user's Printer.ini and the machine's, found at the first tick
    QByteArray m_languageStamp; // what identified the file at the last read
    std::atomic<bool> m_stopping{false};
    Waker m_waker;
};

} // namespace veltar
