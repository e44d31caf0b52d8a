// What the window needs of the window system beyond Qt: the taskbar text,
// which X11 keeps apart from the caption as the window's icon name and which
// Qt 6 no longer passes on. Elsewhere (offscreen, or without X11) these calls
// do nothing.
#ifndef HEATVIEW_WINDOW_PLATFORM_WINDOW_H
#define HEATVIEW_WINDOW_PLATFORM_WINDOW_H

#include <QString>
#include <functional>
#include <memory>

class QAbstractNativeEventFilter;
class QWidget;

namespace heatview {

// Sets the text of the top-level window's taskbar entry, leaving its caption
// alone; creates the native window if it has none yet.
// Returns false when the window system refused the names it needs; true when
// set, and on window systems without such a text.
bool SetTaskbarText(QWidget& window, const QString& text);

// Runs then on the main thread when the window system destroys the
// top-level window under the program (a "kill window" from a window
// manager, xdotool windowclose), which no close event announces. The watch
// lasts as long as what it returns (nothing where there is no such event).
std::unique_ptr<QAbstractNativeEventFilter> WatchWindowDestroyed(QWidget& window, std::function<void()> then);

// Sends what the window system has queued (a hide, say) before the main
// thread blocks.
void FlushWindowSystem();

}  // namespace heatview

#endif
