#include "window/main_form.h"

#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <utility>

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

  SetApplicationTitle(DefaultApplicationTitle(QCoreApplication::applicationFilePath()));
  FormCreate();
}

TForm1::~TForm1() {
  FormClose();
  Form1 = nullptr;
}

void TForm1::FormCreate() {
  FormStart start = StartFormWorker(
      FPort, FArguments, [](double value) { Form1->ShowTemperature(value); },
      // Queued on the window: a call still pending when the window goes is dropped with it.
      [this](std::function<void()> call) {
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
      },
      FTiming);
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

void TForm1::SetApplicationTitle(const QString& title) {
  if (title == windowIconText()) return;
  setWindowIconText(title);
  if (!SetTaskbarText(*this, title)) {
    qWarning("heatview: the X server gave no names for the icon-name properties; the taskbar keeps its old text");
  }
}

}  // namespace heatview
