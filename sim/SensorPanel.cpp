/*
 * Shows the printer's sensor state in a grid of controls and passes the user's changes on to the
 * running printer. A changed control calls one of the apply methods, which hand the new values to
 * the printer. In the other direction a timer calls refresh(), which copies the AD readings and
 * the paper type back with signals blocked, so that they are not sent again. The mark controls are
 * not read back.
 */
#include "sim/SensorPanel.h"

#include "sim/Sensors.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>

namespace sim {

namespace {

// In the order of the printer's readings: entry i names reading i, while the object names count
// from 1 (spnAd1 is reading 0).
const char *const SensorNames[9] = {"Paper",     "Near end",  "Head temp.", "Head volt.", "Paper load",
                                    "Retraction", "Paper out", "Form in",    "Position"};

constexpr int RefreshMs = 200;

// The range is one byte, so the later casts to uint8_t lose nothing. The box has no parent until
// the caller adds it to the panel's layout.
QSpinBox *hexSpin(const QString &name, int value)
{
    auto *spin = new QSpinBox;
    spin->setObjectName(name);
    spin->setRange(0, 0xFF);
    spin->setDisplayIntegerBase(16);
    spin->setPrefix(QStringLiteral("0x"));
    spin->setValue(value);
    return spin;
}

} // namespace

SensorPanel::SensorPanel(VirtualPrinter &printer, QWidget *parent)
    : QGroupBox(QStringLiteral("Sensors"), parent), m_printer(printer)
{
    setObjectName(QStringLiteral("SensorPanel"));
    auto *grid = new QGridLayout(this);
    const auto ad = printer.adReadings();
    for (int i = 0; i < 9; ++i) {
        auto *spin = hexSpin(QStringLiteral("spnAd%1").arg(i + 1), ad[static_cast<std::size_t>(i)]);
        spin->setAccessibleName(QString::fromLatin1(SensorNames[i]));
        connect(spin, &QSpinBox::valueChanged, this, &SensorPanel::applyAd);
        m_ad[static_cast<std::size_t>(i)] = spin;
        // Three sensors to a row, each a label and its box: i = 4 lands in row 1, columns 2 and 3.
        grid->addWidget(new QLabel(QString::fromLatin1(SensorNames[i])), i / 3, (i % 3) * 2);
        grid->addWidget(spin, i / 3, (i % 3) * 2 + 1);
    }

    m_markPosition = new QSpinBox;
    m_markPosition->setObjectName(QStringLiteral("spnMarkPosition"));
    // The minimum, -1, is displayed as "none" and yields a stream without a mark.
    m_markPosition->setRange(-1, 249);
    m_markPosition->setSpecialValueText(QStringLiteral("none"));
    m_markPosition->setSuffix(QStringLiteral(" mm"));
    m_markPosition->setValue(40);
    m_markPosition->setAccessibleName(QStringLiteral("Mark position"));
    m_markStrength = hexSpin(QStringLiteral("spnMarkStrength"), 0xC8);
    m_markStrength->setAccessibleName(QStringLiteral("Mark strength"));
    // Connected after the starting values are set, so those are not sent; the printer gets a mark
    // from here once the user changes either control.
    connect(m_markPosition, &QSpinBox::valueChanged, this, &SensorPanel::applyMark);
    connect(m_markStrength, &QSpinBox::valueChanged, this, &SensorPanel::applyMark);
    grid->addWidget(new QLabel(QStringLiteral("Mark at")), 3, 0);
    grid->addWidget(m_markPosition, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("Strength")), 3, 2);
    grid->addWidget(m_markStrength, 3, 3);

    m_paper = new QComboBox;
    m_paper->setObjectName(QStringLiteral("cboPaperType"));
    m_paper->setAccessibleName(QStringLiteral("Paper type"));
    // The second argument is the parameter's value, which refresh() searches for and applyPaper()
    // sends.
    m_paper->addItem(QStringLiteral("Receipt"), 0);
    m_paper->addItem(QStringLiteral("Marked"), 1);
    m_paper->addItem(QStringLiteral("Unknown (2)"), 2);
    // Connected after the entries are in: adding the first one selects it, which would otherwise
    // write 0 to the printer.
    connect(m_paper, &QComboBox::currentIndexChanged, this, &SensorPanel::applyPaper);
    grid->addWidget(new QLabel(QStringLiteral("Paper")), 3, 4);
    grid->addWidget(m_paper, 3, 5);

    m_timer = new QTimer(this);
    m_timer->setInterval(RefreshMs);
    connect(m_timer, &QTimer::timeout, this, &SensorPanel::refresh);
    m_timer->start();
    // Fills in the printer's paper type now instead of after the first interval.
    refresh();
}

void SensorPanel::refresh()
{
    const auto ad = m_printer.adReadings();
    for (std::size_t i = 0; i < ad.size(); ++i) {
        // A box with the focus is left alone so that a value being typed is not overwritten.
        if (m_ad[i]->hasFocus() || m_ad[i]->value() == ad[i])
            continue;
        // Without the block, setValue() would call applyAd() halfway through the loop and send old
        // values of the boxes not yet updated.
        const QSignalBlocker block(m_ad[i]);
        m_ad[i]->setValue(ad[i]);
    }
    const QSignalBlocker block(m_paper);
    // A paper type not in the list gives index -1, which leaves the box with no selection.
    m_paper->setCurrentIndex(m_paper->findData(m_printer.parameter(PaperTypeParameter)));
}

void SensorPanel::applyAd()
{
    // The printer takes the nine readings together, so the unchanged ones go along as displayed.
    std::array<std::uint8_t, 9> ad{};
    for (std::size_t i = 0; i < ad.size(); ++i)
        ad[i] = static_cast<std::uint8_t>(m_ad[i]->value());
    m_printer.setAdReadings(ad);
}

void SensorPanel::applyMark()
{
    m_printer.setMarkSamples(
        markSampleStream(m_markPosition->value(), static_cast<std::uint8_t>(m_markStrength->value())));
}

void SensorPanel::applyPaper()
{
    // With no selection the data would convert to 0 and set receipt paper by mistake.
    if (m_paper->currentIndex() >= 0)
        m_printer.setParameter(PaperTypeParameter, static_cast<std::uint16_t>(m_paper->currentData().toInt()));
}

} // namespace sim

// The class's moc output, compiled with this file rather than on its own.
#include "moc_SensorPanel.cpp"
