#pragma once
// Title-bar buttons that the window manager draws although a window did not
// ask for them. Openbox shows minimise and maximise on every window whatever
// the window's hints say; minimising a modal dialog there hides the dialog
// and the main window it blocks, and without a task bar neither comes back.

class QApplication;

namespace veltar {

// From now on a dialog whose window flags hold no minimise button is shown
// again at once when the window manager minimises it (message boxes and file
// dialogs included). Windows that ask for the button minimise as before.
void KeepDialogsWithoutMinimiseBoxShown(QApplication &app);

} // namespace veltar
