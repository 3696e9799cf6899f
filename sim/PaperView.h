#pragma once
// The panel's paper: the last receipts the virtual printer finished, newest
// at the bottom, scrollable and zoomable, with the presenter's "Take receipt".

#include "sim/VirtualPrinter.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class QComboBox;
class QPushButton;
class QScrollArea;

namespace sim {

class ReceiptStrip;

class PaperView : public QWidget {
    Q_OBJECT

public:
    explicit PaperView(VirtualPrinter &printer, QWidget *parent = nullptr);
    // New receipts and fates into the view; stateCode: status byte 3's working state.
    void refresh(int stateCode);

private:
    VirtualPrinter &m_printer;
    ReceiptStrip *m_strip = nullptr;
    QScrollArea *m_scroll = nullptr;
    QComboBox *m_zoom = nullptr;
    QPushButton *m_take = nullptr;
    std::vector<std::shared_ptr<const Receipt>> m_shown;
};

} // namespace sim
