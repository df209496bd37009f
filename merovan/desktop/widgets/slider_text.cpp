#include "merovan/desktop/widgets/slider_text.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionFrame>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "merovan/desktop/widgets/dialog.h"

namespace merovan::desktop::widgets {
namespace {

constexpr int kTrackbarId = 1;
constexpr int kEditId = 2;
constexpr int kMinLabelId = 3;
constexpr int kMaxLabelId = 4;
constexpr std::size_t kValueTextUnits = 32;
constexpr int kEditReadUnits = 63;

// Trackbar scroll codes of WM_HSCROLL.
constexpr int TB_LINEUP = 0;
constexpr int TB_LINEDOWN = 1;
constexpr int TB_PAGEUP = 2;
constexpr int TB_PAGEDOWN = 3;
constexpr int TB_THUMBTRACK = 5;
constexpr int TB_TOP = 6;
constexpr int TB_BOTTOM = 7;

bool g_registered = false;

float round_to_decimals(float x, int n) {
  const float scale = std::pow(10.0f, static_cast<float>(n));
  return std::floor(x * scale + 0.5f) / scale;
}

int scroll_code(int action, int position) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: return TB_LINEDOWN;
    case QAbstractSlider::SliderSingleStepSub: return TB_LINEUP;
    case QAbstractSlider::SliderPageStepAdd: return TB_PAGEDOWN;
    case QAbstractSlider::SliderPageStepSub: return TB_PAGEUP;
    case QAbstractSlider::SliderToMinimum: return TB_TOP;
    case QAbstractSlider::SliderToMaximum: return TB_BOTTOM;
    default: return TB_THUMBTRACK | (position << 16);
  }
}

// One horizontal dialog unit in pixels for a font: the average character width of the
// alphabets, a quarter of it rounded.
int dialog_unit(const QFont& font) {
  const QFontMetrics metrics(font);
  const int width =
      metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const int average = (width / 26 + 1) / 2;
  return std::max(1, (average + 2) / 4);
}

// The slider's handle: the four slider messages, and WM_HSCROLL to itself.
class SliderBinding : public WindowBinding {
 public:
  SliderBinding(SliderText* slider) : WindowBinding(slider, kSliderClass), slider_(slider) {}

  LRESULT handle_message(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case TBM_GETPOS:
        return slider_->position();
      case TBM_SETPOS:
        slider_->set_position(static_cast<int>(lParam));
        return 0;
      case SLM_SETRANGE:
        slider_->set_range(std::bit_cast<float>(static_cast<std::uint32_t>(wParam)),
                           std::bit_cast<float>(static_cast<std::uint32_t>(lParam)));
        return 0;
      case SLM_SETSTEP:
        slider_->set_step(std::bit_cast<float>(static_cast<std::uint32_t>(lParam)));
        return 0;
      case WM_HSCROLL:
        if (lParam == 0) slider_->set_position(slider_->position());
        return 0;
      default:
        return WindowBinding::handle_message(message, wParam, lParam);
    }
  }

 private:
  SliderText* slider_;
};

}  // namespace

void register_slider_class() {
  if (!g_registered) g_registered = host().register_window_class(kSliderClass, binding_window_proc);
}

bool slider_class_registered() { return g_registered; }

SliderText::SliderText(QWidget* parent)
    : QWidget(parent),
      edit_(new QLineEdit(this)),
      trackbar_(new QSlider(Qt::Horizontal, this)),
      minLabel_(new QLabel(this)),
      maxLabel_(new QLabel(this)),
      binding_(new SliderBinding(this)) {
  const QFont font = parent != nullptr ? parent->font() : this->font();
  setFont(font);
  dialogUnit_ = dialog_unit(font);
  const int d = dialogUnit_;
  const int w = width();
  edit_->setProperty("controlId", kEditId);
  trackbar_->setProperty("controlId", kTrackbarId);
  minLabel_->setProperty("controlId", kMinLabelId);
  maxLabel_->setProperty("controlId", kMaxLabelId);
  edit_->setAlignment(Qt::AlignRight);
  edit_->setGeometry(w - 15 * d, 5 * d, 15 * d, 12 * d);
  const int charHeight = QFontMetrics(edit_->font()).height();
  trackbar_->setTickPosition(QSlider::TicksAbove);
  trackbar_->setFocusPolicy(Qt::TabFocus);
  trackbar_->setGeometry(0, charHeight, std::max(0, w - 11 * d), 16 * d);
  minLabel_->setAlignment(Qt::AlignLeft);
  minLabel_->setGeometry(6 * d, 0, 32 * d, 8 * d);
  maxLabel_->setAlignment(Qt::AlignRight);
  maxLabel_->setGeometry(2 * d, 0, 4 * d, 8 * d);
  setFocusPolicy(Qt::StrongFocus);
  char line[64];
  std::snprintf(line, sizeof line, "Comparison: new %d, old %d\n", 6 * d, charHeight);
  host().debug_output(line);

  connect(edit_, &QLineEdit::textChanged, this, [this] { edit_changed(); });
  // A user's move of the trackbar: its action comes first, then its new value. Positions set
  // by the slider itself are set with the trackbar's signals blocked.
  connect(trackbar_, &QAbstractSlider::actionTriggered, this,
          [this](int action) { lastAction_ = action; });
  connect(trackbar_, &QAbstractSlider::valueChanged, this,
          [this] { trackbar_moved(lastAction_); });
  set_range(0.0f, 100.0f);
}

HWND SliderText::handle() const { return binding_->handle(); }

int SliderText::position_of(float value) const {
  return static_cast<int>(std::trunc(round_to_decimals(value / step_, 1)));
}

std::string SliderText::format_value(float value) const {
  char text[kValueTextUnits];
  std::snprintf(text, sizeof text, format_.c_str(), static_cast<double>(value));
  return text;
}

void SliderText::set_position(int position) {
  {
    const QSignalBlocker quiet(trackbar_);
    trackbar_->setValue(position);
  }
  refresh_edit();
}

void SliderText::refresh_edit() {
  edit_->setText(QString::fromStdString(format_value(static_cast<float>(trackbar_->value()) * step_)));
}

void SliderText::set_range(float minimum, float maximum) {
  minValue_ = minimum;
  maxValue_ = maximum;
  minPos_ = position_of(minimum);
  maxPos_ = position_of(maximum);
  const std::string maxText = format_value(static_cast<float>(maxPos_) * step_);
  const std::string minText = format_value(minValue_);
  QStyleOptionFrame option;
  option.initFrom(edit_);
  option.lineWidth = edit_->hasFrame() ? edit_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
  const QRect text_area = edit_->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit_);
  constexpr int kLineEditMargins = 2 * 2;  // QLineEdit's own horizontal margins
  editWidth_ = QFontMetrics(font()).horizontalAdvance(QString::fromStdString(maxText)) +
               (edit_->width() - text_area.width()) + kLineEditMargins;
  // Room for the longer of the range's ends, so a negative minimum can be typed too.
  edit_->setMaxLength(static_cast<int>(std::max(maxText.size(), minText.size())));
  {
    const QSignalBlocker quiet(trackbar_);
    trackbar_->setRange(minPos_, maxPos_);
  }
  trackbar_->setTickInterval(maxPos_ + 1 - minPos_ >= 10 ? (maxPos_ - minPos_ + 4) / 4 : 1);
  if (first_) {
    trackbar_->setEnabled(true);
    edit_->setEnabled(true);
    set_position(minPos_);
    first_ = false;
  }
  lay_out();
  maxLabel_->setText(QString::fromStdString(maxText));
  minLabel_->setText(QString::fromStdString(minText));
  update();
}

void SliderText::set_step(float step) {
  step_ = step;
  if (step >= 1.0f) {
    format_ = "%1.0f";
  } else {
    const int decimals =
        static_cast<int>(std::trunc(-std::log(step) / std::log(10.0f) - 0.0001f)) + 1;
    char format[16];
    std::snprintf(format, sizeof format, "%%0.%df", decimals);
    format_ = format;
  }
  set_range(minValue_, maxValue_);
}

void SliderText::lay_out() {
  const int d = dialogUnit_;
  const int x = width() - editWidth_;
  const int h = QFontMetrics(edit_->font()).height();
  edit_->setGeometry(x, h + 5 * d, editWidth_, 10 * d);
  trackbar_->resize(std::max(0, x), 18 * d);
  maxLabel_->setGeometry(x - editWidth_ - 5 * d, 0, editWidth_, 8 * d);
}

void SliderText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  lay_out();
}

void SliderText::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  edit_->setFocus(event->reason());
  edit_->selectAll();
}

void SliderText::edit_changed() {
  const std::string text = edit_->text().left(kEditReadUnits).toStdString();
  float number = 0;
  if (step_ >= 1.0f) {
    number = static_cast<float>(std::strtol(text.c_str(), nullptr, 10));
  } else {
    number = std::strtof(text.c_str(), nullptr);
  }
  {
    const QSignalBlocker quiet(trackbar_);
    trackbar_->setValue(position_of(number));
  }
  notify_parent(0);
}

void SliderText::trackbar_moved(int action) {
  // As the system's edit box does, the rewritten text counts as a change of the text (which
  // notifies the parent with code 0); then the trackbar's own scroll goes to the parent.
  refresh_edit();
  notify_parent(scroll_code(action, trackbar_->value()));
}

void SliderText::notify_parent(int code) {
  HWND parent = enclosing_dialog(this);
  if (parent == 0) parent = handle_of(parentWidget());
  if (parent != 0)
    host().send_message(parent, WM_HSCROLL, static_cast<WPARAM>(code),
                        static_cast<LPARAM>(handle()));
  emit scroll(code & 0xFFFF, trackbar_->value());
}

}  // namespace merovan::desktop::widgets
