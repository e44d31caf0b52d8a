// The four-digit seven-segment display. It paints what it is told: the text
// is laid onto the digits and the segments are shaped by the core; only the
// colours, the text and the separator are settings.
#ifndef HEATVIEW_WINDOW_SEGMENTED_LED_DISPLAY_H
#define HEATVIEW_WINDOW_SEGMENTED_LED_DISPLAY_H

#include <QColor>
#include <QString>
#include <QWidget>
#include <string>

#include "core/segment_display.h"

namespace heatview {

// Four digits, each with a decimal point and no colon.
class TSegmentedLEDDisplay : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString Text READ text WRITE setText)
  Q_PROPERTY(QColor SegmentLitColor READ segmentLitColor WRITE setSegmentLitColor)
  Q_PROPERTY(QColor SegmentUnlitColor READ segmentUnlitColor WRITE setSegmentUnlitColor)
  // The locale's decimal separator: it lights the point of the digit before it.
  Q_PROPERTY(QString DecimalSeparator READ decimalSeparator WRITE setDecimalSeparator)
  Q_PROPERTY(int DigitHeight READ digitHeight CONSTANT)
  Q_PROPERTY(int DigitWidth READ digitWidth CONSTANT)
  Q_PROPERTY(int SegmentThickness READ segmentThickness CONSTANT)
  Q_PROPERTY(int DotSize READ dotSize CONSTANT)
  Q_PROPERTY(int DigitSpacing READ digitSpacing CONSTANT)
  Q_PROPERTY(int SegmentSpacing READ segmentSpacing CONSTANT)

 public:
  explicit TSegmentedLEDDisplay(QWidget* parent = nullptr);

  QString text() const { return FText; }
  void setText(const QString& text);
  QColor segmentLitColor() const { return FLitColor; }
  void setSegmentLitColor(const QColor& color);
  QColor segmentUnlitColor() const { return FUnlitColor; }
  void setSegmentUnlitColor(const QColor& color);
  QString decimalSeparator() const { return FSeparator; }
  void setDecimalSeparator(const QString& separator);

  static int digitHeight() { return DigitHeight; }
  static int digitWidth() { return DigitWidth; }
  static int segmentThickness() { return SegmentThickness; }
  static int dotSize() { return DotSize; }
  static int digitSpacing() { return DigitSpacing; }
  static int segmentSpacing() { return SegmentSpacing; }

  // All four digits at their natural size.
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void LayOut();

  QString FText;
  QString FSeparator;
  QColor FLitColor;
  QColor FUnlitColor;
  DisplayLights FLights{};
};

}  // namespace heatview

#endif
