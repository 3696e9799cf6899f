#pragma once
// The hourglass while a window talks to the printer: set on construction,
// back to the arrow on restore() or when the guard goes out of scope, so no
// path leaves an override cursor behind.

#include <QApplication>

namespace veltar {

class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { restore(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

    // Back to the arrow; later calls do nothing.
    void restore()
    {
        if (m_active) {
            m_active = false;
            QApplication::restoreOverrideCursor();
        }
    }

private:
    bool m_active = true;
};

} // namespace veltar
