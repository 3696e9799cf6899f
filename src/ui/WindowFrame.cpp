#include "ui/WindowFrame.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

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

} // namespace veltar
