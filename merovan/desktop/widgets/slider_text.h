// The slider control "MVSliderText": a trackbar coupled with a value edit box and two labels
// that show the range, laid out in dialog units of the parent's font.
//
// Positions are values divided by the step (rounded to one decimal, then truncated, held within
// the 32-bit range); the edit box shows position × step with the step's decimals, in the C
// locale. Typing in the edit box moves the trackbar, moving the trackbar rewrites the edit box,
// and either notifies the parent: the nearest dialog that holds the slider (else its parent
// widget) receives WM_HSCROLL with lParam the slider's handle, and the slider emits
// scroll(code, position). A user's action on the trackbar ends with TB_ENDTRACK (a drag of the
// thumb with TB_THUMBPOSITION first), as the system's trackbar reports it.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QWidget>

#include <string>
#include <vector>

#include "merovan/desktop/widgets/window_binding.h"

namespace merovan::desktop::widgets {

inline constexpr const char* kSliderClass = "MVSliderText";

// The trackbar of the slider: it draws its own ticks, every interval from the minimum and one at
// the maximum, as the system's trackbar does.
class TrackBar : public QSlider {
  Q_OBJECT

 public:
  explicit TrackBar(QWidget* parent);
  // The positions that carry a tick (at most one per pixel of the track).
  std::vector<int> tick_positions(int track_pixels) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class SliderText : public QWidget {
  Q_OBJECT

 public:
  explicit SliderText(QWidget* parent = nullptr);

  HWND handle() const;
  int position() const { return trackbar_->value(); }
  // TBM_SETPOS: moves the trackbar, then refreshes the edit text.
  void set_position(int position);
  // SLM_SETRANGE and SLM_SETSTEP; a range or step that cannot work changes nothing.
  void set_range(float minimum, float maximum);
  void set_step(float step);

  TrackBar* trackbar() const { return trackbar_; }
  QLineEdit* edit() const { return edit_; }
  QLabel* minimum_label() const { return minLabel_; }
  QLabel* maximum_label() const { return maxLabel_; }

 signals:
  // Emitted with every WM_HSCROLL the slider sends its parent: the trackbar's scroll code (0
  // when the value was typed) and the position.
  void scroll(int code, int position);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void edit_changed();
  void trackbar_moved(int action);
  void end_action();
  void refresh_edit();
  void lay_out();
  int edit_width(const QString& widest) const;
  void notify_parent(int code);
  std::string format_value(float value) const;
  int position_of(float value) const;

  bool first_ = true;
  int minPos_ = 0;
  int maxPos_ = 0;
  float minValue_ = 0;
  float maxValue_ = 0;
  float step_ = 1.0f;
  int dialogUnit_ = 0;
  int editWidth_ = 0;
  QLineEdit* edit_;
  TrackBar* trackbar_;
  QLabel* minLabel_;
  QLabel* maxLabel_;
  int decimals_ = 0;  // of the values shown: 0 for a step of 1 or more
  int lastAction_ = QAbstractSlider::SliderMove;
  bool acting_ = false;  // a user's action on the trackbar has not been ended yet
  WindowBinding* binding_;
};

// Registers the class "MVSliderText" (once); forms may use it from then on.
void register_slider_class();
bool slider_class_registered();

}  // namespace merovan::desktop::widgets
