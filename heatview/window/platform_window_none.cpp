// Builds without X11: the toolkit keeps the taskbar text with the caption,
// and there is nothing to set apart from it.
#include "window/platform_window.h"

namespace heatview {

bool SetTaskbarText(QWidget&, const QString&) { return true; }

void FlushWindowSystem() {}

}  // namespace heatview
