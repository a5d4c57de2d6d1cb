// Waiting for a widget to paint before it is grabbed into an image: a widget
// that holds its painting back (updates switched off while changes stream in)
// grabs as an empty area. The --screenshots mode and the tests' screenshots
// wait the same way.
#pragma once

#include <chrono>

class QWidget;

// Lets events run while the widget or a visible child holds its painting
// back, at most `limit`; true once nothing holds it. Returns at once, running
// nothing, when nothing holds it.
bool WaitUntilPainted(QWidget& widget, std::chrono::milliseconds limit = std::chrono::seconds(5));
