#include "status/Lamps.h"

#include "ui/Icons.h"

namespace veltar {

namespace {

const char *pictureName(LampColour colour)
{
    switch (colour) {
    case LampColour::Red:
        return "lamp-red";
    case LampColour::Green:
        return "lamp-green";
    case LampColour::Grey:
        break;
    }
    return "lamp-grey";
}

} // namespace

QPixmap LampPicture(LampColour colour, qreal devicePixelRatio)
{
    // The icon keeps what it has rendered, so a lamp that changes colour
    // costs no new rendering.
    return PictureIcon(QString::fromLatin1(pictureName(colour)))
        .pixmap(QSize(LampSize, LampSize), devicePixelRatio);
}

QString LampColourName(LampColour colour)
{
    switch (colour) {
    case LampColour::Red:
        return QStringLiteral("red");
    case LampColour::Green:
        return QStringLiteral("green");
    case LampColour::Grey:
        break;
    }
    return QStringLiteral("grey");
}

} // namespace veltar
