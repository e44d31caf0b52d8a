// The readings since the start, plotted: the smoothed value the display
// showed and the raw reads, with gaps where there was no reading, a time
// axis, and the lowest and highest reading.
#ifndef HEATVIEW_WINDOW_HISTORY_WINDOW_H
#define HEATVIEW_WINDOW_HISTORY_WINDOW_H

#include <QPainter>
#include <QRect>
#include <QString>
#include <QWidget>

#include "core/reading_history.h"

namespace heatview {

inline constexpr char HistoryCaption[] = "Heatview: history";

class THistoryWindow : public QWidget {
  Q_OBJECT

 public:
  // history belongs to the main window, which outlives this one; separator
  // is the locale's decimal separator.
  THistoryWindow(const ReadingHistory& history, QString separator, QWidget* owner);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString Degrees(double value) const;
  // The key to the two lines and the lowest and highest reading, along the top.
  void PaintLegend(QPainter& painter, const QRect& legend, const ValueRange& kept) const;
  // The value grid with its labels on the left, the time marks below.
  void PaintValueGrid(QPainter& painter, const PlotArea& area, const ValueRange& range) const;
  void PaintTimeAxis(QPainter& painter, const PlotArea& area) const;

  const ReadingHistory& FHistory;
  const QString FSeparator;
};

}  // namespace heatview

#endif
