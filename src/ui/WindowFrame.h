#pragma once
// How windows meet the window manager and the screen.
//
// Title-bar buttons that the window manager draws although a window did not
// ask for them. Openbox shows minimise and maximise on every window whatever
// the window's hints say; minimising a modal dialog there hides the dialog
// and the main window it blocks, and without a task bar neither comes back.
//
// A window that grows while it is shown (a chart added beside it, rows added
// below) is moved back onto the screen it stands on, so that its title bar,
// close box and buttons stay within reach.

class QApplication;
class QWidget;

namespace veltar {

// From now on a dialog whose window flags hold no minimise button is shown
// again at once when the window manager minimises it (message boxes and file
// dialogs included). Windows that ask for the button minimise as before.
void KeepDialogsWithoutMinimiseBoxShown(QApplication &app);

// Before the application object is made: on X, repaints go to the server as
// plain image requests rather than through shared memory. With shared memory
// Qt waits for the server (a round trip) before it paints again where the
// server may still be reading, and these windows repaint the same few small
// areas every second (the clock, a lamp, the fault timeline), so each paint
// cost two more wake-ups. A QT_XCB_NO_MITSHM the user set is kept.
void PaintWithoutSharedMemory();

// Moves a shown window (frame included) into the free area of its screen,
// left and up as far as needed; a window larger than that area keeps its
// left and top edges on the area's. Nothing for a hidden window. Call after
// the window has taken its new size.
void KeepWholeOnScreen(QWidget *window);

} // namespace veltar
