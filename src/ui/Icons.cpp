#include "ui/Icons.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <functional>
#include <optional>

namespace veltar {

namespace {

// An icon made the first time it is drawn or measured: what it stands for is
// read (and the engine that reads it loaded) then, not when a widget or a
// window is given it, so that a window is shown before its pictures are read.
class DeferredIcon : public QIconEngine {
public:
    explicit DeferredIcon(std::function<QIcon()> make) : m_make(std::move(make)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    // In device pixels: the icon asking has scaled size already.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, 1.0, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    QIconEngine *clone() const override { return new DeferredIcon(m_make); }

private:
    const QIcon &icon()
    {
        if (!m_icon)
            m_icon = m_make();
        return *m_icon;
    }

    std::function<QIcon()> m_make;
    std::optional<QIcon> m_icon;
};

} // namespace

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
    const QIcon icon = QFile::exists(path) ? QIcon(new DeferredIcon([path] { return QIcon(path); })) : QIcon();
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

// The style's toolbar extension arrows, asked of the style the first time
// they are drawn.
class DeferredArrowsStyle : public QProxyStyle {
public:
    QIcon standardIcon(StandardPixmap which, const QStyleOption *option, const QWidget *widget) const override
    {
        if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton) {
            const QPointer<QStyle> style = baseStyle();
            return QIcon(new DeferredIcon([style, which] { return style ? style->standardIcon(which) : QIcon(); }));
        }
        return QProxyStyle::standardIcon(which, option, widget);
    }
};

} // namespace

void LoadToolbarArrowsWhenDrawn(QApplication &app) { app.setStyle(new DeferredArrowsStyle); }

} // namespace veltar
