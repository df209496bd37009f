#include "merovan/desktop/widgets/slider_text.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyleOptionSlider>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "merovan/desktop/c_numbers.h"
#include "merovan/desktop/widgets/dialog.h"

namespace merovan::desktop::widgets {
namespace {

constexpr int kTrackbarId = 1;
constexpr int kEditId = 2;
constexpr int kMinLabelId = 3;
constexpr int kMaxLabelId = 4;
constexpr std::size_t kValueTextUnits = 32;
constexpr int kEditReadUnits = 63;

bool g_registered = false;

float round_to_decimals(float x, int n) {
  const float scale = std::pow(10.0f, static_cast<float>(n));
  return std::floor(x * scale + 0.5f) / scale;
}

int scroll_code(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: return TB_LINEDOWN;
    case QAbstractSlider::SliderSingleStepSub: return TB_LINEUP;
    case QAbstractSlider::SliderPageStepAdd: return TB_PAGEDOWN;
    case QAbstractSlider::SliderPageStepSub: return TB_PAGEUP;
    case QAbstractSlider::SliderToMinimum: return TB_TOP;
    case QAbstractSlider::SliderToMaximum: return TB_BOTTOM;
    default: return TB_THUMBTRACK;
  }
}

// A value in fixed notation with the given decimals, as printf's "%1.0f" and "%0.<d>f" write it
// in the C locale, cut to the 31 characters that the value buffer holds.
std::string fixed_text(double value, int decimals) {
  char text[512];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return {};
  return std::string(text, std::min<std::size_t>(end - text, kValueTextUnits - 1));
}

// The number at the start of text as strtol (base 10) or strtof read it in the C locale:
// blanks, then as much as forms a number; 0 when nothing does.
double leading_number(const std::string& text, bool integer) {
  if (integer) return static_cast<double>(std::strtol(text.c_str(), nullptr, 10));
  const std::size_t start = std::min(text.find_first_not_of(" \t\n\v\f\r"), text.size());
  double value = 0;
  read_c_floating(std::string_view(text).substr(start), value);
  return value;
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

TrackBar::TrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

std::vector<int> TrackBar::tick_positions(int track_pixels) const {
  std::vector<int> ticks;
  if (tickPosition() == NoTicks) return ticks;
  const std::int64_t low = minimum();
  const std::int64_t high = maximum();
  std::int64_t interval = std::max(tickInterval(), 1);
  // Never more ticks than pixels: a wide range with a small interval thins out.
  const std::int64_t room = std::max(track_pixels, 1);
  const std::int64_t count = (high - low) / interval + 1;
  if (count > room) interval *= (count + room - 1) / room;
  for (std::int64_t v = low; v < high; v += interval) ticks.push_back(static_cast<int>(v));
  ticks.push_back(static_cast<int>(high));
  return ticks;
}

void TrackBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionSlider option;
  initStyleOption(&option);
  option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
  style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
  // The ticks, placed as the style places its own, the last one at the maximum.
  const int length = style()->pixelMetric(QStyle::PM_SliderLength, &option, this);
  const int size = std::max(style()->pixelMetric(QStyle::PM_SliderTickmarkOffset, &option, this), 3);
  const int span = std::max(width() - length, 0);
  painter.setPen(palette().color(QPalette::WindowText));
  for (int value : tick_positions(span)) {
    const int x = QStyle::sliderPositionFromValue(minimum(), maximum(), value, span,
                                                  option.upsideDown) +
                  length / 2;
    if (tickPosition() & TicksAbove) painter.drawLine(x, 1, x, size - 1);
    if (tickPosition() & TicksBelow) painter.drawLine(x, height() - size, x, height() - 2);
  }
}

void register_slider_class() {
  if (!g_registered) g_registered = host().register_window_class(kSliderClass, binding_window_proc);
}

bool slider_class_registered() { return g_registered; }

SliderText::SliderText(QWidget* parent)
    : QWidget(parent),
      edit_(new QLineEdit(this)),
      trackbar_(new TrackBar(this)),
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
  // by the slider itself are set with the trackbar's signals blocked. The action ends when the
  // user lets go (sliderReleased for a drag of the thumb, else the key or button released).
  connect(trackbar_, &QAbstractSlider::actionTriggered, this, [this](int action) {
    lastAction_ = action;
    acting_ = true;
  });
  connect(trackbar_, &QAbstractSlider::valueChanged, this,
          [this] { trackbar_moved(lastAction_); });
  connect(trackbar_, &QAbstractSlider::sliderReleased, this, [this] {
    notify_parent(TB_THUMBPOSITION);
    end_action();
  });
  trackbar_->installEventFilter(this);
  set_range(0.0f, 100.0f);
}

HWND SliderText::handle() const { return binding_->handle(); }

int SliderText::position_of(float value) const {
  const float scaled = round_to_decimals(value / step_, 1);
  if (std::isnan(scaled)) return 0;
  const double whole = std::trunc(static_cast<double>(scaled));
  return static_cast<int>(std::clamp(whole, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

std::string SliderText::format_value(float value) const {
  return fixed_text(static_cast<double>(value), decimals_);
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

// The width of an edit box that shows text whole, with a dialog unit to spare on either side.
int SliderText::edit_width(const QString& text) const {
  QStyleOptionFrame option;
  option.initFrom(edit_);
  option.lineWidth =
      edit_->hasFrame() ? edit_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit_) : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  const QFontMetrics metrics(edit_->font());
  // QLineEdit keeps two pixels of margin on each side of its text and room for the cursor.
  constexpr int kLineEditMargins = 2 * 2;
  constexpr int kCursorRoom = 2;
  const QMargins text_margins = edit_->textMargins();
  const QMargins contents = edit_->contentsMargins();
  const int inner = metrics.horizontalAdvance(text) + kLineEditMargins + kCursorRoom +
                    text_margins.left() + text_margins.right() + contents.left() +
                    contents.right() + 2 * dialogUnit_;
  return edit_->style()
      ->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(inner, metrics.height()), edit_)
      .width();
}

void SliderText::set_range(float minimum, float maximum) {
  if (!std::isfinite(minimum) || !std::isfinite(maximum) || minimum > maximum) return;
  minValue_ = minimum;
  maxValue_ = maximum;
  minPos_ = position_of(minimum);
  maxPos_ = position_of(maximum);
  const QString maxText = QString::fromStdString(format_value(static_cast<float>(maxPos_) * step_));
  const QString lowText = QString::fromStdString(format_value(static_cast<float>(minPos_) * step_));
  // The box holds every value of the range: room for the wider of its two ends, whose texts
  // are the longest too (so a negative minimum can be typed in full).
  editWidth_ = std::max(edit_width(maxText), edit_width(lowText));
  edit_->setMaxLength(static_cast<int>(std::max(maxText.size(), lowText.size())));
  {
    const QSignalBlocker quiet(trackbar_);
    trackbar_->setRange(minPos_, maxPos_);
  }
  const std::int64_t span = std::int64_t{maxPos_} - minPos_;
  trackbar_->setTickInterval(span + 1 >= 10 ? static_cast<int>((span + 4) / 4) : 1);
  if (first_) {
    trackbar_->setEnabled(true);
    edit_->setEnabled(true);
    set_position(minPos_);
    first_ = false;
  }
  lay_out();
  maxLabel_->setText(maxText);
  minLabel_->setText(QString::fromStdString(format_value(minValue_)));
  update();
}

void SliderText::set_step(float step) {
  if (!(step > 0.0f) || !std::isfinite(step)) return;
  step_ = step;
  // The decimals of "%0.<d>f" for a step below 1: 0.1 and 0.5 give one, 0.01 two.
  decimals_ = step >= 1.0f
                  ? 0
                  : static_cast<int>(std::trunc(-std::log(step) / std::log(10.0f) - 0.0001f)) + 1;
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

bool SliderText::eventFilter(QObject* watched, QEvent* event) {
  if (watched == trackbar_ && acting_) {
    switch (event->type()) {
      case QEvent::KeyRelease:
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat()) end_action();
        break;
      case QEvent::MouseButtonRelease:
        // A drag of the thumb ends with sliderReleased, after the trackbar has let go.
        if (!trackbar_->isSliderDown()) end_action();
        break;
      case QEvent::Wheel:
        // Each turn of the wheel is an action of its own, ended once the trackbar has taken it.
        QMetaObject::invokeMethod(this, [this] { end_action(); }, Qt::QueuedConnection);
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void SliderText::end_action() {
  if (!acting_) return;
  acting_ = false;
  notify_parent(TB_ENDTRACK);
}

void SliderText::edit_changed() {
  const std::string text = edit_->text().left(kEditReadUnits).toStdString();
  const auto number = static_cast<float>(leading_number(text, step_ >= 1.0f));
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
  notify_parent(scroll_code(action));
}

void SliderText::notify_parent(int code) {
  const int position = trackbar_->value();
  // The thumb's codes carry the position in the high word, as 16 bits.
  WPARAM wParam = static_cast<std::uint16_t>(code);
  if (code == TB_THUMBTRACK || code == TB_THUMBPOSITION)
    wParam |= static_cast<WPARAM>(static_cast<std::uint16_t>(position)) << 16;
  HWND parent = enclosing_dialog(this);
  if (parent == 0) parent = handle_of(parentWidget());
  if (parent != 0)
    host().send_message(parent, WM_HSCROLL, wParam, static_cast<LPARAM>(handle()));
  emit scroll(code, position);
}

}  // namespace merovan::desktop::widgets
