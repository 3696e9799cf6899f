// The virtual printer's paper: how long drawing a typical receipt takes next
// to the time its bytes need on a serial line at 115200 bit/s (10 bits a
// byte), and that memory stays flat however many receipts are printed.
//
//   render_ms / line_ms   drawing one receipt / its bytes on the line
//   headroom              line_ms over render_ms: how many times faster than the line
//   rss_after_200_kib, rss_after_1000_kib   resident memory after 200 and 1000
//                         receipts through the printer (20 kept in memory). The
//                         byte log and the download store keep every byte received
//                         by design (tests read them); they are emptied every 100
//                         receipts here so that what is measured is the paper's.
//
//   build/bench/bench_paper

#include "sim/EscPosInterpreter.h"
#include "sim/PrinterCore.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <chrono>

namespace {

constexpr int LineRate = 115200;

// Bytes of a string literal, zero bytes included.
template <std::size_t N>
QByteArray lit(const char (&text)[N])
{
    return QByteArray(text, qsizetype(N - 1));
}

// A kiosk receipt: a title, 30 item lines with styles, a logo, a barcode, a
// QR code and the cut (about 2.5 kB, some 25 cm of paper).
QByteArray typicalReceipt()
{
    QByteArray r = lit("\x1b@\x1b" "a\x01\x1d!\x11KIOSK CAFE\n\x1d!\x00Main Street 12\n\x1b" "a\x00");
    r += QByteArray(48, '-') + '\n';
    for (int i = 0; i < 30; ++i) {
        if (i % 10 == 0)
            r += lit("\x1b" "E\x01");
        r += QStringLiteral("Item %1  sandwich with cheese      %2.50\n").arg(i, 2).arg(i + 1, 3).toLatin1();
        if (i % 10 == 0)
            r += lit("\x1b" "E\x00");
    }
    r += lit("\x1d" "v0\x00\x08\x00\x40\x00");
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 8; ++x)
            r += char((y / 8 + x) % 2 ? 0xFF : 0x81);
    r += lit("\x1b" "a\x01\x1dh\x50\x1dw\x02\x1dH\x02\x1dkI\x0c{BORDER-4711");
    const QByteArray url("https://example.com/receipt/4711");
    r += lit("\x1d(k\x03\x00" "1C\x06");
    r += lit("\x1d(k") + char(url.size() + 3) + lit("\x00" "1P0") + url;
    r += lit("\x1d(k\x03\x00" "1Q0");
    r += lit("\n\x1d" "V\x00");
    return r;
}

void RenderTypicalReceipt(benchmark::State &state)
{
    const QByteArray receipt = typicalReceipt();
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(receipt.constData());
    sim::EscPosInterpreter paper;
    std::vector<sim::Receipt> done;
    double seconds = 0;
    for (auto _ : state) {
        done.clear();
        const auto t0 = std::chrono::steady_clock::now();
        paper.feed(bytes, std::size_t(receipt.size()), done);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (done.size() != 1)
            state.SkipWithError("the receipt was not finished");
    }
    const double renderMs = seconds * 1000 / double(state.iterations());
    const double lineMs = receipt.size() * 10.0 * 1000 / LineRate;
    state.counters["bytes"] = receipt.size();
    state.counters["render_ms"] = renderMs;
    state.counters["line_ms"] = lineMs;
    state.counters["headroom"] = lineMs / renderMs;
    state.counters["paper_mm"] = done.empty() ? 0 : done[0].image.height() * 25.4 / done[0].dpi;
}
BENCHMARK(RenderTypicalReceipt)->Unit(benchmark::kMillisecond);

double rssKib()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble();
    return 0;
}

void ManyReceiptsMemory(benchmark::State &state)
{
    const QByteArray receipt = typicalReceipt();
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(receipt.constData());
    for (auto _ : state) {
        sim::PrinterCore core(sim::Model::W904II);
        double after200 = 0;
        for (int i = 1; i <= 1000; ++i) {
            core.receive(sim::Line::Usb, bytes, std::size_t(receipt.size()));
            if (i % 100 == 0) {
                core.clearLog();
                core.clearDownload();
            }
            if (i == 200)
                after200 = rssKib();
        }
        state.counters["rss_after_200_kib"] = after200;
        state.counters["rss_after_1000_kib"] = rssKib();
        state.counters["kept"] = double(core.receipts().recent().size());
        state.counters["printed"] = double(core.receipts().lastNumber());
    }
}
BENCHMARK(ManyReceiptsMemory)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
