#include "window/history_window.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/temperature_display.h"
#include "core/temperature_text.h"

namespace heatview {

namespace {

const QColor ReadingColour{0x60, 0x80, 0xC0};
const QColor AverageColour = QColor::fromRgb(clMaroon);
const QColor GridColour{0xD8, 0xD8, 0xD8};

// Room for the value labels on the left and the time labels below.
constexpr int Margin = 12;
constexpr int ValueLabelWidth = 56;
constexpr int TimeLabelHeight = 20;
constexpr int LegendHeight = 20;

void DrawRuns(QPainter& painter, const std::vector<std::vector<PlotPoint>>& runs) {
  for (const auto& run : runs) {
    if (run.size() == 1) {
      painter.drawPoint(QPointF(run.front().X, run.front().Y));
      continue;
    }
    QPainterPath path(QPointF(run.front().X, run.front().Y));
    for (std::size_t i = 1; i < run.size(); ++i) path.lineTo(run[i].X, run[i].Y);
    painter.drawPath(path);
  }
}

}  // namespace

THistoryWindow::THistoryWindow(const ReadingHistory& history, QString separator, QWidget* owner)
    : QWidget(owner, Qt::Window), FHistory(history), FSeparator(std::move(separator)) {
  setWindowTitle(QString::fromUtf8(HistoryCaption));
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(640, 360);
  setMinimumSize(320, 200);
}

QString THistoryWindow::Degrees(double value) const {
  return QString::fromStdString(FormatTemperature(value, FSeparator.toStdString())) + "°C";
}

void THistoryWindow::PaintLegend(QPainter& painter, const QRect& legend, const ValueRange& kept) const {
  const QFontMetrics metrics(font());
  painter.setPen(palette().windowText().color());
  painter.drawText(legend, Qt::AlignRight | Qt::AlignVCenter, tr("min %1   max %2").arg(Degrees(kept.Min), Degrees(kept.Max)));
  painter.setPen(QPen(AverageColour, 2));
  painter.drawLine(legend.left(), legend.center().y(), legend.left() + 16, legend.center().y());
  painter.setPen(palette().windowText().color());
  painter.drawText(legend.adjusted(20, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, tr("shown (average)"));
  const int secondKey = legend.left() + 28 + metrics.horizontalAdvance(tr("shown (average)"));
  painter.setPen(QPen(ReadingColour, 1));
  painter.drawLine(secondKey, legend.center().y(), secondKey + 16, legend.center().y());
  painter.setPen(palette().windowText().color());
  painter.drawText(legend.adjusted(secondKey + 20 - legend.left(), 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   tr("readings"));
}

void THistoryWindow::PaintValueGrid(QPainter& painter, const PlotArea& area, const ValueRange& range) const {
  // The range's ends and its middle.
  for (double value : {range.Max, (range.Min + range.Max) / 2, range.Min}) {
    const double y = area.Top + (range.Max - value) / (range.Max - range.Min) * area.Height;
    painter.setPen(GridColour);
    painter.drawLine(QPointF(area.Left, y), QPointF(area.Left + area.Width, y));
    painter.setPen(palette().windowText().color());
    painter.drawText(QRectF(Margin, y - 10, ValueLabelWidth - 6, 20), Qt::AlignRight | Qt::AlignVCenter,
                     Degrees(value));
  }
}

void THistoryWindow::PaintTimeAxis(QPainter& painter, const PlotArea& area) const {
  // Round local times under the plot.
  const QFontMetrics metrics(font());
  const std::int64_t from = FHistory.At(0).TimeMs;
  const std::int64_t to = FHistory.At(FHistory.Size() - 1).TimeMs;
  const int labelWidth = metrics.horizontalAdvance(QStringLiteral("00:00:00")) + 16;
  const TimeMarks marks = TimeAxisMarks(from, to, std::max(1, int(area.Width) / labelWidth));
  const QString format = marks.StepMs < 60000 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
  for (std::int64_t t : marks.TimesMs) {
    const double x = to > from ? area.Left + double(t - from) / double(to - from) * area.Width : area.Left;
    painter.setPen(GridColour);
    painter.drawLine(QPointF(x, area.Top), QPointF(x, area.Top + area.Height));
    painter.setPen(palette().windowText().color());
    painter.drawText(QRectF(x - labelWidth / 2.0, area.Top + area.Height + 2, labelWidth, TimeLabelHeight),
                     Qt::AlignHCenter | Qt::AlignTop, QDateTime::fromMSecsSinceEpoch(t).toString(format));
  }
}

void THistoryWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  painter.setRenderHint(QPainter::Antialiasing, false);

  const std::optional<ValueRange> kept = ReadingRange(FHistory);
  if (!kept) {
    painter.drawText(rect(), Qt::AlignCenter, tr("No reading yet."));
    return;
  }
  const QRect legend(Margin, Margin, width() - 2 * Margin, LegendHeight);
  PaintLegend(painter, legend, *kept);

  // Half a degree of room around the readings, so that a steady value is no flat edge.
  const ValueRange range{std::floor(kept->Min - 0.5), std::ceil(kept->Max + 0.5)};
  const PlotArea area{double(Margin + ValueLabelWidth), double(legend.bottom() + Margin),
                      double(width() - 2 * Margin - ValueLabelWidth),
                      double(height() - legend.bottom() - 2 * Margin - TimeLabelHeight)};
  if (area.Width < 10 || area.Height < 10) return;
  PaintValueGrid(painter, area, range);
  PaintTimeAxis(painter, area);
  painter.setPen(palette().windowText().color());
  painter.drawRect(QRectF(area.Left, area.Top, area.Width, area.Height));

  painter.setPen(QPen(ReadingColour, 1));
  DrawRuns(painter, PlotRuns(FHistory, Series::Readings, area, range));
  painter.setPen(QPen(AverageColour, 2));
  DrawRuns(painter, PlotRuns(FHistory, Series::Averages, area, range));
}

}  // namespace heatview
