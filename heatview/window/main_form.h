// The main window: the display, the opening and closing of the port, and the
// worker thread that reads the sensor between the two.
#ifndef HEATVIEW_WINDOW_MAIN_FORM_H
#define HEATVIEW_WINDOW_MAIN_FORM_H

#include <QIcon>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "core/main_form_logic.h"
#include "core/reading_history.h"
#include "core/temperature_display.h"
#include "worker/kalor_thread.h"
#include "worker/sensor_port.h"

class QAbstractNativeEventFilter;
class QCloseEvent;
class QContextMenuEvent;

namespace heatview {

class TSegmentedLEDDisplay;
class THistoryWindow;

// The menu's entries, as shown.
inline constexpr char HistoryMenuText[] = "&History\u2026";
inline constexpr char CopyMenuText[] = "&Copy temperature";

// The window's icon: the installed heatview icon, looked for beside the
// program as it is installed (../share/icons) and as it is built.
QIcon HeatviewIcon();

// The taskbar text before the first value (see the core's rule), by Qt's
// case rules.
QString DefaultApplicationTitle(const QString& programPath);

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // arguments: the command line after the program name; the first names the port.
  explicit TForm1(std::vector<std::string> arguments, SensorPort port = WirelinkPort(),
                  TKalorThread::Timing timing = {});
  // Closes the port as a close of the window would, if that has not happened.
  ~TForm1() override;

  TSegmentedLEDDisplay* LED;

  // Puts an average on the display and in the taskbar text; main thread only.
  void ShowTemperature(double value);
  // A cycle's hand-over: the average shown, the history, and why there is
  // no reading when there is none; main thread only.
  void ShowReading(const ShownReading& shown);

  // What the tooltip says: empty while a value shows, the cause while "----" does.
  QString Cause() const { return toolTip(); }
  const ReadingHistory& History() const { return FHistory; }
  // Opens the history window, or raises it; it is the form's own.
  THistoryWindow* ShowHistory();
  // The temperature shown, with its unit; empty while none is.
  QString ShownTemperature() const;

  // The taskbar text (the application title), apart from the caption.
  QString ApplicationTitle() const { return windowIconText(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void FormCreate();
  void FormClose();
  void SetApplicationTitle(const QString& title);

  const std::vector<std::string> FArguments;
  const SensorPort FPort;
  const TKalorThread::Timing FTiming;
  // The user's locale's decimal separator (QLocale's default is the system's),
  // the same in the text and on the display.
  const QString FSeparator;
  std::unique_ptr<TKalorThread> FWorker;  // empty once the close has stopped it
  DisplayState FLastShown;               // the value last shown, and how
  ReadingHistory FHistory;
  THistoryWindow* FHistoryWindow = nullptr;  // a child: it goes with the form
  std::unique_ptr<QAbstractNativeEventFilter> FDestroyWatch;
  std::string FLastWhy;  // the cause last written to stderr
};

// The one main window, from its creation to its destruction.
extern TForm1* Form1;

}  // namespace heatview

#endif
