// A Get of every EEPROM parameter (19 queries of 3 bytes, 2-byte replies) of
// the virtual printer on a serial line paced at 38400 baud. The line alone
// takes 95 bytes × 10 bits / 38400 ≈ 24.7 ms; `line_ms` reports it beside
// the measured time. Argument: the printer's reply delay in ms (0: the
// program's own cost; 20: the virtual printer's default processing time).
// BM_GetAllParameters is the whole Get, opening and closing the port each
// time (the virtual printer notices a new host within its 20 ms look-again
// slice); BM_QueryAllParametersOpenPort runs the 19 queries on a port that
// stays open, so the figure is the queries alone.

#include "eeprom/EepromExchange.h"
#include "link/PrinterLink.h"
#include "sim/VirtualPrinter.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QTemporaryDir>

namespace {

// The virtual printer on COM1, paced at 38400 baud, with the given reply delay.
class VirtualLine {
public:
    explicit VirtualLine(int replyDelayMs)
    {
        const QString link = m_dir.filePath(QStringLiteral("ttyS0"));
        m_printer.startSerial(link.toStdString(), 38400);
        m_printer.setReplyDelayMs(replyDelayMs);
        qputenv("VELTAR_PORT_COM1", link.toLocal8Bit());
        veltar::ResetPortConfiguration();
        veltar::PortKind = veltar::PortCom;
    }
    ~VirtualLine()
    {
        veltar::ResetPortConfiguration();
        qunsetenv("VELTAR_PORT_COM1");
        m_printer.stop();
    }
    // The line time of one Get: 3 bytes out and 2 back per query, 10 bits a byte.
    static void report(benchmark::State &state, const veltar::ModelTable &table)
    {
        const int bytes = static_cast<int>(table.getOrder.size()) * (3 + 2);
        state.counters["line_ms"] = bytes * 10 * 1000.0 / 38400;
    }

private:
    QTemporaryDir m_dir;
    sim::VirtualPrinter m_printer;
};

void BM_GetAllParameters(benchmark::State &state)
{
    VirtualLine line(static_cast<int>(state.range(0)));

    const veltar::ModelTable &table = *veltar::ModelTableFor(1);
    veltar::EepromExchange exchange;
    for (auto _ : state) {
        veltar::SettingsValues values = veltar::DefaultValues(table);
        const veltar::ExchangeOutcome out = veltar::GetSettings(table, exchange, values);
        if (!out.succeeded) {
            state.SkipWithError(qPrintable(out.resultLine.text));
            break;
        }
    }
    line.report(state, table);
}

void BM_QueryAllParametersOpenPort(benchmark::State &state)
{
    VirtualLine line(static_cast<int>(state.range(0)));

    const veltar::ModelTable &table = *veltar::ModelTableFor(1);
    veltar::EepromExchange exchange;
    if (!exchange.OpenExchange()) {
        state.SkipWithError("cannot open the line");
    } else {
        for (auto _ : state) {
            for (const veltar::GetStep &step : table.getOrder) {
                std::uint16_t value = 0;
                if (!exchange.QueryParameter(step.number, &value)) {
                    state.SkipWithError("query failed");
                    break;
                }
            }
        }
        exchange.EndExchange();
        exchange.CloseExchange();
    }
    line.report(state, table);
}

} // namespace

BENCHMARK(BM_QueryAllParametersOpenPort)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_GetAllParameters)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

BENCHMARK_MAIN();
