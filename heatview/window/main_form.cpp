#include "window/main_form.h"

#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>
#include <QtGlobal>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/sensor_reading.h"
#include "window/platform_window.h"
#include "window/segmented_led_display.h"
#include "wirelink.h"

namespace heatview {

namespace {

const QString Caption = QStringLiteral("Heatview");
constexpr QPoint OpensAt{412, 140};
constexpr QSize ClientSize{169, 81};
constexpr QPoint DisplayAt{16, 16};
// Unlit segments stay faintly visible.
const QColor UnlitSegments{0xC8, 0xC8, 0xC8};

// A minimise and a close button, no maximise: the window has one size.
constexpr Qt::WindowFlags FormFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                      Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                      Qt::WindowCloseButtonHint;

// A read ends within a few echo deadlines even with no adapter on the port;
// a worker still busy after this is stuck inside the driver.
constexpr std::chrono::milliseconds WorkerStopLimit{5000};

QColor Colour(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

}  // namespace

#ifdef _WIN32
const char* const DefaultPortName = "COM1";
#else
const char* const DefaultPortName = "/dev/ttyS0";  // what COM1 is called here
#endif

TForm1* Form1 = nullptr;

SensorPort WirelinkPort() {
  return SensorPort{
      // Neither result changes anything: a port that did not open shows as failed reads.
      [](const std::string& name) { (void)OWOpen(name.c_str()); },
      [] { (void)OWClose(); },
      [] { return ReadTemperature(); },
  };
}

QString DefaultApplicationTitle(const QString& programPath) {
  const QString name = QFileInfo(programPath).fileName().section(QLatin1Char('.'), 0, 0);
  return name.left(1) + name.mid(1).toLower();
}

TForm1::TForm1(std::vector<std::string> arguments, SensorPort port, TKalorThread::Timing timing)
    : QWidget(nullptr, FormFlags),
      LED(new TSegmentedLEDDisplay(this)),
      FArguments(std::move(arguments)),
      FPort(std::move(port)),
      FTiming(timing),
      FSeparator(QLocale().decimalPoint()) {
  Form1 = this;

  setWindowTitle(Caption);
  move(OpensAt);
  setFixedSize(ClientSize);

  LED->move(DisplayAt);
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
  FPort.Open(FArguments.empty() ? std::string(DefaultPortName) : FArguments.front());

  if (std::fesetround(FE_TONEAREST) != 0) {
    qWarning("heatview: the main thread's rounding mode could not be set to round-to-nearest");
  }

  FWorker = std::make_unique<TKalorThread>(
      FPort.Read, [](double value) { Form1->ShowTemperature(value); },
      // Queued on the window: a call still pending when the window goes is dropped with it.
      [this](std::function<void()> call) {
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
      },
      FTiming);
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TForm1::FormClose() {
  if (!FWorker) return;  // closed already

  // Gone from the screen at once; what follows waits for the read under way.
  hide();
  FlushWindowSystem();

  // No bus call may overlap the close of the port: the worker ends first.
  FWorker->Terminate();
  if (!FWorker->WaitFor(WorkerStopLimit)) {
    // Closing the port now would pull it from under that call, and returning
    // would run the exit handlers beside it: end here, and the system closes the port.
    std::fprintf(stderr, "heatview: the sensor read did not end within %lld ms; stopping without closing the port\n",
                 static_cast<long long>(WorkerStopLimit.count()));
    std::_Exit(EXIT_FAILURE);
  }
  FWorker.reset();
  FPort.Close();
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
