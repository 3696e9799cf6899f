#pragma once
// The black-mark calibration as a picture: the sensor samples that came as a
// curve of volts against millimetres of paper, the threshold, the mark the
// analysis found and the paper type; and the samples as CSV.

#include "diagnostics/MarkAnalysis.h"

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <optional>
#include <vector>

namespace veltar {

struct MarkSeries {
    // The scan's samples that came, from sample 1 on (at most 2000): sample k
    // of this list lies k / 8 mm into the paper.
    std::vector<std::uint8_t> samples;
    std::uint8_t threshold = 0; // the sensor byte the analysis compared with
    // The millimetres [first, end) of the mark the analysis found: from the
    // start of the run that confirmed it for as long as the samples that
    // came reach the threshold; none when the analysis found no mark.
    std::optional<std::pair<int, int>> markMillimetres;
    std::optional<PaperType> paper;

    // (millimetres, volts) of every sample.
    QList<QPointF> Curve() const;
};

// The series of a calibration reply (byte 0 a header, as the analysis takes
// it) with the threshold the analysis used; the mark is ScanMarkSamples'.
MarkSeries MarkSeriesOf(const std::vector<std::uint8_t> &reply, std::uint8_t threshold,
                        std::optional<PaperType> paper);

// "mm,volts,byte" and a line per sample, '.' for the decimal point in every
// locale.
QByteArray MarkSeriesCsv(const MarkSeries &series);

// "Paper type: Marked paper" and its Chinese; "unknown" when it was not read.
BiText PaperTypeCaption(std::optional<PaperType> paper);

} // namespace veltar
