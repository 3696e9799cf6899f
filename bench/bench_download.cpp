// A download of 1 MiB to the virtual printer taking bytes at 115200 baud,
// over COM (closing, testing CTS and reopening the port before every block)
// and over USB. efficiency_percent: the nominal time the bytes need on the
// line (line_s: 10 bits a byte at 115200 bit/s, not the virtual line's own
// reckoning) over the wall time until the printer holds them all; it cannot
// pass 100 % unless the virtual line runs fast, which faster_than_line (1)
// flags as a void figure;
// port_cycle_ms (COM): what the close, clear-to-send test and reopen cost a
// block on average, against the 88.9 ms that a block takes on the line.
// ComOneWrite is the yardstick for COM: the same bytes in one write on one
// open port, so that what the virtual line itself loses (its pacing, the
// machine's load) is not put down to the blocks.
//
//   build/bench/bench_download            all three, about 5 minutes
//   build/bench/bench_download --benchmark_filter=Usb

#include "download/FileTransfer.h"
#include "link/PrinterLink.h"
#include "sim/VirtualPrinter.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <chrono>

namespace {

constexpr int LineRate = 115200;
constexpr qint64 FileSize = 1 << 20;

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The printer link's port, timing the steps between the blocks.
class TimedPort : public veltar::LinkDownloadPort {
public:
    bool open() override { return timed([this] { return LinkDownloadPort::open(); }); }
    void close() override
    {
        timed([this] {
            LinkDownloadPort::close();
            return true;
        });
    }
    bool clearToSend() override { return timed([this] { return LinkDownloadPort::clearToSend(); }); }

    double seconds = 0;

private:
    template <typename F>
    bool timed(F f)
    {
        const double t0 = now();
        const bool ok = f();
        seconds += now() - t0;
        return ok;
    }
};

void BM_Download(benchmark::State &state, int kind, bool oneWrite)
{
    QTemporaryDir dir;
    QByteArray data(FileSize, Qt::Uninitialized);
    QRandomGenerator generator(1);
    for (char &c : data)
        c = char(generator.generate() & 0xFF);
    const QString path = QDir(dir.path()).filePath(QStringLiteral("firmware.JK"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        state.SkipWithError("cannot write the file");
        return;
    }
    file.close();

    sim::VirtualPrinter printer;
    const sim::Line line = kind == veltar::PortCom ? sim::Line::Serial : sim::Line::Usb;
    if (kind == veltar::PortCom) {
        const std::string link = QDir(dir.path()).filePath(QStringLiteral("ttyS0")).toStdString();
        printer.startSerial(link, LineRate);
        qputenv("VELTAR_PORT_COM1", QByteArray::fromStdString(link));
        veltar::ComInfor.BaudRate = LineRate;
    } else {
        printer.startUsb(dir.path().toStdString(), 0);
        printer.setUsbPacing(LineRate);
        qputenv("VELTAR_VIRTUAL_USB", dir.path().toLocal8Bit());
        veltar::USBInfor.DeviceIndex = 0;
    }
    veltar::PortKind = kind;

    double wall = 0;
    double cycles = 0;
    bool exact = true;
    for (auto _ : state) {
        printer.clearLog();
        printer.clearDownload();
        TimedPort port;
        const double t0 = now();
        bool ok = false;
        if (oneWrite) {
            ok = port.open() && port.write(reinterpret_cast<const std::uint8_t *>(data.constData()), int(data.size()));
            port.close();
        } else {
            ok = veltar::SendFileToPrinter(path, port, nullptr, nullptr).ok;
        }
        if (!ok || !printer.waitForReceived(line, std::size_t(FileSize), 60000)) {
            state.SkipWithError("the download failed");
            break;
        }
        wall += now() - t0;
        cycles += port.seconds;
        exact = exact
            && printer.downloadSha256()
                   == QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString();
    }
    const double lineSeconds = double(FileSize) * 10.0 / LineRate * double(state.iterations());
    const double blocks = double(FileSize / veltar::DownloadBlockSize + 1) * double(state.iterations());
    state.counters["line_s"] = lineSeconds;
    state.counters["wall_s"] = wall;
    state.counters["efficiency_percent"] = wall > 0 ? 100.0 * lineSeconds / wall : 0.0;
    state.counters["faster_than_line"] = wall > 0 && wall < lineSeconds ? 1 : 0;
    state.counters["block_line_ms"] = 1000.0 * veltar::DownloadBlockSize * 10.0 / LineRate;
    if (kind == veltar::PortCom && !oneWrite)
        state.counters["port_cycle_ms"] = 1000.0 * cycles / blocks;
    state.counters["byte_exact"] = exact ? 1 : 0;

    printer.stop();
    veltar::ResetPortConfiguration();
    qunsetenv("VELTAR_PORT_COM1");
    qunsetenv("VELTAR_VIRTUAL_USB");
}

} // namespace

BENCHMARK_CAPTURE(BM_Download, Com, int(veltar::PortCom), false)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Download, ComOneWrite, int(veltar::PortCom), true)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Download, Usb, int(veltar::PortUsb), false)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
