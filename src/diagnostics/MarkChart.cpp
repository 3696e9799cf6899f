/*
 * Draws a calibration as a plot of volts over millimetres, or shows a text note in its place. The
 * two widgets share one stacked layout made in the constructor; Show fills one of them and brings
 * it to the top. Texts follow the language in force at that call, so a language change needs
 * another Show. Render takes its picture from the plot widget.
 */
#include "diagnostics/MarkChart.h"

#include "ui/Language.h"
#include "ui/PlotView.h"

#include <QLabel>
#include <QStackedLayout>

namespace veltar {

namespace {

const QColor CurveColour(0, 90, 180);

} // namespace

TMarkChart::TMarkChart(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CheckMarkChart"));
    setAccessibleName(QStringLiteral("Calibration chart"));
    m_plot = new TPlotView(this);
    m_plot->setObjectName(QStringLiteral("CheckMarkPlot"));
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("CheckMarkChartNote"));
    m_note->setAlignment(Qt::AlignCenter);
    m_note->setFrameShape(QFrame::StyledPanel);
    m_note->setWordWrap(true);
    auto *stack = new QStackedLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    // The note goes in first: a stacked layout shows the first widget it was given until told
    // otherwise, so the note is on top before any Show.
    stack->addWidget(m_note);
    stack->addWidget(m_plot);
}

void TMarkChart::Show(const std::optional<MarkSeries> &series, const BiText &note)
{
    // The cast holds because the constructor installs a QStackedLayout and nothing here replaces
    // it.
    auto *stack = static_cast<QStackedLayout *>(layout());
    const bool chinese = IsChinese();
    const QString name = chinese ? QStringLiteral("校验图表") : QStringLiteral("Calibration chart");
    setAccessibleName(name);
    m_plot->setAccessibleName(name);
    if (!series) {
        m_note->setText(InCurrentLanguage(note));
        m_note->setAccessibleName(InCurrentLanguage(note));
        stack->setCurrentWidget(m_note);
        return;
    }

    Plot plot;
    plot.title = InCurrentLanguage(PaperTypeCaption(series->paper));
    plot.x = PlotAxis{chinese ? QStringLiteral("纸张 (mm)") : QStringLiteral("Paper (mm)"), 0.0,
                      double(MarkScanMillimetres), 50.0, 0};
    plot.y = PlotAxis{chinese ? QStringLiteral("传感器 (V)") : QStringLiteral("Sensor (V)"), 0.0, 5.0, 1.0, 0};
    plot.series.append(PlotSeries{QString(), CurveColour, series->Curve()});
    plot.threshold = PlotThreshold{MarkVoltage(series->threshold),
                                   (chinese ? QStringLiteral("阀值 ") : QStringLiteral("Threshold "))
                                       + MarkVoltageText(series->threshold) + QLatin1Char('V')};
    // Both bounds are whole millimetres with the end exclusive, so a mark of [12, 15) is shaded
    // from 12.0 to 15.0, 3 mm wide.
    if (series->markMillimetres)
        plot.shaded = PlotRange{double(series->markMillimetres->first), double(series->markMillimetres->second),
                                chinese ? QStringLiteral("黑标") : QStringLiteral("Mark")};
    plot.legend = false;
    // The picture in words for a screen reader: paper, threshold, mark.
    QStringList description{plot.title, plot.threshold->label};
    if (plot.shaded)
        description << QStringLiteral("%1 %2-%3 mm")
                           .arg(plot.shaded->label)
                           .arg(series->markMillimetres->first)
                           .arg(series->markMillimetres->second);
    m_plot->setAccessibleDescription(description.join(QStringLiteral("; ")));
    m_plot->setPlot(plot);
    stack->setCurrentWidget(m_plot);
}

// Asks the plot itself, not the stack, so the note never gets into the picture.
QImage TMarkChart::Render(QSize size) const { return m_plot->render(size); }

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_MarkChart.cpp"
