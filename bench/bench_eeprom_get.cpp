// A Get of every EEPROM parameter (19 queries of 3 bytes, 2-byte replies) of
// the virtual printer on a serial line paced at 38400 baud. The line alone
// takes 95 bytes × 10 bits / 38400 ≈ 24.7 ms; `line_ms` reports it beside
// the measured time. Argument: the printer's reply delay in ms (0: the
// program's own cost; 20: the virtual printer's default processing time).

#include "eeprom/EepromExchange.h"
#include "link/PrinterLink.h"
#include "sim/VirtualPrinter.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QTemporaryDir>

namespace {

void BM_GetAllParameters(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyS0"));
    sim::VirtualPrinter printer;
    printer.startSerial(link.toStdString(), 38400);
    printer.setReplyDelayMs(static_cast<int>(state.range(0)));
    qputenv("VELTAR_PORT_COM1", link.toLocal8Bit());
    veltar::ResetPortConfiguration();
    veltar::PortKind = veltar::PortCom;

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
    const int bytes = static_cast<int>(table.getOrder.size()) * (3 + 2);
    state.counters["line_ms"] = bytes * 10 * 1000.0 / 38400;
    veltar::ResetPortConfiguration();
    qunsetenv("VELTAR_PORT_COM1");
    printer.stop();
}

} // namespace

BENCHMARK(BM_GetAllParameters)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

BENCHMARK_MAIN();
