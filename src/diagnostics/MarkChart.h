#pragma once
// The check mark window's chart: the calibration's samples as a curve of
// volts against millimetres, the threshold as a dashed line, the mark the
// analysis found shaded, the paper type above. Before a calibration (or
// after one that brought nothing to draw) it shows a note instead.

#include "diagnostics/MarkSeries.h"

#include <QImage>
#include <QWidget>

class QLabel;

namespace veltar {

class TPlotView;

class TMarkChart : public QWidget {
    Q_OBJECT

public:
    explicit TMarkChart(QWidget *parent = nullptr);

    // Draws series; with none, shows note. Texts in CurrentLanguage.
    void Show(const std::optional<MarkSeries> &series, const BiText &note);

    // The chart as it is drawn now, at size (a white picture for a file).
    QImage Render(QSize size) const;

private:
    TPlotView *m_plot = nullptr;
    QLabel *m_note = nullptr;
};

} // namespace veltar
