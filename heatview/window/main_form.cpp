#include "window/main_form.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCloseEvent>
#include <QColor>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMenu>
#include <QMetaObject>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/temperature_text.h"
#include "window/history_window.h"
#include "window/platform_window.h"
#include "window/segmented_led_display.h"
#include "worker/form_worker.h"

namespace heatview {

namespace {

// Unlit segments stay faintly visible.
const QColor UnlitSegments{0xC8, 0xC8, 0xC8};

// A minimise and a close button, no maximise: the window has one size.
constexpr Qt::WindowFlags FormFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                      Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                      Qt::WindowCloseButtonHint;

QColor Colour(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

}  // namespace

TForm1* Form1 = nullptr;

QIcon HeatviewIcon() {
  // Installed, the program is in bin/ beside share/; built, the build tree
  // holds a share/ of its own one level above the program's folder.
  QIcon icon;
  const QDir share(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/icons/hicolor"));
  for (int size : {16, 32, 48, 64, 128}) {
    const QString file = share.filePath(QStringLiteral("%1x%1/apps/heatview.png").arg(size));
    if (QFileInfo::exists(file)) icon.addFile(file, QSize(size, size));
  }
  return icon.isNull() ? QIcon::fromTheme(QStringLiteral("heatview")) : icon;
}

QString DefaultApplicationTitle(const QString& programPath) {
  return QString::fromStdString(heatview::DefaultApplicationTitle(
      programPath.toStdString(), FolderSeparators,
      [](const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }));
}

TForm1::TForm1(std::vector<std::string> arguments, SensorPort port, TKalorThread::Timing timing)
    : QWidget(nullptr, FormFlags),
      LED(new TSegmentedLEDDisplay(this)),
      FArguments(std::move(arguments)),
      FPort(std::move(port)),
      FTiming(timing),
      FSeparator(QLocale().decimalPoint()) {
  Form1 = this;

  setWindowTitle(QString::fromUtf8(FormCaption));
  move(FormOpensAt.X, FormOpensAt.Y);
  setFixedSize(FormClientSize.Width, FormClientSize.Height);

  LED->move(DisplayAt.X, DisplayAt.Y);
  LED->resize(LED->sizeHint());
  LED->setDecimalSeparator(FSeparator);
  LED->setSegmentLitColor(Colour(clMaroon));
  LED->setSegmentUnlitColor(UnlitSegments);
  LED->setText(QStringLiteral("    "));

  setWindowIcon(HeatviewIcon());
  SetApplicationTitle(DefaultApplicationTitle(QCoreApplication::applicationFilePath()));
  FormCreate();
  // A window that the window system destroys closes as one the user closed.
  FDestroyWatch = WatchWindowDestroyed(*this, [this] {
    FormClose();
    QCoreApplication::quit();
  });
}

TForm1::~TForm1() {
  FormClose();
  Form1 = nullptr;
}

void TForm1::FormCreate() {
  FormStart start = StartFormWorker(
      FPort, FArguments, [](const ShownReading& shown) { Form1->ShowReading(shown); },
      // Queued on the window: a call still pending when the window goes is dropped with it.
      [this](std::function<void()> call) {
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
      },
      FTiming);
  if (!start.OpenProblem.empty()) std::fprintf(stderr, "%s\n", start.OpenProblem.c_str());
  if (!start.RoundingSet) {
    qWarning("heatview: the main thread's rounding mode could not be set to round-to-nearest");
  }
  FWorker = std::move(start.Worker);
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TForm1::FormClose() {
  CloseFormWorker(
      FWorker, FPort,
      [this] {
        hide();
        FlushWindowSystem();
      },
      [] {
        // Returning would run the exit handlers beside the call still under way.
        std::fprintf(stderr, "heatview: the sensor read did not end within %lld ms; stopping without closing the port\n",
                     static_cast<long long>(WorkerStopLimit.count()));
        std::_Exit(EXIT_FAILURE);
      });
}

void TForm1::ShowTemperature(double value) {
  const auto change = heatview::ShowTemperature(FLastShown, value, FSeparator.toStdString());
  if (!change) return;
  SetApplicationTitle(QString::fromStdString(change->Title));
  LED->setSegmentLitColor(Colour(change->LitColour));
  LED->setText(QString::fromStdString(change->Text));
}

void TForm1::ShowReading(const ShownReading& shown) {
  FHistory.Add(HistoryEntry{QDateTime::currentMSecsSinceEpoch(), shown.Reading, shown.Average});
  ShowTemperature(shown.Average);
  QString cause;
  if (FLastShown.Phase == DisplayPhase::Unavailable) {
    if (!shown.Why.empty()) {
      cause = QString::fromStdString(shown.Why);
    } else if (IsReading(shown.Average) && shown.Average > HighestShown) {
      cause = tr("The temperature is above %1 \u00B0C, more than the display shows.").arg(HighestShown);
    } else {
      cause = tr("No reading.");
    }
  }
  setToolTip(cause);
  // The same words for whoever started the program from a terminal, once per change.
  if (shown.Why != FLastWhy && !shown.Why.empty()) std::fprintf(stderr, "heatview: %s\n", shown.Why.c_str());
  FLastWhy = shown.Why;
  if (FHistoryWindow != nullptr && FHistoryWindow->isVisible()) FHistoryWindow->update();
}

QString TForm1::ShownTemperature() const {
  if (FLastShown.Phase != DisplayPhase::Showing) return QString();
  return QString::fromStdString(FormatTemperature(FLastShown.FLastShown, FSeparator.toStdString())) +
         QString::fromUtf8(TitleSuffix.data(), static_cast<int>(TitleSuffix.size()));
}

THistoryWindow* TForm1::ShowHistory() {
  if (FHistoryWindow == nullptr) FHistoryWindow = new THistoryWindow(FHistory, FSeparator, this);
  FHistoryWindow->show();
  FHistoryWindow->raise();
  FHistoryWindow->activateWindow();
  return FHistoryWindow;
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(QString::fromUtf8(HistoryMenuText), this, [this] { ShowHistory(); });
  QAction* copy = menu.addAction(QString::fromUtf8(CopyMenuText), this,
                                 [this] { QGuiApplication::clipboard()->setText(ShownTemperature()); });
  copy->setEnabled(!ShownTemperature().isEmpty());
  menu.exec(event->globalPos());
}

void TForm1::SetApplicationTitle(const QString& title) {
  if (title == windowIconText()) return;
  setWindowIconText(title);
  if (!SetTaskbarText(*this, title)) {
    qWarning("heatview: the X server gave no names for the icon-name properties; the taskbar keeps its old text");
  }
}

}  // namespace heatview
