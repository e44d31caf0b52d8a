// The taskbar text on X11: the window's icon name, set through the X
// connection that Qt opened. On Qt's other platforms nothing is set.
#include "window/platform_window.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "window/icccm_text.h"

namespace heatview {

namespace {

xcb_connection_t* X11Connection() {
  const auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                       : nullptr;
  return x11 != nullptr ? x11->connection() : nullptr;
}

std::optional<xcb_atom_t> InternAtom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (reply == nullptr) return std::nullopt;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

struct TextAtoms {
  xcb_atom_t NetWmIconName;
  xcb_atom_t Utf8String;
  xcb_atom_t CompoundText;
};

// Asked for once; the names stay valid as long as the server runs.
std::optional<TextAtoms> Atoms(xcb_connection_t* connection) {
  static std::optional<TextAtoms> atoms;
  if (atoms) return atoms;
  const auto netWmIconName = InternAtom(connection, "_NET_WM_ICON_NAME");
  const auto utf8String = InternAtom(connection, "UTF8_STRING");
  const auto compoundText = InternAtom(connection, "COMPOUND_TEXT");
  if (netWmIconName && utf8String && compoundText) {
    atoms = TextAtoms{*netWmIconName, *utf8String, *compoundText};
  }
  return atoms;
}

void SetText(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
             xcb_atom_t type, const char* bytes, std::size_t length) {
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                      static_cast<std::uint32_t>(length), bytes);
}

}  // namespace

bool SetTaskbarText(QWidget& window, const QString& text) {
  xcb_connection_t* connection = X11Connection();
  if (connection == nullptr) return true;
  const auto atoms = Atoms(connection);
  if (!atoms) return false;

  const auto id = static_cast<xcb_window_t>(window.window()->winId());
  const QByteArray utf8 = text.toUtf8();
  SetText(connection, id, atoms->NetWmIconName, atoms->Utf8String, utf8.constData(),
          static_cast<std::size_t>(utf8.size()));
  const IcccmText icccm = ToIcccmText(text);
  const xcb_atom_t icccmType =
      icccm.Type == IcccmTextType::String ? xcb_atom_t{XCB_ATOM_STRING} : atoms->CompoundText;
  SetText(connection, id, XCB_ATOM_WM_ICON_NAME, icccmType, icccm.Bytes.data(), icccm.Bytes.size());
  xcb_flush(connection);
  return true;
}

namespace {

// Qt forgets a top-level window that the server destroyed without telling
// anyone; the DestroyNotify that its structure mask brings is the only sign.
class DestroyWatch final : public QAbstractNativeEventFilter {
 public:
  DestroyWatch(QWidget& window, std::function<void()> then)
      : FWindow(&window), FId(static_cast<xcb_window_t>(window.winId())), FThen(std::move(then)) {}

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t" || FThen == nullptr) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
    const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
    if (destroyed->window != FId || FWindow.isNull()) return false;
    // Once only, and after Qt has seen the event too.
    QMetaObject::invokeMethod(FWindow.data(), std::exchange(FThen, nullptr), Qt::QueuedConnection);
    return false;
  }

 private:
  QPointer<QWidget> FWindow;
  const xcb_window_t FId;
  std::function<void()> FThen;
};

}  // namespace

std::unique_ptr<QAbstractNativeEventFilter> WatchWindowDestroyed(QWidget& window, std::function<void()> then) {
  if (X11Connection() == nullptr) return nullptr;
  auto watch = std::make_unique<DestroyWatch>(window, std::move(then));
  QCoreApplication::instance()->installNativeEventFilter(watch.get());
  return watch;
}

void FlushWindowSystem() {
  if (xcb_connection_t* connection = X11Connection()) xcb_flush(connection);
}

}  // namespace heatview
