#pragma once
// The status-bar clock: once a second the time panel shows the current time,
// labelled by the language read from Printer.ini on every tick, so the label
// follows a change of the file within a second.

#include "clock/Clock.h"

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
    // a clock update the thread is waiting for is delivered (and skipped)
    // meanwhile, so this never deadlocks with the synchronous update.
    void Stop();

    // The panel text for a language value: "Current Time:" + time for
    // "English", "时间:" + time for anything else.
    static QString ClockText(const QString &language);
    // A QLocale time format without its time-zone fields ("t" .. "tttt").
    static QString TimeFormatWithoutZone(const QString &format);

protected:
    void run() override;

private:
    void Execute();
    void UpdateClock(); // UI thread

    QPointer<QLabel> m_timePanel;
    std::atomic<bool> m_stopping{false};
    Waker m_waker;
};

} // namespace veltar
