/*
 * Shows the printer's finished receipts as one painted strip inside a scroll area, with a zoom box
 * and a take button. refresh() fetches the printer's list, keeps it in m_shown and hands it to the
 * strip when it differs from the one on display. A zoom change redraws from m_shown without asking
 * the printer. The take button only passes the request on; its effect appears with a later
 * refresh().
 */
#include "sim/PaperView.h"

#include "sim/EscPosInterpreter.h"
#include "sim/Presenter.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace sim {

namespace {

constexpr int Gap = 16;        // between receipts, and around them
// In widget pixels like Gap, not scaled with the zoom, so captions keep their height at 25 %.
constexpr int CaptionHeight = 20;

} // namespace

// The receipts drawn one under the other on a grey table.
class ReceiptStrip : public QWidget {
public:
    ReceiptStrip()
    {
        setObjectName(QStringLiteral("ReceiptStrip"));
        setAccessibleName(QStringLiteral("Paper"));
    }

    // Adds up the size in the same steps paintEvent uses to place the receipts, so the two must
    // change together. One 640 x 1000 image at zoom 0.5 gives a width of 320 + 32 = 352 and a
    // height of 16 + 20 + 500 + 16 = 552.
    void show(const std::vector<std::shared_ptr<const Receipt>> &receipts, double zoom)
    {
        m_receipts = receipts;
        m_zoom = zoom;
        int width = 0;
        int height = Gap;
        for (const auto &r : m_receipts) {
            width = std::max(width, scaled(r->image.width()));
            height += CaptionHeight + scaled(r->image.height()) + Gap;
        }
        // The scroll area does not resize its widget, so this fixed size decides how far it
        // scrolls. The minimum height leaves room for the empty-strip message.
        setFixedSize(width + 2 * Gap, std::max(height, 100));
        QStringList captions;
        for (const auto &r : m_receipts)
            captions << caption(*r);
        // Receipts are painted, not child widgets, so a screen reader learns of them only through
        // this description.
        setAccessibleDescription(captions.isEmpty() ? QStringLiteral("No receipt yet") : captions.join(QLatin1Char('\n')));
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x6b, 0x6b, 0x6b));
        if (m_receipts.empty()) {
            p.setPen(Qt::white);
            p.drawText(rect(), Qt::AlignCenter, QStringLiteral("No receipt yet"));
            return;
        }
        // Smoothing is for shrinking only; at 100 % and above the dots keep hard edges.
        p.setRenderHint(QPainter::SmoothPixmapTransform, m_zoom < 1.0);
        int y = Gap;
        for (const auto &r : m_receipts) {
            p.setPen(Qt::white);
            p.drawText(QRect(Gap, y, width() - 2 * Gap, CaptionHeight), Qt::AlignLeft | Qt::AlignVCenter, caption(*r));
            y += CaptionHeight;
            const QRect target(Gap, y, scaled(r->image.width()), scaled(r->image.height()));
            p.drawImage(target, r->image);
            y += target.height() + Gap;
        }
    }

private:
    // "#3  TCP  812 bytes · cut · presented"
    static QString caption(const Receipt &r)
    {
        // The separator comes with the fate, so a receipt without one does not end in a stray dot.
        const QString fate = r.fate.empty() ? QString() : QStringLiteral(" · %1").arg(QString::fromStdString(r.fate));
        return QStringLiteral("#%1  %2  %3 bytes · %4%5")
            .arg(r.number)
            .arg(QLatin1String(lineCaption(r.line)))
            .arg(r.byteCount)
            .arg(QLatin1String(endName(r.end)))
            .arg(fate);
    }

    // Adding 0.5 before truncation rounds to the nearest pixel: 577 dots at 0.25 become 144, 3
    // dots at 0.5 become 2.
    int scaled(int dots) const { return static_cast<int>(dots * m_zoom + 0.5); }

    // Shared ownership keeps the receipts alive for repainting even after the printer lets go of
    // them.
    std::vector<std::shared_ptr<const Receipt>> m_receipts;
    double m_zoom = 1.0;
};

PaperView::PaperView(VirtualPrinter &printer, QWidget *parent) : QWidget(parent), m_printer(printer)
{
    setObjectName(QStringLiteral("PaperView"));
    // Created without a parent; setWidget below passes ownership to the scroll area, and the
    // layouts adopt the other widgets.
    m_strip = new ReceiptStrip;
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("scrPaper"));
    m_scroll->setAccessibleName(QStringLiteral("Receipts"));
    m_scroll->setWidget(m_strip);
    m_scroll->setAlignment(Qt::AlignHCenter);
    m_scroll->setMinimumWidth(380);

    m_zoom = new QComboBox;
    m_zoom->setObjectName(QStringLiteral("cboZoom"));
    m_zoom->setAccessibleName(QStringLiteral("Zoom"));
    for (int percent : {25, 50, 75, 100, 150, 200})
        m_zoom->addItem(QStringLiteral("%1 %").arg(percent), percent);
    // Chosen before the signal is connected, so it triggers no redraw. The 0.5 in the
    // constructor's last line has to match this 50 %.
    m_zoom->setCurrentIndex(m_zoom->findData(50));
    connect(m_zoom, &QComboBox::currentIndexChanged, this,
            [this] { m_strip->show(m_shown, m_zoom->currentData().toInt() / 100.0); });

    m_take = new QPushButton(QStringLiteral("&Take receipt"));
    m_take->setObjectName(QStringLiteral("btnTakeReceipt"));
    m_take->setEnabled(false);
    connect(m_take, &QPushButton::clicked, this, [this] { m_printer.takeReceipt(); });

    auto *bar = new QHBoxLayout;
    auto *zoomLabel = new QLabel(QStringLiteral("&Zoom:"));
    zoomLabel->setBuddy(m_zoom);
    bar->addWidget(zoomLabel);
    bar->addWidget(m_zoom);
    bar->addStretch(1);
    bar->addWidget(m_take);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(m_scroll, 1);
    m_strip->show(m_shown, 0.5);
}

void PaperView::refresh(int stateCode)
{
    // Only the low four bits hold the working state: 0x13 gives 3, PaperPresent.
    const int state = stateCode & 0x0F;
    m_take->setEnabled(state == Presenter::PaperPresent || state == Presenter::Waiting);
    auto receipts = m_printer.receipts();
    // Shared pointers compare by address, so a receipt counts as changed only when the list holds
    // a different object for it.
    if (receipts == m_shown)
        return;
    // Worked out before m_shown is replaced, with the empty checks guarding back(). When the last
    // number is unchanged, as when only a fate is new, the user's scroll position is left alone.
    const bool newer = receipts.empty() || m_shown.empty() || receipts.back()->number != m_shown.back()->number;
    m_shown = std::move(receipts);
    m_strip->show(m_shown, m_zoom->currentData().toInt() / 100.0);
    // The zero timer waits for the event loop, when the scroll range fits the new size; with this
    // as context it is dropped if the view is destroyed first.
    if (newer) // the newest receipt comes into view, as it leaves the printer, once laid out
        QTimer::singleShot(0, this, [this] {
            m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
        });
}

} // namespace sim

// The class's moc output, compiled with this file rather than on its own.
#include "moc_PaperView.cpp"
