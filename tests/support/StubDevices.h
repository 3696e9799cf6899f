#pragma once
// Devices that accept the host but take nothing from it, for the write-failure
// paths that the virtual printer cannot show: a serial line whose far end has
// stopped it, and a USB printer that answers every request with 0.

#include "clock/Clock.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <thread>

namespace testsupport {

// A pseudo-terminal mapped to portName (VELTAR_PORT_<name>) with its output
// suspended: the port opens, but no byte written to it is ever taken.
class StoppedSerialPort {
public:
    explicit StoppedSerialPort(const QString &portName);
    ~StoppedSerialPort();
    bool isValid() const { return m_slave >= 0; }

private:
    QByteArray m_variable;
    int m_master = -1;
    int m_slave = -1;
};

// USB device 0 on a virtual bus of its own (VELTAR_VIRTUAL_USB): it accepts a
// connection and answers every request with the result 0 and no data, so
// uWrite, SendSpecCommand and GetPrinterInternalID give 0.
class RefusingUsbPrinter {
public:
    RefusingUsbPrinter();
    ~RefusingUsbPrinter();
    bool isValid() const { return m_listen >= 0; }

private:
    void serve();

    QTemporaryDir m_dir;
    int m_listen = -1;
    veltar::Waker m_stop;
    std::thread m_thread;
};

} // namespace testsupport
