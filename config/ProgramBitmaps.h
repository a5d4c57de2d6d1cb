// The program's pictures by their resource numbers, drawn here: the wizard's
// watermark beside exterior pages, the header picture and the header strip of
// interior pages.
#pragma once

#include <QPixmap>

#include "Win32Types.h"

constexpr UINT kWatermarkBitmap = 130;    // 164 x 314
constexpr UINT kHeaderBitmap = 132;       // 49 x 49
constexpr UINT kHeaderStripBitmap = 134;  // 600 x 60

// A null pixmap for another number.
QPixmap ProgramBitmap(UINT id);
