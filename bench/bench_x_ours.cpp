// The program as a technician leaves it while monitoring, for bench_x_peers monitor:
// the main window (its clock, its notification icon when hidden) with the
// status window open on top, polling COM1 (VELTAR_PORT_COM1) once a second.
//   bench_x_ours [--timeline]
// --timeline shows the status window's fault timeline. Ends on SIGTERM.

#include "app/MainForm.h"
#include "link/PortMap.h"
#include "link/PrinterLink.h"
#include "status/HardwareStatus.h"
#include "ui/Language.h"
#include "ui/WindowFrame.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <cstring>

int main(int argc, char *argv[])
{
    veltar::PaintWithoutSharedMemory();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VELTARUtility"));
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    const bool timeline = argc > 1 && std::strcmp(argv[1], "--timeline") == 0;

    veltar::KeepDialogsWithoutMinimiseBoxShown(app);
    veltar::InstallFontSubstitutions();
    veltar::SetPortMapIniFile(veltar::IniFilePath());
    veltar::TMainForm form;
    form.show();
    // What the port dialog leaves behind for a serial printer on COM1.
    veltar::PortKind = veltar::PortCom;

    QTimer::singleShot(300, &form, [&form, timeline] {
        auto *status = new veltar::THardwareStatusForm(&form);
        status->ApplyLanguage(veltar::CurrentLanguage);
        status->findChild<QCheckBox *>(QStringLiteral("StatusTimelineToggle"))->setChecked(timeline);
        status->show();
        status->findChild<QPushButton *>(QStringLiteral("StartButton"))->click();
    });
    return app.exec();
}
