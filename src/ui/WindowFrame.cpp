#include "ui/WindowFrame.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace veltar {

namespace {

class DialogRestorer : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::WindowStateChange || !watched->isWidgetType())
            return false;
        auto *window = static_cast<QWidget *>(watched);
        if (window->windowType() == Qt::Dialog && (window->windowState() & Qt::WindowMinimized)
            && !(window->windowFlags() & Qt::WindowMinimizeButtonHint)) {
            // After the state change has run its course: the window manager
            // maps the window again (and the blocked owner with it).
            QPointer<QWidget> guard(window);
            QTimer::singleShot(0, this, [guard] {
                if (guard && (guard->windowState() & Qt::WindowMinimized))
                    guard->setWindowState(guard->windowState() & ~Qt::WindowMinimized);
            });
        }
        return false;
    }
};

} // namespace

void KeepDialogsWithoutMinimiseBoxShown(QApplication &app)
{
    app.installEventFilter(new DialogRestorer(&app));
}

void PaintWithoutSharedMemory()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
}

void KeepWholeOnScreen(QWidget *window)
{
    if (!window || !window->isVisible() || !window->screen())
        return;
    const QRect free = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    // Past the right (bottom) edge: back by the overlap, but never past the left (top) edge.
    const auto shift = [](int low, int high, int freeLow, int freeHigh) {
        int by = std::min(0, freeHigh - high);
        if (low + by < freeLow)
            by = freeLow - low;
        return by;
    };
    const QPoint by(shift(frame.left(), frame.right(), free.left(), free.right()),
                    shift(frame.top(), frame.bottom(), free.top(), free.bottom()));
    if (!by.isNull())
        window->move(window->pos() + by);
}

} // namespace veltar
