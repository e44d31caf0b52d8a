#include "window/segmented_led_display.h"

#include <QPainter>
#include <QPoint>
#include <array>
#include <cstddef>

namespace heatview {

namespace {

template <std::size_t N>
std::array<QPoint, N> ToQPoints(const std::array<SegmentPoint, N>& polygon) {
  std::array<QPoint, N> points;
  for (std::size_t i = 0; i < N; ++i) points[i] = QPoint(polygon[i].X, polygon[i].Y);
  return points;
}

template <std::size_t N>
void Fill(QPainter& painter, const std::array<SegmentPoint, N>& polygon, const QColor& color) {
  const auto points = ToQPoints(polygon);
  painter.setBrush(color);
  painter.drawConvexPolygon(points.data(), static_cast<int>(N));
}

}  // namespace

TSegmentedLEDDisplay::TSegmentedLEDDisplay(QWidget* parent)
    : QWidget(parent), FSeparator(QStringLiteral(".")), FLitColor(Qt::black), FUnlitColor(Qt::gray) {
  resize(sizeHint());
}

void TSegmentedLEDDisplay::setText(const QString& text) {
  if (text == FText) return;
  FText = text;
  LayOut();
}

void TSegmentedLEDDisplay::setDecimalSeparator(const QString& separator) {
  if (separator == FSeparator) return;
  FSeparator = separator;
  LayOut();
}

void TSegmentedLEDDisplay::setSegmentLitColor(const QColor& color) {
  if (color == FLitColor) return;
  FLitColor = color;
  update();
}

void TSegmentedLEDDisplay::setSegmentUnlitColor(const QColor& color) {
  if (color == FUnlitColor) return;
  FUnlitColor = color;
  update();
}

void TSegmentedLEDDisplay::LayOut() {
  FLights = LayOutDisplayText(FText.toStdString(), FSeparator.toStdString());
  update();
}

QSize TSegmentedLEDDisplay::sizeHint() const { return QSize(DisplayWidth, DisplayHeight); }

void TSegmentedLEDDisplay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // The shapes are drawn at their natural size; a widget given another size
  // stretches them rather than cutting them off.
  painter.scale(width() / static_cast<double>(DisplayWidth), height() / static_cast<double>(DisplayHeight));

  for (int digit = 0; digit < DisplayDigits; ++digit) {
    const DigitLights& lights = FLights[digit];
    painter.save();
    painter.translate(DigitLeft(digit), 0);
    for (int segment = 0; segment < SegmentCount; ++segment) {
      const bool lit = (lights.Segments & (1u << segment)) != 0;
      Fill(painter, SegmentPolygons[segment], lit ? FLitColor : FUnlitColor);
    }
    Fill(painter, DecimalPointPolygon, lights.Point ? FLitColor : FUnlitColor);
    painter.restore();
  }
}

}  // namespace heatview
