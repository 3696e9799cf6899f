#pragma once
// The status window's fault timeline: one row per lamp that was red since
// Start (its caption on the left), red bars for the time it stayed red and
// grey ones for the time the printer did not answer, on a time axis from
// Start to now. Painted here with QPainter; the record itself is the
// window's FaultTimeline. The tooltip and the accessible description list
// the same intervals as text. When the view is given less height than its
// rows need, a scroll bar pages through them; the row of the newest fault is
// scrolled into view whenever one opens, and the time axis always shows.

#include "status/FaultTimeline.h"

#include <QFont>
#include <QFrame>

#include <optional>
#include <utility>
#include <vector>

class QScrollBar;

namespace veltar {

class TFaultTimelineView : public QFrame {
    Q_OBJECT

public:
    explicit TFaultTimelineView(const FaultTimeline &timeline, QWidget *parent = nullptr);

    // Name and texts for "Chinese"; English for any other language.
    void ApplyLanguage(const QString &language);
    // Follows the record: new texts when it changed, and a repaint when
    // the picture changed (the axis runs to now: nowMs, on the record's clock).
    void Refresh(std::int64_t nowMs);
    // The height that shows every row of the record (at least three) and the
    // axis.
    int PreferredHeight() const;
    // The least height worth giving: three rows and the axis.
    int MinimumHeight() const;
    // The rows drawn now, top to bottom (the record's rows, or those scrolled
    // into view).
    std::vector<int> ShownRows() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // What the view shows at a time: compared before a repaint, so that only
    // a change is painted.
    struct Scene {
        struct Bar {
            QRect rect;
            bool noAnswer = false;
            bool operator==(const Bar &) const = default;
        };
        struct Text {
            QRect rect;
            int flags = 0;
            QString text;
            bool operator==(const Text &) const = default;
        };
        QSize size;
        bool axis = false;
        int plotLeft = 0;
        int plotRight = 0;
        int axisTop = 0;
        std::vector<QRect> stripes;
        std::vector<Bar> bars;
        std::vector<int> ticks;
        std::vector<Text> texts;
        bool operator==(const Scene &) const = default;
    };
    Scene SceneAt(std::int64_t nowMs) const;
    // What a scene's frame (all but the bars) is laid out from.
    struct FrameKey {
        QSize size;
        QFont font;
        QString language;
        std::uint64_t revision = 0; // the record's
        std::vector<int> rows;
        int scrolledTo = 0;
        bool scrollHidden = true;
        bool started = false;
        std::int64_t from = 0;
        std::int64_t to = 0;
        bool operator==(const FrameKey &) const = default;
    };
    // The scene without its bars, for the record's rows and an axis from..to.
    Scene frameFor(const std::vector<int> &allRows, std::int64_t from, std::int64_t to) const;

    int heightFor(int rows) const;
    int rowsThatFit() const;
    // Sizes the scroll bar to the rows; with scrollToNewest, brings the row
    // of the newest interval into view.
    void updateScroll(bool scrollToNewest);

    const FaultTimeline &m_timeline;
    QScrollBar *m_scroll = nullptr;
    QString m_language;
    std::int64_t m_nowMs = 0;
    std::uint64_t m_describedRevision = 0;
    bool m_described = false;
    std::optional<Scene> m_painted;                            // what the last paint showed
    mutable std::optional<std::pair<FrameKey, Scene>> m_frame; // the last frame laid out, and from what
};

} // namespace veltar
