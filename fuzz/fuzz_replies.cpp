// What a printer sends back, as any bytes: the replies of the printer
// information (identity texts up to their first zero byte, parameters by
// their first byte), the black-mark sample stream with a threshold, and the
// EEPROM reply rules of both models fed one 2-byte reply after another, as a
// Get takes them. Whatever the replies, the settings keep exactly the
// window's controls, each changed one to a value it can show.

#include "diagnostics/MarkAnalysis.h"
#include "diagnostics/MarkSeries.h"
#include "diagnostics/PrinterIdentity.h"
#include "eeprom/SettingsTables.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace veltar;

namespace {

// A reply changes only controls of the window, a list or radio group only to
// one of its items (or none selected), a check box only to ticked or not.
void checkControls(const ModelTable &table, const SettingsValues &before, const SettingsValues &after)
{
    if (after.keys() != before.keys())
        std::abort();
    for (const ControlSpec &control : table.controls) {
        const QString value = after.value(control.name);
        if (value == before.value(control.name))
            continue;
        const bool listed = control.kind == ControlKind::List || control.kind == ControlKind::Radio;
        if (listed && !value.isEmpty() && !control.items.contains(value))
            std::abort();
        if (control.kind == ControlKind::Check && value != QLatin1String("0") && value != QLatin1String("1"))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The information window reads at most 255 bytes into a zeroed 256-byte buffer.
    InformationReply reply{};
    std::memcpy(reply.data(), data, std::min<std::size_t>(size, reply.size() - 1));
    for (const InformationQuery &query : InformationQueries())
        (void)InformationText(query.item, reply);
    const QString identity = IdentityText(data, int(std::min<std::size_t>(size, 255)));
    if (identity.contains(QChar(0)))
        std::abort();

    if (size > 0) {
        const std::vector<std::uint8_t> samples(data + 1, data + std::min<std::size_t>(size, MarkSampleCapacity + 1));
        if (AnalyseMarkSamples(samples, data[0]).isEmpty())
            std::abort(); // the report always ends with where the mark is
        // The chart of the same samples: at most the scan's 2000 points, a
        // mark inside the scan, a CSV line per point.
        const MarkSeries series = MarkSeriesOf(samples, data[0], std::nullopt);
        if (series.samples.size() > std::size_t(MarkScanMillimetres) * MarkSamplesPerMillimetre)
            std::abort();
        if (series.markMillimetres
            && (series.markMillimetres->first < 0 || series.markMillimetres->first >= series.markMillimetres->second
                || series.markMillimetres->second > MarkScanMillimetres))
            std::abort();
        if (MarkSeriesCsv(series).count('\n') != qsizetype(series.samples.size()) + 1)
            std::abort();
    }

    for (int model : {1, 2}) {
        const ModelTable &table = *ModelTableFor(model);
        const SettingsValues defaults = DefaultValues(table);
        SettingsValues values = defaults;
        std::size_t at = 0;
        for (const GetStep &step : table.getOrder) {
            if (at + 2 > size)
                break;
            const std::uint16_t value = std::uint16_t(data[at] | data[at + 1] << 8); // low byte first
            at += 2;
            if (!step.apply(value, values))
                break;
        }
        checkControls(table, defaults, values);
    }
    return 0;
}
