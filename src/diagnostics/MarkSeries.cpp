/*
 * Turns a raw calibration reply into a MarkSeries and renders it as curve points, CSV and a paper
 * caption. MarkSeriesOf drops the header byte, runs the analysis and extends the mark it found.
 * Curve and MarkSeriesCsv then read the same samples and share millimetreOf, so a position in the
 * chart matches the one in the CSV.
 */
#include "diagnostics/MarkSeries.h"

#include <algorithm>

namespace veltar {

namespace {

double millimetreOf(std::size_t sample) { return double(sample) / MarkSamplesPerMillimetre; }

} // namespace

QList<QPointF> MarkSeries::Curve() const
{
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(samples.size()));
    for (std::size_t k = 0; k < samples.size(); ++k)
        points.append(QPointF(millimetreOf(k), MarkVoltage(samples[k])));
    return points;
}

MarkSeries MarkSeriesOf(const std::vector<std::uint8_t> &reply, std::uint8_t threshold,
                        std::optional<PaperType> paper)
{
    MarkSeries series;
    constexpr std::size_t ScanSamples = std::size_t(MarkScanMillimetres) * MarkSamplesPerMillimetre;
    // An empty or header-only reply leaves samples empty. Bytes beyond the scan are dropped: a
    // 2048-byte reply gives its bytes 1 to 2000, a 100-byte one gives 99 samples.
    if (reply.size() > 1)
        series.samples.assign(reply.begin() + 1, reply.begin() + long(std::min(reply.size(), ScanSamples + 1)));
    series.threshold = threshold;
    const MarkScan scan = ScanMarkSamples(reply, threshold);
    if (scan.markMillimetre) {
        // The analysis stops where the run confirmed the mark; the mark goes
        // on as far as the samples that came stay at the threshold.
        int end = *scan.markMillimetre + 1;
        const double thresholdVolts = MarkVoltage(threshold);
        // The second test guarantees at least one sample, which max_element needs before its
        // result is dereferenced. With 100 samples, millimetre 12 still has samples 96 to 99;
        // millimetre 13 would start at 104, so the loop ends.
        while (end < MarkScanMillimetres && std::size_t(end) * MarkSamplesPerMillimetre < series.samples.size()) {
            const auto first = series.samples.begin() + long(end) * MarkSamplesPerMillimetre;
            const auto last = series.samples.begin()
                              + long(std::min(series.samples.size(), std::size_t(end + 1) * MarkSamplesPerMillimetre));
            // The highest byte of the millimetre decides, and equality counts as reaching the
            // threshold.
            if (thresholdVolts > MarkVoltage(*std::max_element(first, last)))
                break;
            ++end;
        }
        series.markMillimetres = std::make_pair(scan.markRunStart, end);
    }
    series.paper = paper;
    return series;
}

QByteArray MarkSeriesCsv(const MarkSeries &series)
{
    QByteArray csv("mm,volts,byte\n");
    for (std::size_t k = 0; k < series.samples.size(); ++k) {
        // QByteArray::number is locale-free: always '.'.
        csv += QByteArray::number(millimetreOf(k), 'f', 3) + ','
               + QByteArray::number(MarkVoltage(series.samples[k]), 'f', 3) + ','
               + QByteArray::number(series.samples[k]) + '\n';
    }
    return csv;
}

BiText PaperTypeCaption(std::optional<PaperType> paper)
{
    if (!paper)
        return {QStringLiteral("Paper type: unknown"), QStringLiteral("纸张类型：未知")};
    if (*paper == PaperType::Marked)
        return {QStringLiteral("Paper type: marked paper"), QStringLiteral("纸张类型：标记纸")};
    // Any known paper other than Marked gets this caption.
    return {QStringLiteral("Paper type: receipt paper"), QStringLiteral("纸张类型：收据纸")};
}

} // namespace veltar
