// A menu bar drawn by GTK in the test process, to compare the player's with.
#pragma once

#include <string>

#include "tests/app/x_session.h"

namespace kelmira::testing {

// Shows a window on `display_name` whose menu bar holds one item with the mnemonic label
// `label`, `width` pixels wide, and returns the top `height` rows of it as the screen shows
// them. The window is placed at the screen's bottom right and destroyed before returning.
// Empty when GTK cannot open the display. Call from one thread only.
RgbImage RenderMenuBar(const std::string& display_name, const std::string& label, int width,
                       int height);

}  // namespace kelmira::testing
