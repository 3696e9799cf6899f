// The download window and its worker against the virtual printer: captions in
// both languages, the two-step button with the file dialog, transfers over COM
// and USB with the progress bar, every ending of the state table, and the
// program quitting during a transfer.

#include "app/MainForm.h"
#include "download/FirmwareUpdate.h"
#include "download/FirmwareUpdateThread.h"
#include "link/PrinterLink.h"
#include "ui/Language.h"
#include "ui/Messages.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QRegularExpression>

#include <cstdio>
#include <unistd.h>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>

using namespace veltar;
using testsupport::ConfigDir;
using testsupport::SimPrinter;
using testsupport::randomBytes;
using testsupport::sha256;

namespace {

QPushButton *button(QWidget *form, const char *name) { return form->findChild<QPushButton *>(name); }
QProgressBar *bar(QWidget *form) { return form->findChild<QProgressBar *>("DownLoadProgressBar"); }

// A download window over the virtual printer on COM1 or USB device 0, with
// every message box recorded and a temporary folder for files.
struct Window {
    explicit Window(int kind, const QString &language = QStringLiteral("English"), int bitsPerSecond = 0)
        : config(language), sim(sim::Model::W904II, bitsPerSecond)
    {
        if (kind == PortUsb) {
            sim.startUsb(1);
            USBInfor.DeviceIndex = 0;
        }
        PortKind = kind;
        form = new TFirmwareUpdateForm;
        form->ApplyLanguage(language);
        form->show();
    }
    ~Window()
    {
        delete form;
        WaitForDownloadWorkers(10000);
        setTimeScale(1.0);
    }

    QString file(const QString &name, const QByteArray &data)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(data);
        return path;
    }

    // Clicks the button while it reads Browse and picks path in the file
    // dialog (an empty path cancels the dialog).
    void choose(const QString &path)
    {
        // Acts on the file dialog once it runs modally.
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, form, [&timer, path] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            timer.stop();
            if (path.isEmpty()) {
                dialog->reject();
            } else {
                // As a user types the path into the file name box.
                auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                if (name)
                    name->setText(path);
                static_cast<QDialog *>(dialog)->accept();
            }
        });
        timer.start();
        button(form, "DownLoadButton")->click();
    }

    bool idle() const
    {
        return button(form, "DownLoadButton")->isEnabled() && button(form, "ExitButton")->isEnabled();
    }

    ConfigDir config;
    SimPrinter sim;
    MessageRecorder recorder;
    QTemporaryDir dir;
    TFirmwareUpdateForm *form = nullptr;
};

} // namespace

class tst_FirmwareUpdate : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InstallFontSubstitutions(); }

    void captions_data();
    void captions();
    void fileDialog();
    void downloads_data();
    void downloads();
    void progressPositions();
    void workerFailureKeepsTheFile_data();
    void workerFailureKeepsTheFile();
    void deletedFileGoesBackToBrowse_data();
    void deletedFileGoesBackToBrowse();
    void printerThatStopsReading();
    void closeBoxWorksOnlyWhenIdle();
    void exitButtonCloses();
    void quittingEndsTheWorker();
    void mainWindowOpensTheWindow();
};

void tst_FirmwareUpdate::captions_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("texts"); // title, DownLoadButton, ExitButton, StaticText1, two hints

    QTest::newRow("English") << "English"
                             << QStringList{"Download", "&Browse...", "E&xit",
                                            "You can select files with various extensions such as *.JK, *.DAT, "
                                            "*.EEP, *.ZK, *.FNT, *.* .",
                                            "Select a file and download it to the printer.", "Exit"};
    QTest::newRow("Chinese") << "Chinese"
                             << QStringList{"下载", "浏览(&B)", "退出(&X)",
                                            "您可选择多种后缀名的文件，例如*.JK，*.DAT，*.EEP，*.ZK，*.FNT，*.*。",
                                            "选择文件并下载到打印机。", "退出当前窗口"};
}

void tst_FirmwareUpdate::captions()
{
    QFETCH(QString, language);
    QFETCH(QStringList, texts);

    Window w(PortCom, language);
    QCOMPARE(w.form->windowTitle(), texts[0]);
    QCOMPARE(button(w.form, "DownLoadButton")->text(), texts[1]);
    QCOMPARE(button(w.form, "ExitButton")->text(), texts[2]);
    QCOMPARE(w.form->findChild<QLabel *>("StaticText1")->text(), texts[3]);
    QCOMPARE(button(w.form, "DownLoadButton")->toolTip(), texts[4]);
    QCOMPARE(button(w.form, "ExitButton")->toolTip(), texts[5]);
    QVERIFY(!bar(w.form)->accessibleName().isEmpty());
    QVERIFY(w.idle());
    // Every control fits inside the window.
    for (QWidget *child : w.form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible())
            QVERIFY2(w.form->rect().contains(child->geometry()), qPrintable(child->objectName()));
    }
    const QString label = button(w.form, "DownLoadButton")->text().remove(QLatin1Char('&'));
    QVERIFY(button(w.form, "DownLoadButton")->width()
            >= button(w.form, "DownLoadButton")->fontMetrics().horizontalAdvance(label));
}

void tst_FirmwareUpdate::fileDialog()
{
    Window w(PortCom);
    auto *dialog = w.form->findChild<QFileDialog *>("FirmwareFileOpenDialog");
    QVERIFY(dialog);

    // Cancelling changes nothing.
    w.choose(QString());
    QCOMPARE(button(w.form, "DownLoadButton")->text(), QStringLiteral("&Browse..."));
    QCOMPARE(dialog->directory().absolutePath(), QDir(QCoreApplication::applicationDirPath()).absolutePath());
    QCOMPARE(dialog->nameFilters(), (QStringList{"*.JK (*.JK)", "*.DAT (*.DAT)", "*.EEP (*.EEP)", "*.ZK (*.ZK)",
                                                 "*.FNT (*.FNT)", "*.* (*)"}));
    QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("*.JK (*.JK)"));
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);

    // A chosen file is stored and the button turns to DownLoad.
    const QString path = w.file(QStringLiteral("font.FNT"), "abc");
    w.choose(path);
    QCOMPARE(FirmwareFileName, path);
    QCOMPARE(button(w.form, "DownLoadButton")->text(), QStringLiteral("&DownLoad"));
}

void tst_FirmwareUpdate::downloads_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("language");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("caption"); // of the success box
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("browse");  // the button afterwards

    const QString en = QStringLiteral("English");
    const QString cn = QStringLiteral("Chinese");
    QTest::newRow("COM 2500") << int(PortCom) << en << qint64(2500) << "Information" << "Download Success!" << "&Browse...";
    QTest::newRow("COM 2048") << int(PortCom) << en << qint64(2048) << "Information" << "Download Success!" << "&Browse...";
    QTest::newRow("COM empty") << int(PortCom) << en << qint64(0) << "Information" << "Download Success!" << "&Browse...";
    QTest::newRow("USB 2500") << int(PortUsb) << en << qint64(2500) << "Information" << "Download Success!" << "&Browse...";
    QTest::newRow("USB empty, Chinese") << int(PortUsb) << cn << qint64(0) << "提示" << "下载成功！" << "浏览(&B)";
    QTest::newRow("COM 1025, Chinese") << int(PortCom) << cn << qint64(1025) << "提示" << "下载成功！" << "浏览(&B)";
}

void tst_FirmwareUpdate::downloads()
{
    QFETCH(int, kind);
    QFETCH(QString, language);
    QFETCH(qint64, size);
    QFETCH(QString, caption);
    QFETCH(QString, message);
    QFETCH(QString, browse);

    Window w(kind, language);
    const QByteArray data = randomBytes(size, quint32(size) + 1);
    w.choose(w.file(QStringLiteral("firmware.JK"), data));
    w.sim.printer().clearDownload();
    w.recorder.clear();

    button(w.form, "DownLoadButton")->click();
    // Sending: both buttons off until the worker reports.
    QTRY_COMPARE_WITH_TIMEOUT(int(w.recorder.messages().size()), 1, 10000);
    const ShownMessage shown = testsupport::messageAt(w.recorder, 0);
    QCOMPARE(int(shown.kind), int(MessageKind::Information));
    QCOMPARE(shown.caption, caption);
    QCOMPARE(shown.text, message);

    QVERIFY(w.idle());
    QCOMPARE(button(w.form, "DownLoadButton")->text(), browse);
    QCOMPARE(w.form->windowTitle(), language == QLatin1String("Chinese") ? QStringLiteral("下载") : QStringLiteral("Download"));
    QTRY_COMPARE(bar(w.form)->value(), 0);
    // The success box follows the last write into the line; the printer may
    // still be taking the last bytes off it.
    QTRY_COMPARE_WITH_TIMEOUT(w.sim.printer().downloadSize(), std::size_t(size), 5000);
    QCOMPARE(w.sim.printer().downloadSha256(), sha256(data));
    QCOMPARE(kind == PortCom ? ComInfor.Handle : USBInfor.Handle, -1);
}

void tst_FirmwareUpdate::progressPositions()
{
    Window w(PortCom);
    w.choose(w.file(QStringLiteral("progress.DAT"), randomBytes(2500, 9)));
    QSignalSpy values(bar(w.form), &QProgressBar::valueChanged);

    button(w.form, "DownLoadButton")->click();
    QCOMPARE(w.form->windowTitle(), QStringLiteral("Downloading......"));
    QVERIFY(!button(w.form, "DownLoadButton")->isEnabled());
    QVERIFY(!button(w.form, "ExitButton")->isEnabled());
    QCOMPARE(bar(w.form)->maximum(), 2500);
    QTRY_COMPARE_WITH_TIMEOUT(int(w.recorder.messages().size()), 1, 10000);
    QTRY_VERIFY(w.idle());

    // 0 after the first block, 1024 after the second, +452 after the last
    // piece, then the whole size, and 0 again after the message.
    QList<int> seen;
    for (const QList<QVariant> &v : std::as_const(values))
        seen << v.at(0).toInt();
    QCOMPARE(seen, (QList<int>{1024, 1476, 2500, 0}));
}

void tst_FirmwareUpdate::workerFailureKeepsTheFile_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<QString>("title");
    QTest::newRow("English") << "English" << "Error" << "Download failure!" << "&DownLoad" << "Download";
    QTest::newRow("Chinese") << "Chinese" << "错误" << "下载失败！" << "下载(&D)" << "下载";
}

void tst_FirmwareUpdate::workerFailureKeepsTheFile()
{
    QFETCH(QString, language);
    QFETCH(QString, caption);
    QFETCH(QString, message);
    QFETCH(QString, buttonText);
    QFETCH(QString, title);

    // The printer's port cannot be opened by the worker: the same ending as
    // a clear-to-send line that is off (the transfer's own tests tell the
    // steps apart), before any byte went out.
    Window w(PortCom, language);
    w.choose(w.file(QStringLiteral("firmware.EEP"), randomBytes(3000, 4)));
    qputenv("VELTAR_PORT_COM1", QByteArray("/nonexistent/ttyS0"));
    button(w.form, "DownLoadButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(int(w.recorder.messages().size()), 1, 10000);
    const ShownMessage shown = testsupport::messageAt(w.recorder, 0);
    QCOMPARE(int(shown.kind), int(MessageKind::Error));
    QCOMPARE(shown.caption, caption);
    QCOMPARE(shown.text, message);
    QVERIFY(w.idle());
    QCOMPARE(button(w.form, "DownLoadButton")->text(), buttonText);
    QCOMPARE(w.form->windowTitle(), title);
    QCOMPARE(bar(w.form)->value(), 0);
    QCOMPARE(ComInfor.Handle, -1);
    QVERIFY(w.sim.printer().received(sim::Line::Serial).empty());
}

void tst_FirmwareUpdate::deletedFileGoesBackToBrowse_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("buttonText");
    QTest::newRow("English") << "English" << "Error" << "Can't open the selected file!" << "&Browse...";
    QTest::newRow("Chinese") << "Chinese" << "错误" << "打开文件失败！" << "浏览(&B)";
}

void tst_FirmwareUpdate::deletedFileGoesBackToBrowse()
{
    QFETCH(QString, language);
    QFETCH(QString, caption);
    QFETCH(QString, message);
    QFETCH(QString, buttonText);

    Window w(PortCom, language);
    const QString path = w.file(QStringLiteral("gone.ZK"), "data");
    w.choose(path);
    QVERIFY(QFile::remove(path));
    button(w.form, "DownLoadButton")->click();

    QCOMPARE(int(w.recorder.messages().size()), 1);
    QCOMPARE(testsupport::messageAt(w.recorder, 0).caption, caption);
    QCOMPARE(testsupport::messageAt(w.recorder, 0).text, message);
    QVERIFY(w.idle());
    QCOMPARE(button(w.form, "DownLoadButton")->text(), buttonText);
    QCOMPARE(w.form->windowTitle(), language == QLatin1String("Chinese") ? QStringLiteral("下载") : QStringLiteral("Download"));
    QVERIFY(w.sim.printer().received(sim::Line::Serial).empty());
}

void tst_FirmwareUpdate::printerThatStopsReading()
{
    Window w(PortCom);
    setTimeScale(0.01); // a block's write time-out of 207.8 s becomes 2.08 s
    w.choose(w.file(QStringLiteral("big.JK"), randomBytes(1 << 20, 6)));
    button(w.form, "DownLoadButton")->click();
    QVERIFY(w.sim.printer().waitForReceived(sim::Line::Serial, 8192, 10000));
    sim::Faults f;
    f.holdCts = true;
    w.sim.printer().setFaults(f);
    QElapsedTimer timer;
    timer.start();

    QTRY_COMPARE_WITH_TIMEOUT(int(w.recorder.messages().size()), 1, 15000);
    QVERIFY2(timer.elapsed() < 2080 + 3000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(testsupport::messageAt(w.recorder, 0).text, QStringLiteral("Download failure!"));
    QCOMPARE(button(w.form, "DownLoadButton")->text(), QStringLiteral("&DownLoad"));
    QVERIFY(w.idle());
    QCOMPARE(ComInfor.Handle, -1);
    QVERIFY(OpenPrinterPort()); // released
    ClosePrinterPort();
}

// The close request of a window manager that draws a close box although the
// window asks for none (openbox).
static bool windowManagerClose(QWidget *window)
{
    QCloseEvent close;
    QSpontaneKeyEvent::setSpontaneous(&close);
    qApp->notify(window, &close); // sendEvent() would clear the flag
    return close.isAccepted();
}

void tst_FirmwareUpdate::closeBoxWorksOnlyWhenIdle()
{
    // A slow line: 64 KiB take about six seconds.
    Window w(PortCom, QStringLiteral("English"), 115200);
    QVERIFY(!(w.form->windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(w.form->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w.form->windowFlags() & Qt::WindowMaximizeButtonHint));
    QSignalSpy finished(w.form, &QDialog::finished);

    QTest::keyClick(w.form, Qt::Key_Escape);
    QVERIFY(w.form->isVisible());
    QCOMPARE(finished.size(), 0);

    // While the file is being sent nothing closes the window.
    w.choose(w.file(QStringLiteral("slow.JK"), randomBytes(64 * 1024, 9)));
    button(w.form, "DownLoadButton")->click();
    QVERIFY(w.sim.printer().waitForReceived(sim::Line::Serial, 4096, 10000));
    QVERIFY(!windowManagerClose(w.form));
    QVERIFY(w.form->isVisible());
    QCOMPARE(finished.size(), 0);
    QVERIFY(!button(w.form, "ExitButton")->isEnabled());

    // Idle again after the download, a drawn close box does what Exit does.
    QTRY_COMPARE_WITH_TIMEOUT(int(w.recorder.messages().size()), 1, 60000);
    QCOMPARE(testsupport::messageAt(w.recorder, 0).text, QStringLiteral("Download Success!"));
    QVERIFY(w.idle());
    QVERIFY(windowManagerClose(w.form));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toInt(), int(QDialog::Rejected));
    QVERIFY(!w.form->isVisible());
}

void tst_FirmwareUpdate::exitButtonCloses()
{
    Window w(PortCom);
    QSignalSpy finished(w.form, &QDialog::finished);
    button(w.form, "ExitButton")->click();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toInt(), int(QDialog::Rejected));
    QVERIFY(!w.form->isVisible());
}

void tst_FirmwareUpdate::quittingEndsTheWorker()
{
    // A slow line: 1 MiB would take a minute and a half.
    Window w(PortCom, QStringLiteral("English"), 115200);
    const QString path = w.file(QStringLiteral("slow.JK"), randomBytes(1 << 20, 8));
    w.choose(path);
    button(w.form, "DownLoadButton")->click();
    QVERIFY(w.sim.printer().waitForReceived(sim::Line::Serial, 4096, 10000));

    // Standard error goes to a file while the program quits.
    QTemporaryFile captured;
    QVERIFY(captured.open());
    std::fflush(stderr);
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(captured.handle(), STDERR_FILENO);
    // The program closes its windows when it quits (not the window manager).
    QVERIFY(w.form->close());
    delete w.form;
    w.form = nullptr;
    const bool ended = WaitForDownloadWorkers(3000);
    std::fflush(stderr);
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    QVERIFY(ended);
    QCOMPARE(ComInfor.Handle, -1);
    QVERIFY(OpenPrinterPort());
    ClosePrinterPort();
    QCoreApplication::processEvents();
    QVERIFY(w.recorder.messages().empty()); // a cancelled worker shows no box

    // It says how far it got: whole blocks only, the block under way finished.
    captured.seek(0);
    const QString said = QString::fromUtf8(captured.readAll());
    const QRegularExpression report(QStringLiteral("^VELTARUtility: (.+): (\\d+) of 1048576 bytes sent: incomplete download\n$"));
    const QRegularExpressionMatch match = report.match(said);
    QVERIFY2(match.hasMatch(), qPrintable(said));
    QCOMPARE(match.captured(1), path);
    const qint64 sent = match.captured(2).toLongLong();
    QVERIFY2(sent >= 4096 && sent < (1 << 20) && sent % 1024 == 0, qPrintable(match.captured(2)));
}

void tst_FirmwareUpdate::mainWindowOpensTheWindow()
{
    ConfigDir config;
    MessageRecorder recorder;
    TMainForm main;
    PortKind = PortLpt; // the download is the one window that takes LPT
    QString opened;
    QTimer::singleShot(0, &main, [&] {
        auto *form = qobject_cast<TFirmwareUpdateForm *>(QApplication::activeModalWidget());
        if (!form)
            return;
        opened = form->windowTitle();
        button(form, "ExitButton")->click();
    });
    main.findChild<QAction *>("FirmwareUpdateMenu")->trigger();
    QCOMPARE(opened, QStringLiteral("Download"));
    QVERIFY(recorder.messages().empty());
}

QTEST_MAIN(tst_FirmwareUpdate)
#include "tst_firmwareupdate.moc"
