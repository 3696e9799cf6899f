#pragma once
// The optional parts of the windows (charts, the console's record) sit one
// click away behind a check box that widens the window or shows the part.
// Each toggle remembers its state in Printer.ini, [View] <key>=1|0, so that
// the window opens the next time as the technician left it.

#include <QCheckBox>
#include <QString>

namespace veltar {

// Whether the option under key was left on; false when absent or unreadable.
bool ViewOptionOn(const QString &key);

class TViewToggle : public QCheckBox {
    Q_OBJECT

public:
    // The check box starts as Printer.ini left it, with the English caption;
    // each change of its state is written back (a locked edit of the file;
    // when that fails the option still works for this window, and the reason
    // goes to the log).
    TViewToggle(const QString &key, const char *english, const char *chinese, QWidget *parent = nullptr);

    // Caption and accessible name for "English" or "Chinese"; another value keeps the English ones.
    void ApplyLanguage(const QString &language);

    QString Key() const { return m_key; }

private:
    QString m_key;
    const char *m_english;
    const char *m_chinese;
};

} // namespace veltar
