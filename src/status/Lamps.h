#pragma once
// The pictures of the status lamps: a red, a green and a grey glossy ball,
// 32 x 32 on a transparent background (resources/icons/lamp-*.svg), rendered
// sharp for the scale of the screen.

#include "status/StatusDecoding.h"

#include <QPixmap>
#include <QString>

namespace veltar {

inline constexpr int LampSize = 32;

// The picture of a lamp of that colour, LampSize x LampSize logical pixels at
// the given device pixel ratio. UI thread only.
QPixmap LampPicture(LampColour colour, qreal devicePixelRatio = 1.0);

// "red", "green" or "grey": what the lamp tells assistive technology.
QString LampColourName(LampColour colour);

} // namespace veltar
