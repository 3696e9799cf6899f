#pragma once
// The notification-area icon that stands in for the hidden program.
// The main window and the status window both hide through it, so they behave
// alike: one icon with the program picture and the tip "VELTARUtility"; a click
// on it (single, double or right) runs the caller's action, which normally
// removes the icon and shows the windows again.
//
// Without a notification area (no tray host) a hidden window could not be
// found again, so HideToTray() then minimizes the windows normally and leaves
// InTray false.
//
// UI thread only, except InTray, which the status pollers read.

#include <QList>
#include <atomic>
#include <functional>
#include <optional>

class QWidget;

namespace veltar {

// True while the program is hidden behind its notification-area icon.
extern std::atomic<bool> InTray;

// Whether a notification area exists (or the value forced by tests).
bool TrayAvailable();
// Tests: force TrayAvailable() to a value; std::nullopt asks the system again.
void SetTrayAvailableOverride(std::optional<bool> available);

// Hides the windows behind one notification icon and sets InTray; onClick runs
// (after the click has been handled) when the user clicks the icon. A modal
// dialog hidden this way keeps its exec() running. Returns false (and
// minimizes the windows instead) when there is no notification area. A second
// call while the icon is shown hides the windows and replaces the click
// action; it never adds a second icon.
bool HideToTray(const QList<QWidget *> &windows, std::function<void()> onClick);
// Removes the icon (if any) and sets InTray to false.
void RemoveTrayIcon();
// Whether the icon is currently shown.
bool TrayIconShown();

// Shows the windows normally again, raised and active (after RemoveTrayIcon()).
void ShowFromTray(const QList<QWidget *> &windows);

} // namespace veltar
