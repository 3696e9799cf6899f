#pragma once
// The pictures of the status lamps: a red, a green and a grey glossy ball,
// 32 x 32 on a transparent background, drawn once and shared.

#include "status/StatusDecoding.h"

#include <QPixmap>

namespace veltar {

inline constexpr int LampSize = 32;

// The picture of a lamp of that colour. UI thread only.
QPixmap LampPicture(LampColour colour);

} // namespace veltar
