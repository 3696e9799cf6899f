#pragma once
// The sensors part of the virtual printer's panel: the nine AD readings, the
// black mark (position and strength) and the paper type, changed while the
// printer runs.

#include "sim/VirtualPrinter.h"

#include <QGroupBox>
#include <array>

class QComboBox;
class QSpinBox;
class QTimer;

namespace sim {

class SensorPanel : public QGroupBox {
    Q_OBJECT

public:
    explicit SensorPanel(VirtualPrinter &printer, QWidget *parent = nullptr);

private:
    void refresh();    // readings set elsewhere (control commands) into the controls
    void applyAd();
    void applyMark();
    void applyPaper();

    VirtualPrinter &m_printer;
    std::array<QSpinBox *, 9> m_ad{};
    QSpinBox *m_markPosition = nullptr;
    QSpinBox *m_markStrength = nullptr;
    QComboBox *m_paper = nullptr;
    QTimer *m_timer = nullptr;
};

} // namespace sim
