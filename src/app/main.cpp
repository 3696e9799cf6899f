// VELTARUtility: service tool for a thermal kiosk printer.

#include "ui/Language.h"
#include "app/MainForm.h"
#include "app/SingleInstance.h"
#include "link/PortMap.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The display name follows the application name. Setting it explicitly
    // would make the platform append it to the title bar of every window.
    QApplication::setApplicationName(QStringLiteral("VELTARUtility"));

    veltar::SingleInstance instance;
    if (!instance.tryAcquire()) {
        // Another instance runs: bring it forward and end without a window.
        instance.activateRunning();
        return 0;
    }

    veltar::InstallFontSubstitutions();
    veltar::SetPortMapIniFile(veltar::IniFilePath());

    int result = 0;
    {
        veltar::TMainForm form;
        instance.listen([&form] { form.BringToFront(); });
        form.show();
        result = app.exec();
    }
    return result;
}
