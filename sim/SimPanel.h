#pragma once
// The virtual printer's control panel: where its lines are, status bits and
// working state to set, faults to inject, and a live log of received bytes.

#include "sim/VirtualPrinter.h"

#include <QWidget>

#include <array>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QSpinBox;
class QTimer;

namespace sim {

class SimPanel : public QWidget {
    Q_OBJECT

public:
    SimPanel(VirtualPrinter &printer, const std::string &serialPath, const std::string &parallelPath,
             const std::vector<std::string> &usbPaths, const std::string &tcpAddress = {},
             QWidget *parent = nullptr);

private:
    void refresh();      // state of the printer into the controls, new bytes into the log
    void applyStatus();  // controls into the status bytes
    void applyFaults();  // controls into the fault settings

    VirtualPrinter &m_printer;
    struct BitBox {
        QCheckBox *box;
        int byteIndex;
        int bit;
    };
    std::vector<BitBox> m_bits;
    QComboBox *m_state = nullptr;
    QComboBox *dataBitsChoice();
    QLabel *m_statusBytes = nullptr;
    QLabel *m_counters = nullptr;
    QLabel *m_download = nullptr;
    QCheckBox *m_silent = nullptr;
    QCheckBox *m_short = nullptr;
    QSpinBox *m_shortBy = nullptr;
    QCheckBox *m_late = nullptr;
    QSpinBox *m_lateMs = nullptr;
    QCheckBox *m_garble = nullptr;
    QCheckBox *m_dropped = nullptr;
    QCheckBox *m_holdCts = nullptr;
    QPlainTextEdit *m_log = nullptr;
    QTimer *m_timer = nullptr;
    class PaperView *m_paper = nullptr;
    QLabel *m_paperLeft = nullptr;
    std::array<std::size_t, LineCount> m_logged{}; // bytes of each line already shown
};

} // namespace sim
