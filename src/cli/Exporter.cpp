// veltar exporter: the printers' status for Prometheus. Serves GET /metrics
// (and / with a link to it) over HTTP through the fleet's MetricsServer; a
// scrape reads each port at most once per minimum interval (ReadPort: open, the status query, the identity
// queries when the printer first answers or answers again after a failure,
// the AD query with --ad, close, locks released) and answers with the metrics
// of FleetMetrics.h. Nothing it serves changes the printer. Listens on the
// loopback address unless told otherwise.

#include "cli/Commands.h"
#include "cli/PortTargets.h"
#include "cli/Session.h"
#include "fleet/MetricsServer.h"

#include <cstdio>
#include <cstring>

namespace veltar::cli {

namespace {

const QString ListenOpt = QStringLiteral("listen");
const QString MinIntervalOpt = QStringLiteral("min-interval");
constexpr int DefaultHttpPort = 9929;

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
            "is reported by veltar_port_busy and keeps its last values. A port is read at\n"
            "most once per --min-interval (5000 ms): a scrape within it serves the last\n"
            "reading, with its age in veltar_reading_age_seconds. Listens on\n"
            "127.0.0.1:9929 unless --listen says otherwise; port 0 takes a free port, which is\n"
            "printed. Runs until Ctrl+C or SIGTERM.");
        common = TakesPort | TakesModel | TakesTimeout;
        options = {{ListenOpt, QStringLiteral("Address and TCP port to serve on (default 127.0.0.1:9929)."),
                    QStringLiteral("ADDRESS:PORT")},
                   {MinIntervalOpt, QStringLiteral("Read a port at most once per MS milliseconds (default 5000)."),
                    QStringLiteral("MS")},
                   {AdOption, QStringLiteral("Also read the nine sensor voltages at every scrape.")}};
    }

protected:
    int execute(Session &session, const QCommandLineParser &parser) override
    {
        std::vector<fleet::PortTarget> targets;
        if (!TargetsFromOptions(name, session, parser, targets))
            return ExitUsage;
        fleet::ReadOptions read;
        read.replyTimeoutMs = session.replyTimeout(DefaultReplyTimeoutMs);
        read.sensors = parser.isSet(AdOption);
        read.cancel = &session.cancel();

        const QString listen =
            parser.isSet(ListenOpt) ? parser.value(ListenOpt) : QStringLiteral("127.0.0.1:%1").arg(DefaultHttpPort);
        fleet::ListenAddress where;
        if (!fleet::ParseListen(listen, where)) {
            return UsageError(name, QStringLiteral("--listen takes ADDRESS:PORT (127.0.0.1:9929, [::1]:9929), not '%1'").arg(listen),
                              session.json());
        }
        int minIntervalMs = fleet::MetricsServer::DefaultMinIntervalMs;
        if (parser.isSet(MinIntervalOpt)) {
            bool ok = false;
            minIntervalMs = parser.value(MinIntervalOpt).toInt(&ok);
            if (!ok || minIntervalMs < 0 || minIntervalMs > 3600 * 1000)
                return UsageError(name, QStringLiteral("--min-interval takes 0 to 3600000 milliseconds, not '%1'")
                                            .arg(parser.value(MinIntervalOpt)),
                                  session.json());
        }
        fleet::MetricsServer server(std::move(targets), read, minIntervalMs);
        QString shown;
        if (const int error = server.listen(where, shown); error != 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(error));
            return session.fail(ExitPort, "listen", {reason, reason}, {}, QStringLiteral("cannot listen on '%1'").arg(listen));
        }
        if (!server.start()) {
            const BiText reason{QStringLiteral("the HTTP server did not start"), QStringLiteral("HTTP 服务未能启动")};
            return session.fail(ExitPort, "listen", reason, {}, QStringLiteral("cannot serve on '%1'").arg(listen));
        }
        std::fprintf(stderr, "veltar exporter: serving http://%s/metrics\n", qPrintable(shown));
        std::fflush(stderr);

        while (session.pause(60 * 60 * 1000)) {
        }
        // A reading in progress on a serial port ends at once (the cancel
        // wakes its writes and reads); one on USB ends when the library call
        // under way returns, within the USB time-outs (5 s for the write,
        // the reply time-out for the answer). Stopping the server waits for
        // it (and closes the listening socket), so the port is closed after this.
        server.stop();
        ClosePrinterPort();
        return ExitDone; // the signal's exit status (130, 143) follows from the session
    }
};

} // namespace

std::unique_ptr<Command> MakeExporter() { return std::make_unique<ExporterCommand>(); }

} // namespace veltar::cli
