// The readings since the start, plotted: the smoothed value the display
// showed and the raw reads, with gaps where there was no reading, a time
// axis, and the lowest and highest reading.
#ifndef HEATVIEW_WINDOW_HISTORY_WINDOW_H
#define HEATVIEW_WINDOW_HISTORY_WINDOW_H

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
  const ReadingHistory& FHistory;
  const QString FSeparator;
};

}  // namespace heatview

#endif
