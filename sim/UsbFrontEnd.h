#pragma once
// A virtual USB printer: the server side of the socket protocol in
// docs/usb-protocol.md, at "<dir>/usb<n>". One client at a time.

#include "clock/Clock.h"
#include "sim/PrinterCore.h"

#include <string>
#include <thread>

namespace sim {

class UsbFrontEnd {
public:
    UsbFrontEnd(PrinterCore &core, const std::string &dir, int deviceNumber);
    ~UsbFrontEnd();
    UsbFrontEnd(const UsbFrontEnd &) = delete;
    UsbFrontEnd &operator=(const UsbFrontEnd &) = delete;

    // Binds the socket (replacing a stale socket file) and starts serving.
    // Throws std::system_error.
    void start();
    // Ends the thread, closes the connection and removes the socket file.
    void stop();
    std::string path() const { return m_path; }
    int deviceNumber() const { return m_deviceNumber; }

    // Internal id reported by the ID request: 0x56540000 | model.
    static int internalId(Model model) { return 0x56540000 | static_cast<int>(model); }

private:
    void run();

    PrinterCore &m_core;
    const int m_deviceNumber;
    std::string m_path;
    int m_listen = -1;
    veltar::Waker m_stop;
    veltar::Waker m_faultsChanged;
    std::thread m_thread;
};

} // namespace sim
