#include "ui/Icons.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <optional>

namespace veltar {

QIcon PictureIcon(const QString &name)
{
    // One icon per picture, so that what it has rendered is rendered once.
    // Kept for the life of the process: pixmaps must not outlive the
    // application object, which static objects would.
    static auto *icons = new QHash<QString, QIcon>;
    const auto found = icons->constFind(name);
    if (found != icons->constEnd())
        return *found;
    const QString path = QStringLiteral(":/icons/%1.svg").arg(name);
    const QIcon icon = QFile::exists(path) ? QIcon(path) : QIcon();
    icons->insert(name, icon);
    return icon;
}

QIcon ProgramIcon() { return PictureIcon(QStringLiteral("program")); }

QIcon ToolbarIcon(const QString &name)
{
    static const char *const glyphs[] = {"port", "monitor", "console", "checkmark", "download", "eeprom", "exit"};
    for (const char *glyph : glyphs) {
        if (name == QLatin1String(glyph))
            return PictureIcon(name);
    }
    return QIcon();
}

namespace {

// A style's standard icon, asked of the style the first time it is drawn.
class DeferredStandardIcon : public QIconEngine {
public:
    DeferredStandardIcon(const QStyle *style, QStyle::StandardPixmap which) : m_style(style), m_which(which) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    QIconEngine *clone() const override { return new DeferredStandardIcon(m_style, m_which); }

private:
    const QIcon &icon()
    {
        if (!m_icon)
            m_icon = m_style ? m_style->standardIcon(m_which) : QIcon();
        return *m_icon;
    }

    QPointer<const QStyle> m_style;
    QStyle::StandardPixmap m_which;
    std::optional<QIcon> m_icon;
};

class DeferredArrowsStyle : public QProxyStyle {
public:
    QIcon standardIcon(StandardPixmap which, const QStyleOption *option, const QWidget *widget) const override
    {
        if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton)
            return QIcon(new DeferredStandardIcon(baseStyle(), which));
        return QProxyStyle::standardIcon(which, option, widget);
    }
};

} // namespace

void LoadToolbarArrowsWhenDrawn(QApplication &app) { app.setStyle(new DeferredArrowsStyle); }

} // namespace veltar
