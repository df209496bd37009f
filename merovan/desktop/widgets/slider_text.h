// The slider control "MVSliderText": a trackbar coupled with a value edit box and two labels
// that show the range, laid out in dialog units of the parent's font.
//
// Positions are values divided by the step (rounded to one decimal, then truncated); the edit
// box shows position × step in the step's format. Typing in the edit box moves the trackbar,
// moving the trackbar rewrites the edit box, and either notifies the parent: the nearest
// dialog that holds the slider (else its parent widget) receives WM_HSCROLL with lParam the
// slider's handle, and the slider emits scroll(code, position).
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QWidget>

#include "merovan/desktop/widgets/window_binding.h"

namespace merovan::desktop::widgets {

inline constexpr const char* kSliderClass = "MVSliderText";

class SliderText : public QWidget {
  Q_OBJECT

 public:
  explicit SliderText(QWidget* parent = nullptr);

  HWND handle() const;
  int position() const { return trackbar_->value(); }
  // TBM_SETPOS: moves the trackbar, then refreshes the edit text.
  void set_position(int position);
  // SLM_SETRANGE and SLM_SETSTEP.
  void set_range(float minimum, float maximum);
  void set_step(float step);

  QSlider* trackbar() const { return trackbar_; }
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

 private:
  void edit_changed();
  void trackbar_moved(int action);
  void refresh_edit();
  void lay_out();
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
  QSlider* trackbar_;
  QLabel* minLabel_;
  QLabel* maxLabel_;
  std::string format_ = "%1.0f";
  int lastAction_ = QAbstractSlider::SliderMove;
  WindowBinding* binding_;
};

// Registers the class "MVSliderText" (once); forms may use it from then on.
void register_slider_class();
bool slider_class_registered();

}  // namespace merovan::desktop::widgets
