/*
 * Test helpers that give the program under test a private world: ConfigDir and SimPrinter build
 * theirs in a temporary directory and point the program at it through environment variables, which
 * they unset on destruction. Those variables and the veltar globals belong to the whole process,
 * so two live objects of one class would overwrite each other's mapping. Some of the other helpers
 * look from outside, by a socket, a forked child or the event queue, and hand back plain values
 * for the test to compare.
 */
#include "support/TestSupport.h"

#include "ports/PortDiagnosis.h"
#include "ui/Language.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEvent>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <limits>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

QByteArray randomBytes(qint64 size, quint32 seed)
{
    // One 32-bit draw per byte, of which the low eight bits are kept; another way of drawing would
    // change the bytes for a given seed.
    QRandomGenerator generator(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (char &c : data)
        c = char(generator.generate() & 0xFF);
    return data;
}

std::string sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString();
}

int scrapeMetrics(quint16 port, int timeoutMs, QByteArray *body)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // 1500 ms becomes 1 s and 500000 microseconds. The limit holds for each send and recv, so an
    // answer that trickles in can take longer in all.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray got;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        const char request[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == ssize_t(sizeof request - 1)) {
            char buffer[4096];
            // The request asks for Connection: close, so the answer ends with the server's close
            // (0). A timeout or error (-1) ends the loop too and keeps what came before it.
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                got.append(buffer, n);
        }
    }
    ::close(fd);
    // Gets all that was received, status line and headers included, even when no status is found
    // below.
    if (body)
        *body = got;
    static const QRegularExpression statusLine(QStringLiteral("^HTTP/1\\.[01] (\\d{3})"));
    const auto m = statusLine.match(QString::fromLatin1(got.left(32)));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

veltar::ShownMessage messageAt(const veltar::MessageRecorder &recorder, int index)
{
    const std::vector<veltar::ShownMessage> shown = recorder.messages();
    // With three messages -1 becomes 2 and -3 becomes 0; -4 becomes -1 and falls through to the
    // placeholder.
    const qsizetype at = index < 0 ? qsizetype(shown.size()) + index : index;
    if (at >= 0 && at < qsizetype(shown.size()))
        return shown[size_t(at)];
    const QString none = QStringLiteral("<no message %1: %2 shown>").arg(index).arg(shown.size());
    return {static_cast<veltar::MessageKind>(-1), none, none};
}

void addPortKindRows()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("COM") << int(veltar::PortCom);
    QTest::newRow("USB") << int(veltar::PortUsb);
}

namespace {

// Notes when its event arrives.
class PostedMarker : public QObject {
public:
    bool handled = false;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        handled = true;
        return true;
    }
};

} // namespace

bool handlePostedEvents()
{
    // Events of one priority are handled in the order they were posted, and
    // none comes after the lowest priority.
    PostedMarker marker;
    // postEvent takes ownership of the event, so it must come from new.
    QCoreApplication::postEvent(&marker, new QEvent(QEvent::User), std::numeric_limits<int>::min());
    return QTest::qWaitFor([&] { return marker.handled; }, 5000);
}

ConfigDir::ConfigDir(const QString &language)
{
    qputenv("VELTAR_CONFIG_DIR", m_dir.path().toLocal8Bit());
    veltar::ResetPortConfiguration();
    setLanguage(language);
}

ConfigDir::~ConfigDir()
{
    qunsetenv("VELTAR_CONFIG_DIR");
    veltar::ResetPortConfiguration();
}

QString ConfigDir::iniPath() const { return QDir(m_dir.path()).filePath(QStringLiteral("Printer.ini")); }

bool ConfigDir::writeIni(const QByteArray &content) const
{
    QFile file(iniPath());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

void ConfigDir::setLanguage(const QString &language)
{
    if (language.isEmpty()) {
        QFile::remove(iniPath());
        veltar::CurrentLanguage = QStringLiteral("-1");
        return;
    }
    // Setting one key through QSettings keeps the file's other entries; sync() writes the change
    // out now instead of at some later moment.
    QSettings ini(iniPath(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Printer/Language"), language);
    ini.sync();
    veltar::CurrentLanguage = language;
}

SimPrinter::SimPrinter(sim::Model model, int bitsPerSecond, sim::SerialFlow flow)
    : m_printer(std::make_unique<sim::VirtualPrinter>(model))
{
    const QString com = QDir(m_dir.path()).filePath(QStringLiteral("ttyS0"));
    const QString lpt = QDir(m_dir.path()).filePath(QStringLiteral("lp0"));
    m_serialPath = QString::fromStdString(m_printer->startSerial(com.toStdString(), bitsPerSecond, flow));
    m_printer->startParallel(lpt.toStdString());
    qputenv("VELTAR_PORT_COM1", com.toLocal8Bit());
    qputenv("VELTAR_PORT_LPT1", lpt.toLocal8Bit());
    // A folder chosen by the test is left alone, and m_ownLockDir tells the destructor whether the
    // variable is its to unset.
    if (qEnvironmentVariableIsEmpty("VELTAR_LOCK_DIR")) {
        qputenv("VELTAR_LOCK_DIR", m_dir.path().toLocal8Bit());
        m_ownLockDir = true;
    }
}

SimPrinter::~SimPrinter()
{
    qunsetenv("VELTAR_PORT_COM1");
    qunsetenv("VELTAR_PORT_LPT1");
    qunsetenv("VELTAR_VIRTUAL_USB");
    if (m_ownLockDir)
        qunsetenv("VELTAR_LOCK_DIR");
    for (auto &extra : m_extraUsb)
        extra->stop();
    m_printer->stop();
}

void SimPrinter::startUsb(int count)
{
    const std::string dir = m_dir.path().toStdString();
    for (int n = 0; n < count; ++n) {
        if (n == 0) {
            m_printer->startUsb(dir, 0);
        } else {
            // Device 0 is the main printer; with count 3 the extras serve devices 1 and 2, of the
            // same model.
            m_extraUsb.push_back(std::make_unique<sim::VirtualPrinter>(m_printer->model()));
            m_extraUsb.back()->startUsb(dir, n);
        }
    }
    qputenv("VELTAR_VIRTUAL_USB", m_dir.path().toLocal8Bit());
}

int RunInChild(const std::function<int()> &body)
{
    const pid_t pid = ::fork();
    // _exit leaves out the exit handlers and static destructors inherited from the parent. Only
    // the low eight bits of the status survive, so body should return 0 to 255.
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int OpenCom1AsAnotherProgram()
{
    return RunInChild([] {
        // These globals change only in the child's copy of memory, so the caller's own port
        // settings stay as they are.
        veltar::PortKind = veltar::PortCom;
        veltar::ComInfor = veltar::TComInfor{};
        if (veltar::OpenPrinterPort()) {
            const std::uint8_t query[] = {0x1D, 0x61, 0xFF};
            veltar::SendToPrinter(veltar::PortCom, veltar::ComInfor.Handle, query, 3);
            veltar::ClosePrinterPort();
            return 1;
        }
        return veltar::LastOpenFailure().error == EBUSY ? 0 : 2;
    });
}

} // namespace testsupport
