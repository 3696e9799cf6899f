// Printer replies as the exporter's labels: any bytes as the printer's name
// and firmware version texts (read as the identity reply is read), and any
// four status bytes. The page keeps its shape: the same number of lines as
// for plain texts, so no reply can end a label or add a series.

#include "diagnostics/PrinterIdentity.h"
#include "fleet/FleetMetrics.h"

#include <cstdint>
#include <cstdlib>

using namespace veltar;
using namespace veltar::fleet;

namespace {

QByteArray page(const QString &firmware, const QString &name, const StatusBytes &bytes)
{
    PortMetrics state;
    state.port = QStringLiteral("COM1");
    ApplyReading(state, ReadingOutcome::Answered, bytes, 0.01, 1765800000);
    state.identity = PrinterIdentityLabels{QStringLiteral("KRX-410"), firmware, name};
    state.sensors = std::array<std::uint8_t, 9>{};
    return RenderMetrics({state});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4 || size > 4096)
        return 0;
    const StatusBytes bytes{data[0], data[1], data[2], data[3]};
    const std::size_t half = (size - 4) / 2;
    const QString firmware = IdentityText(data + 4, int(half));
    const QString name = IdentityText(data + 4 + half, int(size - 4 - half));
    static const qsizetype plainLines = page(QStringLiteral("V1"), QStringLiteral("P"), {}).count('\n');
    const QByteArray out = page(firmware, name, bytes);
    if (out.count('\n') != plainLines || !out.endsWith('\n'))
        std::abort();
    return 0;
}
