// The window helpers on real widgets, driven with real key input.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <limits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "merovan/message_box.h"
#include "merovan/platform/registry.h"
#include "merovan/protocol.h"
#include "merovan/xml.h"
#include "merovan/settings_store.h"
#include "merovan/window_utils.h"
#include "tests/fixtures/comma_locale.h"

namespace {

namespace reg = merovan::platform::registry;

// One message as the dialog procedure received it.
struct Received {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Every message record received, in order. SetUp clears it, and tests clear it again just before
// the step they check.
std::vector<Received> g_received;
// Decides whether record destroys the dialog on IDCANCEL. SetUp resets it to true.
bool g_destroy_on_cancel = true;

LRESULT record(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  g_received.push_back({message, wParam, lParam});
  // The command identifier is the low word of wParam. Returning 1 after DestroyWindow reports the
  // cancel as handled. Every other message returns 0 and is left to the default handling.
  if (message == WM_COMMAND && (wParam & 0xFFFF) == IDCANCEL && g_destroy_on_cancel) {
    DestroyWindow(dialog);
    return 1;
  }
  return 0;
}

// Keeps the order of arrival, so tests can index the matches by position.
std::vector<Received> received(UINT message) {
  std::vector<Received> found;
  for (const Received& r : g_received)
    if (r.message == message) found.push_back(r);
  return found;
}

// Runs the event loop until done() or 10 s have passed.
bool pump_until(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  // Each pass processes events for at most 20 ms before testing done() again. The function returns
  // false once 10 s have passed without done() becoming true.
  while (!done()) {
    if (timer.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

std::u16string text16(const QString& s) {
  // Copies the QString's UTF-16 code units as char16_t. size() counts units, not bytes.
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                        static_cast<std::size_t>(s.size()));
}

std::u16string g_box_text;
std::u16string g_box_caption;
std::uint32_t g_box_style = 0;

// Stands in for the message box: it stores what would have been shown and returns 1 without
// showing anything.
int remember_box(HWND, const char16_t* text, const char16_t* caption, std::uint32_t style) {
  g_box_text = text;
  g_box_caption = caption;
  g_box_style = style;
  return 1;
}

// First in the file, so that it runs before any test registers the slider class.
TEST(Dialogs, AFormThatCannotBeMadeShowsTheFailureBox) {
  // Installs the hook so the failure box is recorded instead of shown. It is removed at the end so
  // later tests get the default box.
  SetMessageBoxHook(remember_box);
  // The form uses the slider, whose class is not registered yet.
  EXPECT_EQ(CreateSavedDialog(nullptr, u"TESTDIALOG", 0, record, 0), 0u);
  EXPECT_EQ(g_box_text, u"Failed to create dialog");
  EXPECT_EQ(g_box_caption, u"MerovanWin");
  EXPECT_EQ(g_box_style, 0x10u);
  g_box_text.clear();
  // After registration, an unknown template still fails with the same box, while the test form now
  // opens with no box at all.
  RegisterCustomControls(nullptr);
  EXPECT_EQ(CreateSavedDialog(nullptr, u"NOSUCHDIALOG", 0, record, 0), 0u);
  EXPECT_EQ(g_box_text, u"Failed to create dialog");
  g_box_text.clear();
  const HWND dialog = CreateSavedDialog(nullptr, u"TESTDIALOG", 0, record, 0);
  EXPECT_NE(dialog, 0u);
  EXPECT_TRUE(g_box_text.empty());
  DestroyWindow(dialog);
  SetMessageBoxHook(nullptr);
}

// A dialog of the test form (title Monitor, 400 × 300) with the slider registered, in a process
// whose locale is Base's.
template <typename Base>
class DialogTest : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    // The base fixture may skip the test, as the comma-locale base can. No dialog is made then,
    // and dialog_ stays 0 for TearDown.
    if (this->IsSkipped()) return;
    g_received.clear();
    g_destroy_on_cancel = true;
    RegisterCustomControls(nullptr);
    // 1234 is the creation parameter. The first test expects it as WM_INITDIALOG's lParam.
    dialog_ = CreateSavedDialogParam(nullptr, u"TESTDIALOG", 0, record, 1234, 0);
    ASSERT_NE(dialog_, 0u);
    slider_ = GetDlgItem(dialog_, 10);
    ASSERT_NE(slider_, 0u);
  }
  void TearDown() override {
    // Destroys the dialog only while its handle still maps to a widget, since a test may already
    // have destroyed it. processEvents then lets deferred deletions run before the next test.
    if (dialog_ != 0 && WidgetFromWindow(dialog_) != nullptr) DestroyWindow(dialog_);
    QCoreApplication::processEvents();
    Base::TearDown();
  }

  template <typename T>
  T* child(int id) {
    // Null when the identifier has no window or its widget is not a T.
    return qobject_cast<T*>(WidgetFromWindow(GetDlgItem(dialog_, id)));
  }
  // The slider control is a compound widget. These find its line edit and its QSlider among its
  // children.
  QLineEdit* edit() { return WidgetFromWindow(slider_)->findChild<QLineEdit*>(); }
  QSlider* trackbar() { return WidgetFromWindow(slider_)->findChild<QSlider*>(); }

  HWND dialog_ = 0;
  HWND slider_ = 0;
};

using Widgets = DialogTest<::testing::Test>;
using WidgetsInACommaLocale = DialogTest<merovan::testing::CommaLocaleTest>;

TEST_F(Widgets, TheDialogGetsItsParameterAndItsWidgetsHaveHandles) {
  ASSERT_FALSE(g_received.empty());
  EXPECT_EQ(g_received.front().message, WM_INITDIALOG);
  EXPECT_EQ(g_received.front().lParam, 1234);
  QWidget* widget = WidgetFromWindow(dialog_);
  ASSERT_NE(widget, nullptr);
  EXPECT_TRUE(widget->isVisible());
  EXPECT_EQ(WindowFromWidget(widget), dialog_);
  // An identifier the form does not have gives handle 0.
  EXPECT_EQ(GetDlgItem(dialog_, 999), 0u);
  EXPECT_EQ(IsVista(), TRUE);
}

TEST_F(Widgets, TypingInTheSliderMovesTheTrackbarAndNotifiesTheDialog) {
  EXPECT_EQ(edit()->text(), "0");
  EXPECT_EQ(trackbar()->maximum(), 100);
  EXPECT_EQ(trackbar()->tickInterval(), 26);
  g_received.clear();
  edit()->setFocus();
  edit()->selectAll();
  QTest::keyClicks(edit(), "42");
  // TBM_GETPOS reports the same position the QSlider holds.
  EXPECT_EQ(SendMessageW(slider_, TBM_GETPOS, 0, 0), 42);
  EXPECT_EQ(trackbar()->value(), 42);
  const auto scrolls = received(WM_HSCROLL);
  // Each typed character changes the text once, so "42" gives one WM_HSCROLL with code 0 per
  // character. lParam carries the slider's handle.
  ASSERT_EQ(scrolls.size(), 2u);  // one per typed character
  EXPECT_EQ(scrolls.back().wParam, 0u);
  EXPECT_EQ(scrolls.back().lParam, static_cast<LPARAM>(slider_));
}

TEST_F(Widgets, AFractionalStepScalesTheTrackbarAndFormatsTheValue) {
  // The step is sent before the range, which is converted to positions with the step in force.
  // Range 0..2.5 at step 0.1 gives positions 0..25.
  SendMessageW(slider_, SLM_SETSTEP, 0, static_cast<LPARAM>(MVFloatParam(0.1f)));
  SendMessageW(slider_, SLM_SETRANGE, MVFloatParam(0.0f), static_cast<LPARAM>(MVFloatParam(2.5f)));
  EXPECT_EQ(trackbar()->minimum(), 0);
  EXPECT_EQ(trackbar()->maximum(), 25);
  EXPECT_EQ(trackbar()->tickInterval(), 7);
  // Position 13 at step 0.1 is shown as 1.3. The end labels use the same one-decimal format.
  SendMessageW(slider_, TBM_SETPOS, 1, 13);
  EXPECT_EQ(edit()->text(), "1.3");
  QWidget* slider = WidgetFromWindow(slider_);
  const QList<QLabel*> labels = slider->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 2);
  EXPECT_EQ(labels[0]->text(), "0.0");
  EXPECT_EQ(labels[1]->text(), "2.5");

  // A key on the trackbar rewrites the value and tells the dialog: first the text change,
  // then the trackbar's own scroll (one line down), then the end of the action.
  g_received.clear();
  trackbar()->setFocus();
  QTest::keyClick(trackbar(), Qt::Key_Right);
  EXPECT_EQ(trackbar()->value(), 14);
  EXPECT_EQ(edit()->text(), "1.4");
  const auto scrolls = received(WM_HSCROLL);
  ASSERT_EQ(scrolls.size(), 3u);
  EXPECT_EQ(scrolls[0].wParam, 0u);
  EXPECT_EQ(scrolls[1].wParam, WPARAM{TB_LINEDOWN});
  EXPECT_EQ(scrolls[1].lParam, static_cast<LPARAM>(slider_));
  EXPECT_EQ(scrolls[2].wParam, WPARAM{TB_ENDTRACK});  // the key was let go

  // A typed value between positions goes to the position of its one-decimal rounding.
  edit()->selectAll();
  QTest::keyClicks(edit(), "0.96");
  EXPECT_EQ(trackbar()->value(), 9);
}

TEST_F(Widgets, TickFrequencyFollowsTheNumberOfPositions) {
  const struct {
    float min, max, step;
    int ticks;
  } cases[] = {{0, 5, 1, 1}, {0, 8, 1, 1}, {0, 9, 1, 3}, {0, 100, 1, 26}, {0, 2.5f, 0.5f, 1},
               {-10, 10, 1, 6}};
  for (const auto& c : cases) {
    SendMessageW(slider_, SLM_SETSTEP, 0, static_cast<LPARAM>(MVFloatParam(c.step)));
    SendMessageW(slider_, SLM_SETRANGE, MVFloatParam(c.min), static_cast<LPARAM>(MVFloatParam(c.max)));
    EXPECT_EQ(trackbar()->tickInterval(), c.ticks) << c.min << ".." << c.max << " step " << c.step;
  }
  // A negative minimum can be typed in full.
  edit()->selectAll();
  // Typing goes through the minus sign alone before the digits. The final value must still reach
  // -10.
  QTest::keyClicks(edit(), "-10");
  EXPECT_EQ(trackbar()->value(), -10);
}

// The codes of the WM_HSCROLL messages the dialog received (low word), with the position
// (high word) of the thumb's codes.
std::vector<std::pair<int, int>> scroll_codes() {
  std::vector<std::pair<int, int>> codes;
  for (const Received& r : received(WM_HSCROLL))
    codes.emplace_back(static_cast<int>(r.wParam & 0xFFFF),
                       static_cast<std::int16_t>((r.wParam >> 16) & 0xFFFF));
  return codes;
}

void set_range(HWND slider, float minimum, float maximum, float step) {
  // Step before range, since the range is turned into positions with the step in force.
  SendMessageW(slider, SLM_SETSTEP, 0, static_cast<LPARAM>(MVFloatParam(step)));
  SendMessageW(slider, SLM_SETRANGE, MVFloatParam(minimum), static_cast<LPARAM>(MVFloatParam(maximum)));
}

TEST_F(Widgets, ExtremeRangesAreHeldAndUnworkableOnesRefused) {
  const float huge = std::numeric_limits<float>::max();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float min, max, step;
    int low, high, ticks;
  } held[] = {
      {-2e9f, 2e9f, 1, -2000000000, 2000000000, 1000000001},
      {0, 1e10f, 1, 0, INT_MAX, 536870912},
      {-huge, huge, 1e-3f, INT_MIN, INT_MAX, 1073741824},
      {0, 3e-30f, 1e-30f, 0, 3, 1},
  };
  QWidget* slider = WidgetFromWindow(slider_);
  for (const auto& c : held) {
    SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " step " << c.step);
    set_range(slider_, c.min, c.max, c.step);
    EXPECT_EQ(trackbar()->minimum(), c.low);
    EXPECT_EQ(trackbar()->maximum(), c.high);
    EXPECT_EQ(trackbar()->tickInterval(), c.ticks);
    // The edit text stays within 31 characters even for the widest ranges. A non-null grab shows
    // that painting completes.
    EXPECT_LE(edit()->text().size(), 31);
    EXPECT_FALSE(slider->grab().isNull());  // painting ends
  }

  // Steps and ranges that cannot work leave everything as it was.
  set_range(slider_, -10, 10, 0.5f);
  SendMessageW(slider_, TBM_SETPOS, 1, 7);
  const QList<QLabel*> labels = slider->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 2);
  const auto state = [&] {
    return std::vector<QString>{QString::number(trackbar()->minimum()),
                                QString::number(trackbar()->maximum()),
                                QString::number(trackbar()->tickInterval()), edit()->text(),
                                labels[0]->text(), labels[1]->text()};
  };
  const std::vector<QString> before = state();
  EXPECT_EQ(before, (std::vector<QString>{"-20", "20", "11", "3.5", "-10.0", "10.0"}));
  // Zero, negative, NaN and infinite steps are each refused.
  for (float step : {0.0f, -1.0f, nan, inf, -inf})
    SendMessageW(slider_, SLM_SETSTEP, 0, static_cast<LPARAM>(MVFloatParam(step)));
  // Ranges with NaN or infinite ends, or with the minimum above the maximum, are each refused.
  for (auto [low, high] : {std::pair{nan, 1.0f}, {0.0f, nan}, {-inf, 1.0f}, {0.0f, inf}, {5.0f, 1.0f}})
    SendMessageW(slider_, SLM_SETRANGE, MVFloatParam(low), static_cast<LPARAM>(MVFloatParam(high)));
  EXPECT_EQ(state(), before);
  // Range 0..1 becomes positions 0..2, which shows the refused steps did not replace 0.5.
  SendMessageW(slider_, SLM_SETRANGE, MVFloatParam(0), static_cast<LPARAM>(MVFloatParam(1)));
  EXPECT_EQ(trackbar()->maximum(), 2);  // the step 0.5 is still in force

  // Typed values beyond the positions are held at the trackbar's ends.
  set_range(slider_, -2e9f, 2e9f, 1);
  // setText, not typing, so each value arrives whole. Values beyond the positions are clamped to
  // the trackbar's ends.
  for (auto [typed, position] : {std::pair{"99999999999999999999999", 2000000000}, {"-99999999999999", -2000000000}}) {
    edit()->setText(typed);
    EXPECT_EQ(trackbar()->value(), position) << typed;
  }
}

TEST_F(Widgets, TheTrackbarReportsTheEndOfEveryAction) {
  set_range(slider_, 0, 2.5f, 0.1f);
  SendMessageW(slider_, TBM_SETPOS, 1, 10);
  trackbar()->setFocus();
  g_received.clear();
  QTest::keyClick(trackbar(), Qt::Key_Left);
  // A key on the trackbar sends the text change (code 0), TB_LINEUP, and TB_ENDTRACK, each with
  // position word 0.
  EXPECT_EQ(scroll_codes(), (std::vector<std::pair<int, int>>{{0, 0}, {TB_LINEUP, 0}, {TB_ENDTRACK, 0}}));

  // A drag of the thumb: its moves, then where it was let go, then the end.
  QStyleOptionSlider option;
  // Rebuilds the slider's style option so the style reports where the handle is drawn. The press
  // is then aimed at the handle's centre.
  option.initFrom(trackbar());
  option.orientation = Qt::Horizontal;
  option.minimum = trackbar()->minimum();
  option.maximum = trackbar()->maximum();
  option.sliderPosition = option.sliderValue = trackbar()->value();
  option.tickPosition = trackbar()->tickPosition();
  option.subControls = QStyle::SC_SliderHandle;
  const QPoint thumb = trackbar()->style()
                           ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, trackbar())
                           .center();
  const auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    // Events are sent synchronously, with the global position mapped from the local one.
    QMouseEvent event(type, at, trackbar()->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(trackbar(), &event);
  };
  g_received.clear();
  mouse(QEvent::MouseButtonPress, thumb, Qt::LeftButton);
  mouse(QEvent::MouseMove, thumb + QPoint(40, 0), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, thumb + QPoint(40, 0), Qt::NoButton);
  const int position = trackbar()->value();
  EXPECT_GT(position, 10);
  const auto codes = scroll_codes();
  ASSERT_GE(codes.size(), 3u);
  // A drag ends with TB_THUMBTRACK and TB_THUMBPOSITION at the final position, then one
  // TB_ENDTRACK for the whole drag. Earlier entries are the moves.
  EXPECT_EQ(codes[codes.size() - 3], std::pair(TB_THUMBTRACK, position));
  EXPECT_EQ(codes[codes.size() - 2], std::pair(TB_THUMBPOSITION, position));
  EXPECT_EQ(codes.back(), std::pair(TB_ENDTRACK, 0));
  EXPECT_EQ(std::count(codes.begin(), codes.end(), std::pair(TB_ENDTRACK, 0)), 1);
}

// True when the line edit shows its whole text: the cursor before its first character and the
// one after its last both lie inside the box (a painted box has scrolled its text into place).
bool shows_whole_text(QLineEdit* edit) {
  // Grabbing paints the edit, which scrolls its text into place before the cursor rectangles are
  // read.
  edit->grab();
  edit->setCursorPosition(0);
  const int first = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
  edit->setCursorPosition(static_cast<int>(edit->text().size()));
  const int last = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
  // Both cursor centres must lie inside the box. Their distance must cover the text's width,
  // allowing 1 pixel.
  return first > 0 && last < edit->width() - 1 &&
         last - first >= edit->fontMetrics().horizontalAdvance(edit->text()) - 1;
}

TEST_F(Widgets, TheEditBoxShowsBothEndsOfTheRangeWhole) {
  const struct {
    float min, max, step;
    int low, high;
    const char* lowText;
    const char* highText;
  } cases[] = {{-100, 5, 1, -100, 5, "-100", "5"},
               {-0.25f, 12, 0.01f, -25, 1200, "-0.25", "12.00"},
               {0, 2.5f, 0.1f, 0, 25, "0.0", "2.5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lowText);
    set_range(slider_, c.min, c.max, c.step);
    for (auto [position, text] : {std::pair{c.low, c.lowText}, {c.high, c.highText}}) {
      SendMessageW(slider_, TBM_SETPOS, 1, position);
      EXPECT_EQ(edit()->text(), text);
      EXPECT_TRUE(shows_whole_text(edit())) << edit()->width();
    }
  }
}

TEST_F(Widgets, TicksRunFromTheMinimumToTheMaximumEnd) {
  set_range(slider_, 0, 2.5f, 0.1f);  // ticks every 7 positions: 0 7 14 21, and the end 25
  SendMessageW(slider_, TBM_SETPOS, 1, 10);
  QSlider* bar = trackbar();
  const QImage image = bar->grab().toImage();
  QStyleOptionSlider option;
  option.initFrom(bar);
  // Values map to the handle centre's x as the style places it. The span is the width less the
  // handle length, offset by half a handle.
  const int length = bar->style()->pixelMetric(QStyle::PM_SliderLength, &option, bar);
  const int span = bar->width() - length;
  const auto x_of = [&](int value) {
    return QStyle::sliderPositionFromValue(0, 25, value, span, false) + length / 2;
  };
  // A column with a tick differs from the empty column beside it in the tick row.
  const auto tick_at = [&](int x) {
    // Only the top 4 rows are searched for ticks. A tick column differs from the column 3 pixels
    // to its left and matches the colour of the known tick at 7.
    for (int y = 0; y < 4; ++y)
      if (image.pixel(x, y) != image.pixel(x - 3, y) && image.pixel(x, y) == image.pixel(x_of(7), y))
        return true;
    return false;
  };
  EXPECT_TRUE(tick_at(x_of(14)));
  EXPECT_TRUE(tick_at(x_of(21)));
  EXPECT_TRUE(tick_at(x_of(25)));
  EXPECT_FALSE(tick_at(x_of(23)));
}

TEST_F(Widgets, MessagesFromAnotherThreadAreServedByQtsEventLoop) {
  std::atomic<bool> done{false};
  std::atomic<LRESULT> position{-1};
  std::thread sender([&] {
    // A send from another thread returns only once the GUI thread has served it. pump_until keeps
    // Qt's loop running meanwhile, which lets these sends complete.
    SendMessageW(slider_, TBM_SETPOS, 1, 77);
    position = SendMessageW(slider_, TBM_GETPOS, 0, 0);
    // A post returns at once and takes effect later. Hence the second wait, where position 77
    // comes down to the new maximum of 50.
    PostMessageW(slider_, SLM_SETRANGE, MVFloatParam(0.0f), static_cast<LPARAM>(MVFloatParam(50.0f)));
    done = true;
  });
  EXPECT_TRUE(pump_until([&] { return done.load(); }));
  sender.join();
  EXPECT_EQ(position.load(), 77);
  EXPECT_TRUE(pump_until([&] { return trackbar()->maximum() == 50; }));
  EXPECT_EQ(trackbar()->value(), 50);  // the position went down with the range

  // The helpers themselves may be called from another thread too.
  std::thread stamp([&] { LinkStampWindow(dialog_, MVINTF_UDP, u"10.0.0.9", 1); });
  EXPECT_TRUE(pump_until([&] {
    return WidgetFromWindow(dialog_)->windowTitle() == "Monitor (10.0.0.9; UDP; Channel 2)";
  }));
  stamp.join();
}

TEST_F(Widgets, LinkStampAppendsAddressTransportAndChannel) {
  const struct {
    int transport;
    const char16_t* address;
    int channel;
    const char16_t* title;
  } cases[] = {{0, u"COM3", 1, u"Monitor (COM3; Channel 2)"},
               {3, u"10.0.0.5", 0, u"Monitor (10.0.0.5; TCP; Channel 1)"},
               {2, u"10.0.0.6", 7, u"Monitor (10.0.0.6; UDP; Channel 2)"}};
  QWidget* dialog = WidgetFromWindow(dialog_);
  for (const auto& c : cases) {
    dialog->setWindowTitle("Monitor");
    LinkStampWindow(dialog_, c.transport, c.address, c.channel);
    EXPECT_EQ(text16(dialog->windowTitle()), c.title);
  }
  // A 250-character title plus the stamp is held to 255 characters.
  dialog->setWindowTitle(QString(250, 'x'));
  LinkStampWindow(dialog_, 0, u"COM3", 0);
  EXPECT_EQ(dialog->windowTitle().size(), 255);
}

TEST_F(Widgets, ComboBoxesFillFromSchemaEnumerationsAndSelectByData) {
  const HWND combo = GetDlgItem(dialog_, 11);
  auto* box = child<QComboBox>(11);
  ASSERT_NE(box, nullptr);
  // Returns the number of entries added. Each item's data is its entry's value, and the
  // non-numeric "default" gives 0.
  EXPECT_EQ(PopulateComboBoxFromEnum(0, combo, u"MessageClass"), 6u);
  ASSERT_EQ(box->count(), 6);
  EXPECT_EQ(box->itemText(3), "Protocol");
  EXPECT_EQ(box->itemData(3).toUInt(), 4u);
  EXPECT_EQ(box->itemData(5).toUInt(), 0u);  // "default" is no number

  // Returns the index of the item with that data, or -1 leaving the selection as it was.
  EXPECT_EQ(SelectByItemData(combo, 5), 4);
  EXPECT_EQ(box->currentIndex(), 4);
  EXPECT_EQ(SelectByItemData(combo, 0x77), -1);
  EXPECT_EQ(box->currentIndex(), 4);  // unchanged
  EXPECT_EQ(ComboBox_GetSelectionItemData(combo), 5u);
  box->setEditable(true);
  box->setEditText("down");
  // With an editable box, the typed text is matched against the item texts. "down" finds Download
  // (data 2), and text matching nothing gives -1 as a DWORD.
  EXPECT_EQ(ComboBox_GetSelectionItemData(combo), 2u);  // Download, whatever the case
  box->setEditText("zzz");
  EXPECT_EQ(ComboBox_GetSelectionItemData(combo), static_cast<DWORD>(-1));

  // Names the schema does not define, or that could not be a name, empty the box.
  for (const char16_t* name : {u"NoSuchEnum", u"x\"]|//entry|//enum[@name=\"Channel",
                               u"AVeryLongEnumerationNameThatDoesNotFitTheQueryBuffer"}) {
    // Filling with Channel first puts 2 items in the box, so each emptying below is visible.
    ASSERT_EQ(PopulateComboBoxFromEnum(0, combo, u"Channel"), 2u);
    EXPECT_EQ(PopulateComboBoxFromEnum(0, combo, name), 0u);
    EXPECT_EQ(box->count(), 0);
  }
  // A null combo handle gives 0, and so does a protocol with no schema.
  EXPECT_EQ(PopulateComboBoxFromEnum(0, 0, u"Channel"), 0u);
  EXPECT_EQ(PopulateComboBoxFromEnum(9, combo, u"Channel"), 0u);  // no schema for protocol 9
}

TEST_F(Widgets, AnEnumerationNameTooLongForTheQueryGivesNoEntries) {
  // The query holds 63 units: 24 of its own and a name of up to 39.
  std::u16string xml = u"<protocol>";
  for (std::size_t length = 39; length <= 47; ++length)
    xml += u"<enum name=\"" + std::u16string(length, u'E') + u"\"><entry name=\"One\" value=\"1\"/></enum>";
  xml += u"</protocol>";
  // Enumerations named with 39 to 47 E's are registered under protocol 0x44. Only the 39-character
  // name fits the query.
  ASSERT_TRUE(AddProtocolInterface(0x44, XMLDocLoad(xml.c_str()), nullptr));
  const HWND combo = GetDlgItem(dialog_, 11);
  auto* box = child<QComboBox>(11);
  EXPECT_EQ(PopulateComboBoxFromEnum(0x44, combo, std::u16string(39, u'E').c_str()), 1u);
  EXPECT_EQ(box->itemText(0), "One");
  for (std::size_t length = 40; length <= 47; ++length) {
    EXPECT_EQ(PopulateComboBoxFromEnum(0x44, combo, std::u16string(length, u'E').c_str()), 0u) << length;
    EXPECT_EQ(box->count(), 0) << length;
  }
  // Releases the protocol so later tests do not see it.
  ProtocolInterfaceRelease(0x44);
}

TEST_F(Widgets, SiblingsInsideAFrameAreEnabledAndShownUpToTheFirstOutside) {
  const HWND frame = GetDlgItem(dialog_, 20);
  // Disables the frame's following siblings that lie inside it, except 22. The walk stops at 23,
  // the first outside, so 24 is untouched and the frame keeps its state.
  EnableInternalSiblings(frame, FALSE, GetDlgItem(dialog_, 22));
  EXPECT_FALSE(child<QCheckBox>(21)->isEnabled());
  EXPECT_TRUE(child<QCheckBox>(22)->isEnabled());   // skipped
  EXPECT_TRUE(child<QPushButton>(23)->isEnabled());  // outside: the walk stops
  EXPECT_TRUE(child<QCheckBox>(24)->isEnabled());    // inside, but after the stop
  EXPECT_TRUE(child<QGroupBox>(20)->isEnabled());

  // A skip handle of 0 hides every inside sibling up to 23.
  ShowInternalSiblings(frame, SW_HIDE, 0);
  EXPECT_TRUE(child<QCheckBox>(21)->isHidden());
  EXPECT_TRUE(child<QCheckBox>(22)->isHidden());
  EXPECT_FALSE(child<QCheckBox>(24)->isHidden());

  // The last window of its parent has no following sibling: nothing changes.
  const HWND last = GetDlgItem(dialog_, 24);
  EnableInternalSiblings(last, FALSE, 0);
  EXPECT_TRUE(child<QCheckBox>(24)->isEnabled());

  const RECT area{10, 120, 210, 220};
  // Shows the children lying within the rectangle, bringing back 21 and 22.
  ShowChildren(dialog_, &area, SW_SHOW);
  EXPECT_FALSE(child<QCheckBox>(21)->isHidden());
  EXPECT_FALSE(child<QCheckBox>(22)->isHidden());
}

TEST_F(Widgets, ChildrenInAnAreaMoveDownAndTheWindowFitsItsContents) {
  // The request names the parent, the area and the distance to move down. The return value TRUE
  // lets an enumeration go on.
  MVMOVEREQUEST request{dialog_, {10, 120, 210, 220}, 30};
  for (int id : {20, 21, 22, 23, 24, 10})
    EXPECT_EQ(EnumChildFindAndMove(GetDlgItem(dialog_, id), reinterpret_cast<LPARAM>(&request)),
              TRUE);
  // The group box moves from 120 to 150 and its check box from 140 to 170. The button at 140 lies
  // outside the area, and the slider at 10 lies above it.
  EXPECT_EQ(child<QGroupBox>(20)->y(), 150);
  EXPECT_EQ(child<QCheckBox>(21)->y(), 170);
  EXPECT_EQ(child<QPushButton>(23)->y(), 140);  // outside the area
  EXPECT_EQ(WidgetFromWindow(slider_)->y(), 10);
  // A window of another parent is left alone.
  MVMOVEREQUEST other{slider_, {0, 0, 1000, 1000}, 30};
  EnumChildFindAndMove(GetDlgItem(dialog_, 23), reinterpret_cast<LPARAM>(&other));
  EXPECT_EQ(child<QPushButton>(23)->y(), 140);

  // Highest child at 10, lowest bottom 150 + 100: the dialog becomes 260 high.
  FitWindowToContents(dialog_);
  EXPECT_EQ(WidgetFromWindow(dialog_)->height(), 260);
  EXPECT_EQ(WidgetFromWindow(dialog_)->width(), 400);
}

TEST_F(Widgets, EditTextIsFormattedAndScanned) {
  const HWND edit = GetDlgItem(dialog_, 12);
  // %s takes a char16_t string here. The %.2f value is written as 2.50.
  EXPECT_EQ(Edit_Printf(edit, u"%d %s %.2f", 17, u"ab\u00e9", 2.5), TRUE);
  EXPECT_EQ(text16(child<QLineEdit>(12)->text()), u"17 ab\u00e9 2.50");
  int number = 0;
  // The %s target is a char16_t buffer, and the scanned word "abé" fits its 8 units.
  char16_t word[8] = {};
  float value = 0;
  EXPECT_EQ(Edit_Scanf(edit, u"%d %s %f", &number, word, &value), TRUE);
  EXPECT_EQ(number, 17);
  EXPECT_EQ(std::u16string(word), u"ab\u00e9");
  EXPECT_FLOAT_EQ(value, 2.5f);
}

TEST_F(Widgets, CancelEscapeAndClosingReachTheDialogProcedure) {
  QDialog* dialog = qobject_cast<QDialog*>(WidgetFromWindow(dialog_));
  ASSERT_NE(dialog, nullptr);
  g_destroy_on_cancel = false;
  g_received.clear();
  // Escape sends WM_COMMAND with IDCANCEL. With g_destroy_on_cancel false, record returns 0 and
  // keeps the dialog, so it stays visible.
  QTest::keyClick(dialog, Qt::Key_Escape);
  ASSERT_EQ(received(WM_COMMAND).size(), 1u);
  EXPECT_EQ(received(WM_COMMAND)[0].wParam, static_cast<WPARAM>(IDCANCEL));
  EXPECT_TRUE(dialog->isVisible());  // the procedure did not destroy it: it stays

  g_destroy_on_cancel = true;
  dialog->close();  // WM_CLOSE, left alone, becomes IDCANCEL, which destroys the dialog
  EXPECT_EQ(received(WM_CLOSE).size(), 1u);
  EXPECT_EQ(received(WM_DESTROY).size(), 1u);
  // After destruction the handle no longer maps to a widget. The QDialog itself goes later, which
  // QPointer shows once the loop has run.
  EXPECT_EQ(WidgetFromWindow(dialog_), nullptr);
  QPointer<QDialog> gone(dialog);
  EXPECT_TRUE(pump_until([&] { return gone.isNull(); }));
  EXPECT_EQ(SendMessageW(slider_, TBM_GETPOS, 0, 0), 0);  // its controls went with it
}

TEST_F(Widgets, PlacementsAreSavedPerDialogNameRelativeToTheReference) {
  QWidget reference_widget;
  reference_widget.setGeometry(100, 100, 600, 400);  // centre (400, 300)
  const HWND reference = WindowFromWidget(&reference_widget);
  QWidget* dialog = WidgetFromWindow(dialog_);
  dialog->setWindowTitle("Monitor (COM3; Channel 1)");
  dialog->setGeometry(350, 280, 400, 300);
  // The reference's centre is (400, 300). The dialog's top-left at (350, 280) is saved as the
  // offset (-50, -20) from that centre.
  ASSERT_EQ(SaveWindowPos(reference, dialog_), S_OK);

  WINDOWPLACEMENT saved{};
  // The stamp "(COM3; Channel 1)" is not part of the key, so the plain name finds the placement
  // saved under the stamped title.
  ASSERT_EQ(GetSavedWindowPos(u"Monitor", 0, &saved), TRUE);  // same key as the stamped title
  EXPECT_EQ(saved.length, 44u);
  EXPECT_EQ(saved.showCmd, static_cast<UINT>(SW_HIDE));
  EXPECT_EQ(saved.rcNormalPosition.left, -50);
  EXPECT_EQ(saved.rcNormalPosition.top, 0);  // -20 moved down to the screen top
  EXPECT_EQ(saved.rcNormalPosition.bottom, 300);

  reference_widget.setGeometry(200, 150, 600, 400);  // centre (500, 350)
  dialog->setWindowTitle("Monitor");
  dialog->setGeometry(0, 0, 100, 100);
  // The saved offsets from the new centre (500, 350) give (450, 330). The saved size of 400 × 300
  // replaces the current 100 × 100.
  ASSERT_EQ(LoadWindowPos(reference, dialog_), S_OK);
  EXPECT_EQ(dialog->geometry(), QRect(450, 330, 400, 300));
  EXPECT_TRUE(dialog->isHidden());  // applied with SW_HIDE

  // Saved at another pixel density: ignored, and the dialog is centred over the reference.
  reg::Key key;
  ASSERT_EQ(reg::create_key(reg::Key::root(reg::Root::CurrentUser),
                            "software\\Kelderan\\widgets_tests\\Dialogs\\Monitor", key),
            reg::kOk);
  std::uint32_t dpi = 0;
  ASSERT_EQ(reg::get_dword(key, "DPI", dpi), reg::kOk);
  // Stores a DPI 24 higher than the one saved. The placement is then rejected and the dialog is
  // centred: 200 × 100 around (500, 350) is (400, 300).
  ASSERT_EQ(reg::set_dword(key, "DPI", dpi + 24), reg::kOk);
  EXPECT_EQ(GetSavedWindowPos(u"Monitor", reference, &saved), FALSE);
  dialog->setGeometry(0, 0, 200, 100);
  ASSERT_EQ(LoadWindowPos(reference, dialog_), S_OK);
  EXPECT_EQ(dialog->geometry(), QRect(400, 300, 200, 100));
  EXPECT_TRUE(dialog->isVisible());
  // No usable placement and no reference to centre on give E_FAIL.
  EXPECT_EQ(LoadWindowPos(0, dialog_), E_FAIL);  // nothing usable and no reference
}

TEST_F(Widgets, QuittingTheApplicationEndsItsLoopWithoutAskingSavedDialogs) {
  g_destroy_on_cancel = false;  // a procedure that keeps its dialog on cancel
  g_received.clear();
  // The quit must end exec() with 0 without sending the dialog WM_CLOSE or a cancel command.
  QTimer::singleShot(0, [] { QCoreApplication::quit(); });
  QTimer stuck;  // ends a loop that the quit could not end
  stuck.setSingleShot(true);
  // If the quit fails to end the loop, this exits it with 7 after 10 s. The EXPECT then fails
  // instead of the test hanging.
  QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  stuck.start(10000);
  EXPECT_EQ(QApplication::exec(), 0);
  stuck.stop();
  EXPECT_TRUE(received(WM_CLOSE).empty());
  EXPECT_TRUE(received(WM_COMMAND).empty());
  EXPECT_NE(WidgetFromWindow(dialog_), nullptr);  // the dialog stays until it is destroyed
}

// A desktop under a locale with a decimal comma: the slider and the edit helpers still write and
// read a point.
TEST_F(WidgetsInACommaLocale, NumbersAreWrittenAndReadWithAPoint) {
  // The same range as in the plain test. Text, labels and typed input must use a point despite the
  // locale.
  set_range(slider_, 0, 2.5f, 0.1f);
  SendMessageW(slider_, TBM_SETPOS, 1, 13);
  EXPECT_EQ(edit()->text(), "1.3");
  const QList<QLabel*> labels = WidgetFromWindow(slider_)->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 2);
  EXPECT_EQ(labels[0]->text(), "0.0");
  EXPECT_EQ(labels[1]->text(), "2.5");
  edit()->selectAll();
  QTest::keyClicks(edit(), "2.1");
  EXPECT_EQ(trackbar()->value(), 21);

  const HWND note = GetDlgItem(dialog_, 12);
  // Both %.2f and %g are written with a point.
  EXPECT_EQ(Edit_Printf(note, u"%.2f|%g", 2.5, 0.125), TRUE);
  EXPECT_EQ(child<QLineEdit>(12)->text(), "2.50|0.125");
  child<QLineEdit>(12)->setText("2.5 -0.75");
  float value = 0;
  double other = 0;
  // %lf fills a double. Both values are read from text with a point.
  EXPECT_EQ(Edit_Scanf(note, u"%f %lf", &value, &other), TRUE);
  EXPECT_FLOAT_EQ(value, 2.5f);
  EXPECT_DOUBLE_EQ(other, -0.75);
}

}  // namespace
