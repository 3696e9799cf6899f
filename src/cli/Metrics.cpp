// veltar metrics --textfile FILE.prom: one reading of every port, written in
// one piece for node_exporter's textfile collector (run from a systemd timer).
// The file is replaced atomically (WriteFileSafely), so the collector never
// reads half of it.

#include "cli/Commands.h"
#include "cli/PortTargets.h"
#include "cli/Session.h"

#include "fleet/FleetMetrics.h"
#include "storage/SafeFile.h"

#include <cstdio>

namespace veltar::cli {

namespace {

const QString TextfileOpt = QStringLiteral("textfile");

// Checks the file name, turns the --port options into targets, reads them one after another,
// renders all states as one text and only then writes it. The exit code is decided last, so the
// metrics are written even when a printer stayed silent.
class MetricsCommand final : public Command {
public:
    MetricsCommand()
    {
        name = QStringLiteral("metrics");
        synopsis = QStringLiteral("--textfile DIR/veltar.prom --port PORT [--port PORT ...]");
        description = QStringLiteral("Write one reading of the printers for node_exporter's textfile collector");
        details = QStringLiteral(
            "Reads each port once (as the exporter does at a scrape) and replaces FILE with\n"
            "the metrics in the Prometheus text format; the name must end in .prom. A port\n"
            "another program holds gives veltar_port_busy 1 and no status values. Exit 1\n"
            "when a printer did not answer (the file says so too), 3 when the file could\n"
            "not be written; with --textfile - the metrics go to standard output.");
        // Assigns the flags instead of adding to them, so exactly these three groups of common
        // options apply.
        common = TakesPort | TakesModel | TakesTimeout;
        options = {{TextfileOpt, QStringLiteral("File to replace (DIR/veltar.prom), or - for standard output."),
                    QStringLiteral("FILE")},
                   {AdOption, QStringLiteral("Also read the nine sensor voltages.")}};
    }

protected:
    int execute(Session &session, const QCommandLineParser &parser) override
    {
        const QString file = parser.value(TextfileOpt);
        // An absent option gives an empty string and is refused here, before a port is touched.
        // The suffix comparison is case-sensitive: veltar.prom passes, veltar.PROM does not.
        if (file.isEmpty() || (file != QLatin1String("-") && !file.endsWith(QLatin1String(".prom")))) {
            return UsageError(name, QStringLiteral("--textfile takes a file name ending in .prom, or -"), session.json());
        }
        fleet::ReadOptions read;
        read.replyTimeoutMs = session.replyTimeout(DefaultReplyTimeoutMs);
        read.sensors = parser.isSet(AdOption);
        // Only a pointer is stored, so the session must outlive the readings. It does, as read is
        // local to this call.
        read.cancel = &session.cancel();

        std::vector<fleet::PortTarget> targets;
        // The usage error has been printed by then, so only the exit code is left to return.
        if (!TargetsFromOptions(name, session, parser, targets))
            return ExitUsage;
        QStringList names;
        for (const fleet::PortTarget &t : targets)
            names << t.name;
        session.namePorts(names);
        // One state for each target under the same index; the loop below relies on the equal
        // sizes.
        std::vector<fleet::PortMetrics> states(targets.size());
        bool allAnswered = true;
        for (size_t i = 0; i < targets.size(); ++i) {
            states[i].port = targets[i].name;
            fleet::ReadPort(targets[i], states[i], read);
            // Checked after each port and before anything is written, so an interrupted run leaves
            // the previous file as it was.
            if (session.cancelled())
                return session.interruptedExit();
            // A busy port counts as answered. One that is neither up nor busy makes this false for
            // good, but the remaining ports are still read.
            allAnswered = allAnswered && (states[i].up || states[i].busy);
        }
        const QByteArray text = fleet::RenderMetrics(states);
        if (file == QLatin1String("-")) {
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            // The text may still sit in the stdio buffer, so a full disk or a similar error can
            // first show at the flush.
            if (std::fflush(stdout) != 0)
                return ExitFile;
        } else if (const FileResult written = WriteFileSafely(file, text); !written) {
            // Written beside the target as ".veltar.prom.XXXXXX", which the collector skips.
            return session.fail(ExitFile, "file", {written.reason, written.reason}, {},
                                QStringLiteral("cannot write '%1'").arg(file));
        }
        // Tallies for the result only. With one port up, one busy and one silent they give ports
        // 3, up 1 and busy 1, and the exit code is ExitPrinter because of the silent one.
        int up = 0, busy = 0;
        for (const fleet::PortMetrics &p : states) {
            up += p.up;
            busy += p.busy;
        }
        // With "-" standard output already carries the metrics, and a result printed after them
        // would corrupt the format.
        if (file != QLatin1String("-"))
            session.result({{QStringLiteral("file"), file},
                            {QStringLiteral("ports"), int(states.size())},
                            {QStringLiteral("up"), up},
                            {QStringLiteral("busy"), busy}},
                           {});
        return allAnswered ? int(ExitDone) : int(ExitPrinter);
    }
};

} // namespace

std::unique_ptr<Command> MakeMetrics() { return std::make_unique<MetricsCommand>(); }

} // namespace veltar::cli
