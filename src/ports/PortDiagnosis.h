#pragma once
// Why a port did not open, and what fixes it, from what Linux reports: the
// device is missing (and where its path came from), access is denied (the
// group that owns it and the command that adds the user to it; a udev rule
// for USB), or it is busy (the process that holds it, from its lock file or
// its open descriptors; for USB the driver or program that claimed it).
//
// The link records the failure of the last open on each thread
// (link/OpenFailure.h); windows put the text into their box's details and the
// port list's tooltips, the command-line tool prints it under the failure text.

#include "link/OpenFailure.h"
#include "link/PortMap.h"
#include "link/PrinterLink.h"

#include <QString>
#include <vector>

namespace veltar {

enum class PortProblem { None, Missing, NoPermission, Busy, StaleLock, Other };

// What is known about one port: gathered from the system by GatherPortFacts,
// or made up by tests.
struct PortFacts {
    QString portName;         // "COM3", "LPT1", "usb:0", or a device path
    PortMapping mapping;      // COM/LPT: the path and where it came from
    int kind = PortCom;       // PortCom, PortLpt or PortUsb
    PortProblem problem = PortProblem::None;
    int error = 0;            // errno for PortProblem::Other
    QString group;            // group that owns the device (NoPermission)
    QString user;             // this user
    bool userInGroup = false; // already a member (a new login is missing)
    qint64 holderPid = 0;     // Busy: the holder, when known; StaleLock: the process that is gone (0: none named)
    QString lockFile;         // StaleLock: the lock file to remove
    QString holderName;       //   its command name
    QString usbId;            // USB: "vvvv:pppp"
    QString usbDriver;        // USB: kernel driver bound to the printer interface
    int usbCount = -1;        // USB: printers found (missing device)
};

// Facts of a port from the system. `failure` is what the open reported; an
// empty failure (error 0) asks the system afresh (for the port lists).
PortFacts GatherPortFacts(const QString &portName, int kind, const OpenFailure &failure = {});
// Facts of the port of the current configuration after its open failed.
PortFacts CurrentPortFacts();

// Cause and fix, a few sentences in each language; empty for PortProblem::None.
BiText DiagnosisText(const PortFacts &facts);
// One line: the device and its state ("/dev/ttyUSB0: ready", "... busy").
BiText PortStateText(const PortFacts &facts);

// The process that has `devicePath` open (another one than this), from /proc; 0 when none is found.
qint64 FindHolder(const QString &devicePath);
QString ProcessName(qint64 pid);

} // namespace veltar
