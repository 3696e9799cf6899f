#include "ui/Icons.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <QtEndian>
#include <functional>
#include <optional>

namespace veltar {

namespace {

// An icon made the first time it is drawn or measured, not when a widget is
// given it.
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

// A picture: at the sizes drawn at build time (:/rendered/<name>-<side>.argb)
// from those drawings, at any other from its SVG file, whose renderer is then
// loaded. Either way it is drawn as Qt's SVG icon engine draws it, and a
// state other than normal (disabled, selected) is made from the normal
// drawing by the style, as that engine does.
class PictureEngine : public QIconEngine {
public:
    explicit PictureEngine(QString name) : m_name(std::move(name)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const QSize size = rect.size() * painter->device()->devicePixelRatio();
        painter->drawPixmap(rect, pixmap(size, mode, state));
    }
    // In device pixels: the icon asking has scaled size already.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        const QString key = QStringLiteral("%1x%2:%3:%4").arg(size.width()).arg(size.height()).arg(mode).arg(state);
        if (const auto found = m_pixmaps.constFind(key); found != m_pixmaps.constEnd())
            return *found;
        QPixmap drawn;
        if (const QImage image = drawing(size); !image.isNull() && state == QIcon::Off) {
            drawn = QPixmap::fromImage(image);
            if (mode != QIcon::Normal) {
                QStyleOption option;
                option.palette = QGuiApplication::palette();
                const QPixmap generated = QApplication::style()->generatedIconPixmap(mode, drawn, &option);
                if (!generated.isNull())
                    drawn = generated;
            }
        } else {
            drawn = svg().pixmap(size, 1.0, mode, state);
        }
        m_pixmaps.insert(key, drawn);
        return drawn;
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        if (const QImage image = drawing(size); !image.isNull())
            return image.size();
        return svg().actualSize(size, mode, state);
    }
    QIconEngine *clone() const override { return new PictureEngine(m_name); }

private:
    // The build's drawing for a square of the size's shorter side, if there is one.
    QImage drawing(const QSize &size) const
    {
        const int side = qMin(size.width(), size.height());
        QFile file(QStringLiteral(":/rendered/%1-%2.argb").arg(m_name).arg(side));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray data = file.readAll();
        if (data.size() < 8)
            return {};
        const int width = int(qFromLittleEndian<quint32>(data.constData()));
        const int height = int(qFromLittleEndian<quint32>(data.constData() + 4));
        if (width <= 0 || height <= 0 || width > side || height > side
            || data.size() != 8 + qsizetype(width) * height * 4)
            return {};
        return QImage(reinterpret_cast<const uchar *>(data.constData()) + 8, width, height, width * 4,
                      QImage::Format_ARGB32_Premultiplied)
            .copy();
    }
    const QIcon &svg()
    {
        if (!m_svg)
            m_svg = QIcon(QStringLiteral(":/icons/%1.svg").arg(m_name));
        return *m_svg;
    }

    QString m_name;
    std::optional<QIcon> m_svg;
    QHash<QString, QPixmap> m_pixmaps;
};

} // namespace

QIcon PictureIcon(const QString &name)
{
    // One icon per picture, so that what it has drawn is drawn once. Kept
    // for the life of the process: pixmaps must not outlive the application
    // object, which static objects would.
    static auto *icons = new QHash<QString, QIcon>;
    const auto found = icons->constFind(name);
    if (found != icons->constEnd())
        return *found;
    const QIcon icon = QFile::exists(QStringLiteral(":/icons/%1.svg").arg(name)) ? QIcon(new PictureEngine(name))
                                                                                  : QIcon();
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
