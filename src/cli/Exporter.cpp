// veltar exporter: the printers' status for Prometheus. Serves GET /metrics
// (and / with a link to it) over HTTP through libmicrohttpd; every scrape
// reads each port once (open, one status query, close, locks released) and
// answers with the metrics of FleetMetrics.h. Nothing it serves changes the
// printer. Listens on the loopback address unless told otherwise.

#include "cli/Commands.h"
#include "cli/FleetMetrics.h"
#include "cli/PortReading.h"
#include "cli/Session.h"

#include <arpa/inet.h>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veltar::cli {

namespace {

const QString ListenOpt = QStringLiteral("listen");
constexpr int DefaultHttpPort = 9929;

constexpr char IndexPage[] = "<!DOCTYPE html>\n<html><head><title>veltar exporter</title></head>\n"
                             "<body><h1>veltar exporter</h1><p><a href=\"/metrics\">Metrics</a></p></body></html>\n";

struct Exporter {
    std::vector<PortTarget> targets;
    std::vector<PortMetrics> states;
    ReadOptions read;
};

// Where to listen: an IPv4 or IPv6 address and a TCP port.
struct ListenAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    bool v6 = false;
};

// "127.0.0.1:9929", "[::1]:9929", ":9929" (loopback). False for anything else.
bool parseListen(const QString &text, ListenAddress &out)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    QString host = text.left(colon);
    const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    if (bracketed)
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port > 65535)
        return false;
    if (host.isEmpty())
        host = QStringLiteral("127.0.0.1");
    const QByteArray hostText = host.toLatin1();
    auto *v4 = reinterpret_cast<sockaddr_in *>(&out.address);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&out.address);
    if (!bracketed && ::inet_pton(AF_INET, hostText.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(quint16(port));
        out.length = sizeof *v4;
        return true;
    }
    if (::inet_pton(AF_INET6, hostText.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(quint16(port));
        out.length = sizeof *v6;
        out.v6 = true;
        return true;
    }
    return false;
}

// A listening socket of our own: its errors can be named exactly, and port 0
// gives a free port, which `shown` then names.
int listenOn(ListenAddress &where, QString &shown, int &error)
{
    const int fd = ::socket(where.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return error = errno, -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (where.v6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&where.address), where.length) != 0 || ::listen(fd, 16) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    socklen_t length = sizeof where.address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&where.address), &length);
    char host[INET6_ADDRSTRLEN] = {};
    if (where.v6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&where.address);
        ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        shown = QStringLiteral("[%1]:%2").arg(QLatin1String(host)).arg(ntohs(a->sin6_port));
    } else {
        const auto *a = reinterpret_cast<const sockaddr_in *>(&where.address);
        ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        shown = QStringLiteral("%1:%2").arg(QLatin1String(host)).arg(ntohs(a->sin_port));
    }
    return fd;
}

MHD_Result respond(MHD_Connection *connection, unsigned status, const QByteArray &body, const char *type)
{
    MHD_Response *response =
        MHD_create_response_from_buffer(size_t(body.size()), const_cast<char *>(body.constData()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

// libmicrohttpd calls this on its one thread, so readings never overlap.
MHD_Result onRequest(void *context, MHD_Connection *connection, const char *url, const char *method,
                     const char *, const char *, size_t *uploadSize, void **perConnection)
{
    auto &exporter = *static_cast<Exporter *>(context);
    static int headersSeen;
    if (*perConnection == nullptr) { // the headers: answer once the request is whole
        *perConnection = &headersSeen;
        return MHD_YES;
    }
    if (*uploadSize != 0) { // a request body: read and dropped, then answered
        *uploadSize = 0;
        return MHD_YES;
    }
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return respond(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Only GET is served.\n", "text/plain; charset=utf-8");
    if (std::strcmp(url, "/") == 0)
        return respond(connection, MHD_HTTP_OK, IndexPage, "text/html; charset=utf-8");
    if (std::strcmp(url, "/metrics") != 0)
        return respond(connection, MHD_HTTP_NOT_FOUND, "Not found: see /metrics\n", "text/plain; charset=utf-8");
    for (size_t i = 0; i < exporter.targets.size(); ++i)
        ReadPort(exporter.targets[i], exporter.states[i], exporter.read);
    return respond(connection, MHD_HTTP_OK, RenderMetrics(exporter.states), "text/plain; version=0.0.4; charset=utf-8");
}

void noteError(void *, const char *format, va_list arguments)
{
    std::fputs("veltar exporter: ", stderr);
    std::vfprintf(stderr, format, arguments);
}

class ExporterCommand final : public Command {
public:
    ExporterCommand()
    {
        name = QStringLiteral("exporter");
        synopsis = QStringLiteral("[--listen ADDRESS:PORT] --port PORT [--port PORT ...]");
        description = QStringLiteral("Serve the printers' status to Prometheus over HTTP");
        details = QStringLiteral(
            "Serves GET /metrics in the Prometheus text format. Every scrape opens each port,\n"
            "asks once for the four status bytes, closes the port and releases its lock, so\n"
            "other programs can use the printer between scrapes. A port another program holds\n"
            "is reported by veltar_port_busy and keeps its last values. Listens on\n"
            "127.0.0.1:9929 unless --listen says otherwise; port 0 takes a free port, which is\n"
            "printed. Runs until Ctrl+C or SIGTERM.");
        common = TakesPort | TakesModel | TakesTimeout;
        options = {{ListenOpt, QStringLiteral("Address and TCP port to serve on (default 127.0.0.1:9929)."),
                    QStringLiteral("ADDRESS:PORT")},
                   {SensorsOption, QStringLiteral("Also read the nine sensor voltages at every scrape.")}};
    }

protected:
    int execute(Session &session, const QCommandLineParser &parser) override
    {
        Exporter exporter;
        if (!TargetsFromOptions(session, parser, exporter.targets))
            return ExitUsage;
        exporter.states.resize(exporter.targets.size());
        for (size_t i = 0; i < exporter.targets.size(); ++i)
            exporter.states[i].port = exporter.targets[i].name;
        exporter.read.replyTimeoutMs = session.replyTimeout(DefaultReplyTimeoutMs);
        exporter.read.sensors = parser.isSet(SensorsOption);
        exporter.read.cancel = &session.cancel();

        const QString listen =
            parser.isSet(ListenOpt) ? parser.value(ListenOpt) : QStringLiteral("127.0.0.1:%1").arg(DefaultHttpPort);
        ListenAddress where;
        if (!parseListen(listen, where)) {
            return UsageError(name, QStringLiteral("--listen takes ADDRESS:PORT (127.0.0.1:9929, [::1]:9929), not '%1'").arg(listen),
                              session.json());
        }
        QString shown;
        int error = 0;
        const int fd = listenOn(where, shown, error);
        if (fd < 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(error));
            return session.fail(ExitPort, "listen", {reason, reason}, {}, QStringLiteral("cannot listen on '%1'").arg(listen));
        }
        MHD_Daemon *daemon = MHD_start_daemon(
            MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG | (where.v6 ? MHD_USE_IPv6 : 0), 0, nullptr, nullptr,
            &onRequest, &exporter, MHD_OPTION_EXTERNAL_LOGGER, &noteError, nullptr, MHD_OPTION_LISTEN_SOCKET, fd,
            MHD_OPTION_CONNECTION_LIMIT, 16u, MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_END);
        if (!daemon) {
            ::close(fd);
            const BiText reason{QStringLiteral("the HTTP server did not start"), QStringLiteral("HTTP 服务未能启动")};
            return session.fail(ExitPort, "listen", reason, {}, QStringLiteral("cannot serve on '%1'").arg(listen));
        }
        std::fprintf(stderr, "veltar exporter: serving http://%s/metrics\n", qPrintable(shown));
        std::fflush(stderr);

        while (session.pause(60 * 60 * 1000)) {
        }
        // The reading in progress ends at once (the cancel wakes its waits);
        // stopping the daemon waits for it (and closes the listening socket),
        // so the port is closed after this.
        MHD_stop_daemon(daemon);
        ClosePrinterPort();
        return ExitDone; // the signal's exit status (130, 143) follows from the session
    }
};

} // namespace

std::unique_ptr<Command> MakeExporter() { return std::make_unique<ExporterCommand>(); }

} // namespace veltar::cli
