#pragma once
// The USB end-to-end cases that both USB backends run: the virtual printer
// (VELTAR_VIRTUAL_USB; tests/console, tests/status, tests/download) and the
// printer emulated for the libusb backend (tests/usb). Each table gives what
// the user does, the bytes that must reach the printer and what the window
// shows; a test adds the rows in its _data function and feeds them to its
// own backend. The virtual printer answers from its own model; the emulated
// device is a plain pair of endpoints and is handed the printer's answer
// (the column "reply") before the step.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <array>
#include <cstdint>

namespace testsupport::usbcases {

// The printer behind both backends.
inline const QByteArray FirmwareVersion("VT-2.07");
inline const QByteArray ConsoleStatus("\x12\x00\x00\x0F", 4);

// Four status bytes of a row, as the virtual printer takes them.
inline std::array<std::uint8_t, 4> statusBytes(const QByteArray &four)
{
    return {std::uint8_t(four.at(0)), std::uint8_t(four.at(1)), std::uint8_t(four.at(2)), std::uint8_t(four.at(3))};
}

// The console: hex typed in the Input box and Send, then the one reading
// that follows a USB send (status bytes first when the command asks for
// automatic status, then one read).
// Columns: typed (QString), hexView (bool, the Receive box's view),
// reply (QByteArray, what the printer sends back for the command),
// gone (bool, the printer is gone from the bus before Send: the virtual
// printer's line dropped, the emulated one unplugged), written (QByteArray,
// what reaches the printer), shown (QString, the Receive box), notice
// (QString, the Notice box; the port is QXUSB-0).
inline void addConsoleRows()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("hexView");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("gone");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("notice");
    const QByteArray version = FirmwareVersion + QByteArray(1, '\0'); // the version ends in a zero byte
    const QByteArray &status = ConsoleStatus;
    const QString sent = QStringLiteral("Execute command successfully!");
    QTest::newRow("1D 49 44, hex") << "1D 49 44" << true << version << false << QByteArray("\x1D\x49\x44")
                                   << "56 54 2D 32 2E 30 37 00 " << sent;
    // Text view shows a block up to its first zero byte.
    QTest::newRow("1D 49 44, text") << "1D 49 44" << false << version << false << QByteArray("\x1D\x49\x44")
                                    << "VT-2.07" << sent;
    // The status bytes by the status request, then the printer's automatic
    // status reply by the read.
    QTest::newRow("1D 61 FF, hex") << "1D 61 FF" << true << status << false << QByteArray("\x1D\x61\xFF")
                                   << "12 00 00 0F 12 00 00 0F " << sent;
    QTest::newRow("1D 61 FF, text") << "1D 61 FF" << false << status << false << QByteArray("\x1D\x61\xFF")
                                    << QStringLiteral("\x12NULLNULL\x0f\x12") << sent;
    QTest::newRow("0A, nothing to read") << "0A" << true << QByteArray() << false << QByteArray("\x0A") << ""
                                         << sent;
    QTest::newRow("lone digit dropped") << "1 B 4" << true << QByteArray() << false << QByteArray("\x1B") << ""
                                        << sent;
    // The failed send closes the port; nothing is read after it.
    QTest::newRow("printer gone") << "1D 49 44" << true << version << true << QByteArray() << ""
                                  << "Write QXUSB-0 port error!";
}

// The console closed while the reading after Send waits on a printer that
// does not answer yet: in the status request, or in the read. The window
// goes at once and the printer is free for the next open at once.
// Columns: typed (QString), written (QByteArray, what reaches the printer).
inline void addConsoleCloseRows()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("in the status request") << "1D 61 FF" << QByteArray("\x1D\x61\xFF");
    QTest::newRow("in the read") << "0A" << QByteArray("\x0A");
}

// The console's command buttons over USB: the bytes that reach the printer,
// the special command it gets (0: none, 0xC0: reset, 0xC1: clear error) and
// the line in the Notice box.
struct ConsoleButtonCase {
    const char *name;
    const char *button;
    QByteArray written;
    int special;
    const char *notice;
};
inline const ConsoleButtonCase ConsoleButtonCases[] = {
    {"reset", "PrinterResetButton", {}, 0xC0, "Printer reset successfully!"},
    {"clear error", "ClearButton", {}, 0xC1, "Clear Error successfully!"},
    {"feed", "FeedPaperButton", QByteArray("\x0A"), 0, "Feed paper successfully!"},
    {"cut", "CutButton", QByteArray("\x1B\x69"), 0, "Cut paper successfully!"},
    {"self-test", "SelfTestButton", QByteArray("\x1D\x28\x41\x02\x00\x02\x02\x00", 8), 0,
     "Print self-test Successfully!"},
};

// The status window over USB: the printer's status bytes and what the window
// shows of them. What reaches the printer is the automatic-status query
// 1D 61 FF, once; the readings then come by status request. A printer that
// refuses the status request (the virtual printer silent, the emulated one
// stalling the request) ends the run with the failure box, and the window
// shows nothing again.
// Columns: status (QByteArray, four bytes), refused (bool), labels
// (QStringList, the Byte0Label..Byte3Label texts), lines (QStringList, the
// status text in English), message (QString, the failure box; empty: none).
inline void addStatusRows()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("message");
    QTest::newRow("idle") << QByteArray("\x00\x00\x00\x02", 4) << false << QStringList{"00H", "00H", "00H", "02H"}
                          << QStringList{"Printer Head closed", "Paper ok", "No Paper low", "No paper jam"}
                          << QString();
    QTest::newRow("paper out, presenter jam")
        << QByteArray("\x04\x04\x35\x02", 4) << false << QStringList{"04H", "04H", "35H", "02H"}
        << QStringList{"Printer Head closed", "Paper Error", "No Paper low", "No paper jam", "Presenter paper jam"}
        << QString();
    QTest::newRow("status request refused")
        << QByteArray("\x04\x04\x35\x02", 4) << true << QStringList{"00H", "00H", "00H", "00H"} << QStringList{}
        << "Fail to get the status of printer\n\rPlease check the communication between the printer and PC!";
}

// A file download: the printer gets the file's bytes exactly (the file is
// testsupport::randomBytes(size, size + 7)), in writes of at most 1024 bytes.
struct DownloadCase {
    const char *name;
    qint64 size;
    QList<int> writes; // the length of each write as the printer receives it
};
inline const DownloadCase DownloadCases[] = {
    {"empty file", 0, {}},
    {"1 byte", 1, {1}},
    {"1023 bytes", 1023, {1023}},
    {"1024 bytes", 1024, {1024}},
    {"1025 bytes", 1025, {1024, 1}},
    {"2048 bytes", 2048, {1024, 1024}},
    {"2500 bytes", 2500, {1024, 1024, 452}},
};

} // namespace testsupport::usbcases
