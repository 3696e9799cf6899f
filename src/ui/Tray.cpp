#include "ui/Tray.h"

#include "ui/Icons.h"

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVariant>
#include <QWidget>

namespace veltar {

std::atomic<bool> InTray{false};

namespace {

// Where a window hidden behind the icon stood (frame position).
const char *const RestorePlace = "veltarTrayRestorePlace";

std::optional<bool> g_availableOverride;
QPointer<QSystemTrayIcon> g_icon;
std::function<void()> g_onClick;

QSystemTrayIcon *trayIcon()
{
    if (!g_icon) {
        g_icon = new QSystemTrayIcon(ProgramIcon(), qApp);
        g_icon->setToolTip(QStringLiteral("VELTARUtility"));
        QObject::connect(g_icon, &QSystemTrayIcon::activated, g_icon,
                         [](QSystemTrayIcon::ActivationReason reason) {
                             switch (reason) {
                             case QSystemTrayIcon::Trigger:
                             case QSystemTrayIcon::DoubleClick:
                             case QSystemTrayIcon::Context:
                                 break;
                             default:
                                 return;
                             }
                             // Run the action after the icon's own event handling:
                             // removing the icon destroys the widget that is
                             // still handling the click.
                             QTimer::singleShot(0, qApp, [] {
                                 // The action may hide again and replace g_onClick: run a copy.
                                 const std::function<void()> action = g_onClick;
                                 if (action)
                                     action();
                             });
                         });
    }
    return g_icon;
}

} // namespace

bool TrayAvailable()
{
    if (g_availableOverride)
        return *g_availableOverride;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SetTrayAvailableOverride(std::optional<bool> available) { g_availableOverride = available; }

bool HideToTray(const QList<QWidget *> &windows, std::function<void()> onClick)
{
    if (!TrayAvailable()) {
        for (QWidget *w : windows) {
            if (w && !w->isMinimized())
                w->showMinimized();
        }
        return false;
    }
    g_onClick = std::move(onClick);
    QSystemTrayIcon *icon = trayIcon();
    if (!icon->isVisible())
        icon->show();
    InTray = true;
    for (QWidget *w : windows) {
        if (!w)
            continue;
        // Shown again, a window is placed anew; it comes back where it was.
        w->setProperty(RestorePlace, w->pos());
        // QDialog::setVisible(false) would end a running exec(): a modal
        // window hidden in the notification area must stay open, so hide it
        // at the QWidget level.
        w->QWidget::setVisible(false);
    }
    return true;
}

void RemoveTrayIcon()
{
    if (g_icon)
        g_icon->hide();
    g_onClick = nullptr;
    InTray = false;
}

bool TrayIconShown() { return g_icon && g_icon->isVisible(); }

void ShowFromTray(const QList<QWidget *> &windows)
{
    for (QWidget *w : windows) {
        if (!w)
            continue;
        w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        const QVariant place = w->property(RestorePlace);
        if (place.isValid()) {
            w->move(place.toPoint());
            w->setProperty(RestorePlace, QVariant());
        }
        w->show();
        w->raise();
        w->activateWindow();
    }
}

} // namespace veltar
