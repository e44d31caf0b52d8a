// The window on Qt's offscreen platform, with a fake port: its settings, the
// display as painted (read back pixel by pixel at the core's segment
// centres), the port's lifecycle around the worker, and the texts that the
// window system gets.
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QLocale>
#include <QPixmap>
#include <QPoint>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/reading.h"
#include "core/segment_display.h"
#include "core/temperature_display.h"
#include "core/tests/shown_digits.h"
#include "window/history_window.h"
#include "window/icccm_text.h"
#include "window/main_form.h"
#include "window/segmented_led_display.h"

Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace heatview {
namespace {

const QColor Maroon = QColor::fromRgb(clMaroon);
const QColor Navy = QColor::fromRgb(clNavy);
const QColor Unlit{0xC8, 0xC8, 0xC8};

constexpr std::chrono::milliseconds Forever{3600 * 1000};

// The port as the window drives it, recorded in order. With HoldFirstRead the
// first read stays under way until the port is closed or HeldFor has passed.
struct PortLog {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Calls;  // "open NAME", "read", "read done", "close"
  double Reading = NoReading;
  bool HoldFirstRead = false;
  static constexpr std::chrono::milliseconds HeldFor{50};

  SensorPort Port() {
    return SensorPort{
        [this](const std::string& name) {
          Add("open " + name);
          return std::string();
        },
        [this] { Add("close"); },
        [this] { return Read(); },
        nullptr,
    };
  }
  double Read() {
    std::unique_lock<std::mutex> lock(Lock);
    Calls.push_back("read");
    Changed.notify_all();
    if (HoldFirstRead) {
      HoldFirstRead = false;
      Changed.wait_for(lock, HeldFor, [this] { return Calls.back() == "close"; });
    }
    Calls.push_back("read done");
    return Reading;
  }
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(Lock);
    Calls.push_back(call);
    Changed.notify_all();
  }
  std::vector<std::string> Taken() {
    std::lock_guard<std::mutex> lock(Lock);
    return Calls;
  }
};

template <std::size_t N>
QPoint Centre(const std::array<SegmentPoint, N>& polygon) {
  int x = 0, y = 0;
  for (const SegmentPoint& p : polygon) {
    x += p.X;
    y += p.Y;
  }
  return QPoint(x / static_cast<int>(N), y / static_cast<int>(N));
}

// The display read back from the window's pixels: a segment is lit when its
// centre has the lit colour and dark when it has the unlit one; any other
// colour there is reported in problem.
DisplayLights ReadDisplay(const QImage& window, QPoint displayAt, const QColor& lit, QString* problem) {
  DisplayLights lights{};
  const auto sample = [&](QPoint at, const char* what, int digit) {
    const QColor seen = window.pixelColor(at);
    if (seen == lit) return true;
    if (seen != Unlit && problem->isEmpty()) {
      *problem = QStringLiteral("digit %1 %2 at %3,%4 is %5")
                     .arg(digit).arg(QLatin1String(what)).arg(at.x()).arg(at.y()).arg(seen.name());
    }
    return false;
  };
  for (int digit = 0; digit < DisplayDigits; ++digit) {
    const QPoint origin = displayAt + QPoint(DigitLeft(digit), 0);
    for (int segment = 0; segment < SegmentCount; ++segment) {
      if (sample(origin + Centre(SegmentPolygons[segment]), "segment", digit)) {
        lights[digit].Segments |= static_cast<std::uint8_t>(1u << segment);
      }
    }
    lights[digit].Point = sample(origin + Centre(DecimalPointPolygon), "point", digit);
  }
  return lights;
}

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QLocale::setDefault(QLocale::c()); }

  void settings() {
    PortLog log;
    TForm1 form({}, log.Port(), {Forever, Forever});
    QCOMPARE(Form1, &form);
    QCOMPARE(form.windowTitle(), QStringLiteral("Heatview"));
    QCOMPARE(form.pos(), QPoint(412, 140));
    QCOMPARE(form.size(), QSize(169, 81));
    QCOMPARE(form.minimumSize(), QSize(169, 81));
    QCOMPARE(form.maximumSize(), QSize(169, 81));
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(form.LED->geometry(), QRect(16, 16, 138, 50));
    QCOMPARE(form.LED->property("DigitHeight").toInt(), 50);
    QCOMPARE(form.LED->property("DigitWidth").toInt(), 25);
    QCOMPARE(form.LED->property("SegmentThickness").toInt(), 6);
    QCOMPARE(form.LED->property("DotSize").toInt(), 6);
    QCOMPARE(form.LED->property("DigitSpacing").toInt(), 2);
    QCOMPARE(form.LED->property("SegmentSpacing").toInt(), 2);
    // Named after this test program until a value is shown.
    QCOMPARE(form.ApplicationTitle(), QStringLiteral("heatview_window_tests"));
  }

  void display_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<std::vector<double>>("values");
    QTest::addColumn<QString>("digits");  // as ShownDigits writes them
    QTest::addColumn<QColor>("lit");
    QTest::addColumn<QString>("title");

    QTest::newRow("nothing yet") << "C" << std::vector<double>{} << " | | | " << Maroon
                                 << "heatview_window_tests";
    QTest::newRow("above zero") << "C" << std::vector<double>{23.5} << " |2|3.|5" << Maroon
                                << "Температура 23.5°C";
    QTest::newRow("below zero") << "C" << std::vector<double>{23.5, -10.5} << "-|1|0.|5" << Navy
                                << "Температура -10.5°C";
    QTest::newRow("unavailable after below zero")
        << "C" << std::vector<double>{-10.5, NoReading} << "-|-|-|-" << Navy << "Температура: недоступно";
    QTest::newRow("back from unavailable") << "C" << std::vector<double>{-0.25, NoReading, 5.0} << " | |5.|0"
                                           << Maroon << "Температура 5.0°C";
    QTest::newRow("comma locale") << "de_DE" << std::vector<double>{23.5} << " |2|3.|5" << Maroon
                                  << "Температура 23,5°C";
  }

  void display() {
    QFETCH(QString, locale);
    QFETCH(std::vector<double>, values);
    QFETCH(QString, digits);
    QFETCH(QColor, lit);
    QFETCH(QString, title);

    QLocale::setDefault(QLocale(locale));
    PortLog log;
    TForm1 form({}, log.Port(), {Forever, Forever});
    for (double value : values) form.ShowTemperature(value);

    const QImage image = form.grab().toImage();
    QString problem;
    const DisplayLights shown = ReadDisplay(image, form.LED->pos(), lit, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(QString::fromStdString(ShownDigits(shown)), digits);
    QCOMPARE(form.ApplicationTitle(), title);
    QCOMPARE(form.windowTitle(), QStringLiteral("Heatview"));
    // Around the display, the window's own background.
    QCOMPARE(image.pixelColor(4, 4), form.palette().color(QPalette::Window));
  }

  void portName_data() {
    QTest::addColumn<std::vector<std::string>>("arguments");
    QTest::addColumn<QString>("opened");

    QTest::newRow("none") << std::vector<std::string>{} << QString::fromLatin1(DefaultPortName);
    QTest::newRow("one") << std::vector<std::string>{"/dev/ttyUSB0"} << "/dev/ttyUSB0";
    QTest::newRow("more") << std::vector<std::string>{"/dev/ttyUSB1", "/dev/ttyUSB2"} << "/dev/ttyUSB1";
    QTest::newRow("case and blanks kept") << std::vector<std::string>{"Com3 Port"} << "Com3 Port";
  }

  void portName() {
    QFETCH(std::vector<std::string>, arguments);
    QFETCH(QString, opened);
    PortLog log;
    { TForm1 form(arguments, log.Port(), {Forever, Forever}); }
    const auto calls = log.Taken();
    QVERIFY(!calls.empty());
    QCOMPARE(QString::fromStdString(calls.front()), "open " + opened);
    QCOMPARE(std::count(calls.begin(), calls.end(), "open " + opened.toStdString()), 1);
  }

  // The worker's values reach the screen through the event loop; the close
  // hides the window and closes the port once, as the last thing it does.
  void workerValuesReachTheScreen() {
    PortLog log;
    log.Reading = 20.0;
    TForm1 form({"/dev/ttyS4"}, log.Port(), {std::chrono::milliseconds{0}, Forever});
    form.show();
    QTRY_COMPARE_WITH_TIMEOUT(form.ApplicationTitle(), QStringLiteral("Температура 20.0°C"), 5000);

    QVERIFY(form.close());
    QVERIFY(form.isHidden());
    const auto calls = log.Taken();
    QCOMPARE(calls.back(), std::string("close"));
    QCOMPARE(std::count(calls.begin(), calls.end(), "close"), 1);

    // Hand-overs the close withdrew may still be queued: they find no worker
    // waiting and do nothing, and nothing touches the port any more.
    QCoreApplication::processEvents();
    QCOMPARE(log.Taken(), calls);
  }

  // The port closes only after the read under way at the close has ended.
  void causeHistoryAndCopy() {
    PortLog log;
    TForm1 form({}, log.Port(), {Forever, Forever});
    QVERIFY(form.Cause().isEmpty());
    form.ShowReading(ShownReading{NoReading, NoReading, "No sensor answers on the bus."});
    QCOMPARE(form.ApplicationTitle(), QStringLiteral("Температура: недоступно"));
    QCOMPARE(form.Cause(), QStringLiteral("No sensor answers on the bus."));
    QVERIFY(form.ShownTemperature().isEmpty());

    form.ShowReading(ShownReading{21.5, 21.5, ""});
    form.ShowReading(ShownReading{22.0, 22.5, ""});
    QVERIFY(form.Cause().isEmpty());
    QCOMPARE(form.ShownTemperature(), QStringLiteral("22.0°C"));

    // A real reading above what the display shows has a cause of its own.
    form.ShowReading(ShownReading{120.0, 120.0, ""});
    QVERIFY2(form.Cause().contains(QStringLiteral("above 100")), qPrintable(form.Cause()));

    QCOMPARE(form.History().Size(), std::size_t{4});
    QCOMPARE(form.History().At(0).Reading, NoReading);
    QCOMPARE(form.History().At(2).Average, 22.0);

    THistoryWindow* history = form.ShowHistory();
    QCOMPARE(history->windowTitle(), QStringLiteral("Heatview: history"));
    const QImage plot = history->grab().toImage();
    int line = 0;
    for (int y = 0; y < plot.height(); ++y) {
      for (int x = 0; x < plot.width(); ++x) line += plot.pixelColor(x, y) == Maroon ? 1 : 0;
    }
    QVERIFY2(line > 50, qPrintable(QStringLiteral("%1 pixels of the average's line").arg(line)));
    QCOMPARE(form.ShowHistory(), history);  // raised, not made again
  }

  void closeWaitsForTheReadUnderWay() {
    PortLog log;
    log.HoldFirstRead = true;
    TForm1 form({"/dev/ttyS4"}, log.Port(), {Forever, Forever});
    form.show();
    {
      std::unique_lock<std::mutex> lock(log.Lock);
      QVERIFY(log.Changed.wait_for(lock, std::chrono::seconds(5), [&] { return !log.Calls.empty() && log.Calls.back() == "read"; }));
    }
    QVERIFY(form.close());
    const std::vector<std::string> expected = {"open /dev/ttyS4", "read", "read done", "close"};
    QCOMPARE(log.Taken(), expected);
  }
};

class PlatformTextTest : public QObject {
  Q_OBJECT

 private slots:
  void defaultTitle_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("title");
    // The first letter stays as the file name has it.
    QTest::newRow("plain") << "/usr/bin/heatview" << "heatview";
    QTest::newRow("upper case, extension") << "/opt/HEATVIEW.EXE" << "Heatview";
    QTest::newRow("cut at the first dot") << "/srv/Heat.view.old" << "Heat";
    QTest::newRow("no folder") << "tEMP" << "temp";
    QTest::newRow("not Latin") << "/x/ТЕРМО" << "Термо";
  }

  void defaultTitle() {
    QFETCH(QString, program);
    QFETCH(QString, title);
    QCOMPARE(DefaultApplicationTitle(program), title);
  }

  void icccmText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("compound");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ASCII") << "Heatview" << false << QByteArray("Heatview");
    QTest::newRow("Latin-1") << "Temp 23.5°C" << false << QByteArray("Temp 23.5\xB0" "C");
    QTest::newRow("Cyrillic, then Latin-1")
        << "Температура 23.5°C" << true
        << QByteArray("\x1B-L\xC2\xD5\xDC\xDF\xD5\xE0\xD0\xE2\xE3\xE0\xD0 23.5\x1B-A\xB0" "C");
    QTest::newRow("unavailable")
        << "Температура: недоступно" << true
        << QByteArray("\x1B-L\xC2\xD5\xDC\xDF\xD5\xE0\xD0\xE2\xE3\xE0\xD0: \xDD\xD5\xD4\xDE\xE1\xE2\xE3\xDF\xDD\xDE");
    QTest::newRow("ends of the Cyrillic block") << "ЁЏёџ" << true << QByteArray("\x1B-L\xA1\xAF\xF1\xFF");
    QTest::newRow("in neither set") << "ѐ日" << true << QByteArray("??");
  }

  void icccmText() {
    QFETCH(QString, text);
    QFETCH(bool, compound);
    QFETCH(QByteArray, bytes);
    const IcccmText encoded = ToIcccmText(text);
    QCOMPARE(encoded.Type == IcccmTextType::CompoundText, compound);
    QCOMPARE(QByteArray::fromStdString(encoded.Bytes), bytes);
  }
};

}  // namespace
}  // namespace heatview

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // Tests close windows of their own; the run goes on.
  QApplication::setQuitOnLastWindowClosed(false);
  int failed = 0;
  {
    heatview::WindowTest test;
    failed += QTest::qExec(&test, argc, argv);
  }
  {
    heatview::PlatformTextTest test;
    failed += QTest::qExec(&test, argc, argv);
  }
  return failed == 0 ? 0 : 1;
}

#include "window_test.moc"
