#pragma once
// Shared pieces of the tests: a private configuration directory (Printer.ini)
// and a virtual printer on a pseudo-terminal mapped to a port name.

#include "clock/ThreadOrder.h"
#include "link/PrinterLink.h"
#include "sim/VirtualPrinter.h"
#include "ui/Messages.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

namespace testsupport {

// Bytes written as a list of values: bytes({0x1D, 0x61, 0xFF}).
inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// Random bytes of every value (so a file also holds what looks like printer
// commands), the same for the same seed.
QByteArray randomBytes(qint64 size, quint32 seed);
// SHA-256 of data in lower-case hex, as the virtual printer reports a download.
std::string sha256(const QByteArray &data);

// A plain HTTP GET of /metrics on 127.0.0.1:port over a socket of its own,
// usable from any thread: the status code of the answer, 0 when the
// connection closed without one or nothing came within timeoutMs.
int scrapeMetrics(quint16 port, int timeoutMs = 5000, QByteArray *body = nullptr);

// Under ThreadSanitizer a test program that starts another through QProcess
// is stopped by the sanitizer itself; such a test function skips there.
#define VELTAR_SKIP_PROCESSES_UNDER_TSAN()                                                                   \
    do {                                                                                                  \
        if (testsupport::UnderThreadSanitizer())                                                          \
            QSKIP("ThreadSanitizer stops a program that starts another through QProcess");                \
    } while (false)
inline bool UnderThreadSanitizer()
{
#ifdef VELTAR_THREAD_SANITIZER
    return true;
#else
    return false;
#endif
}

// The message number `index` (from 0) that the recorder holds; negative
// counts from the last (-1 the last one). When there is no such message, one
// whose texts say so and whose kind is none of MessageKind's, so that the
// test's comparison fails and shows it instead of reading past the list.
veltar::ShownMessage messageAt(const veltar::MessageRecorder &recorder, int index);

// Adds the rows "COM" and "USB" of a column "kind" (PortCom, PortUsb), for a
// test that behaves the same over the serial line and over USB.
void addPortKindRows();

// Waits until every event posted so far has been handled, repaints included
// (Qt posts them with a low priority); false after 5 s. A check that nothing
// happened runs after it, once the steps that could have done it are known
// to have run.
bool handlePostedEvents();

// A fresh directory for Printer.ini (VELTAR_CONFIG_DIR) with the given language
// ("" writes no file); resets the port configuration; restores on destruction.
class ConfigDir {
public:
    explicit ConfigDir(const QString &language = QStringLiteral("English"));
    ~ConfigDir();
    QString path() const { return m_dir.path(); }
    QString iniPath() const;
    void setLanguage(const QString &language); // writes the file and CurrentLanguage
    // Printer.ini holds exactly content; CurrentLanguage stays as it is. False when not written.
    bool writeIni(const QByteArray &content) const;

private:
    QTemporaryDir m_dir;
};

// A virtual printer whose serial line is mapped to COM1 (VELTAR_PORT_COM1) and
// whose parallel line is mapped to LPT1, inside a temporary directory. Unless
// the test chose a lock folder, the ports' lock files go into that directory
// too: every test names its line "ttyS0", and tests that run side by side
// must not find each other's LCK..ttyS0 in /run/lock.
class SimPrinter {
public:
    explicit SimPrinter(sim::Model model = sim::Model::W904II, int bitsPerSecond = 0,
                        sim::SerialFlow flow = sim::SerialFlow::Held);
    ~SimPrinter();
    sim::VirtualPrinter &printer() { return *m_printer; }
    QString serialPath() const { return m_serialPath; }
    QString dir() const { return m_dir.path(); }
    // Serves virtual USB devices 0..count-1 and points VELTAR_VIRTUAL_USB at them.
    void startUsb(int count);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<sim::VirtualPrinter> m_printer;
    std::vector<std::unique_ptr<sim::VirtualPrinter>> m_extraUsb;
    QString m_serialPath;
    bool m_ownLockDir = false;
};

// Runs body in a child process (a resource limit, another user, a mount
// namespace, another program's view of the port) and gives its exit status
// (128 + the signal when a signal ended it).
int RunInChild(const std::function<int()> &body);

// Another program's open of COM1 at this moment, as `veltar status` makes it
// (a child process): 0 when it is told the port is busy, 1 when it got the
// port (it then writes the status query 1D 61 FF and closes), 2 otherwise.
int OpenCom1AsAnotherProgram();

} // namespace testsupport
