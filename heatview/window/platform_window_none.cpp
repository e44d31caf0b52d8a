// Builds without X11: the toolkit keeps the taskbar text with the caption,
// and there is nothing to set apart from it.
#include "window/platform_window.h"

#include <QAbstractNativeEventFilter>

namespace heatview {

bool SetTaskbarText(QWidget&, const QString&) { return true; }

std::unique_ptr<QAbstractNativeEventFilter> WatchWindowDestroyed(QWidget&, std::function<void()>) { return nullptr; }

void FlushWindowSystem() {}

}  // namespace heatview
