/*
 * Exercises the small custom widgets one by one, with synthetic events sent straight to them, and
 * compares the signals, text, pixels or slider values that result. The slider tests cover both
 * paths of a press: a jump to the clicked height, and a press at the current value, which starts
 * an ordinary drag.
 */
#include "ui/DeleteUserPushButton.h"
#include "ui/MyLabel.h"
#include "ui/MyLineEdit.h"
#include "ui/MySlider.h"
#include "ui/MyWidget.h"

#include "WidgetTestSupport.h"

#include <QFocusEvent>
#include <QImage>
#include <QInputMethodEvent>
#include <QStringList>

namespace {

class CommonWidgetsTest : public WidgetTest
{
};

TEST_F(CommonWidgetsTest, DeleteUserButtonReportsItsName)
{
    DeleteUserPushButton button;
    button.setUserName("张三");
    QStringList reported;
    QObject::connect(&button, &DeleteUserPushButton::sigClicked,
                     [&](const QString &name) { reported << name; });
    button.click();
    EXPECT_EQ(reported, QStringList{"张三"});
}

TEST_F(CommonWidgetsTest, LabelReportsPointerEvents)
{
    MyLabel label;
    label.resize(80, 20);
    QStringList seen;
    QObject::connect(&label, &MyLabel::pressed, [&] { seen << "pressed"; });
    QObject::connect(&label, &MyLabel::clicked, [&] { seen << "clicked"; });
    QObject::connect(&label, &MyLabel::mouseMoveIn, [&] { seen << "in"; });
    QObject::connect(&label, &MyLabel::mouseMoveLeave, [&] { seen << "leave"; });
    enter(&label);
    mouse(&label, QEvent::MouseButtonPress, QPoint(5, 5));
    mouse(&label, QEvent::MouseButtonRelease, QPoint(5, 5));
    leave(&label);
    // Comparing the whole list checks the order as well, and that no signal came twice.
    EXPECT_EQ(seen, (QStringList{"in", "pressed", "clicked", "leave"}));
}

TEST_F(CommonWidgetsTest, LineEditAnnouncesFocusAndStillEdits)
{
    MyLineEdit edit;
    int focused = 0;
    QObject::connect(&edit, &MyLineEdit::sigFousIn, [&] { ++focused; });
    // Sent directly, so the test needs neither a shown window nor real keyboard focus.
    QFocusEvent focusIn(QEvent::FocusIn, Qt::OtherFocusReason);
    QApplication::sendEvent(&edit, &focusIn);
    EXPECT_EQ(focused, 1);

    // Committed input-method text is how composed characters arrive; it shows that editing still
    // works after the focus event was handled.
    QInputMethodEvent commit;
    commit.setCommitString("李四");
    QApplication::sendEvent(&edit, &commit);
    EXPECT_EQ(edit.text(), "李四");
}

TEST_F(CommonWidgetsTest, WidgetReportsEnterAndLeaveAndDrawsItsStyleSheet)
{
    MyWidget widget;
    widget.resize(30, 30);
    // The selector matches the meta-object's class name, so the rule applies only while the widget
    // reports itself as MyWidget.
    widget.setStyleSheet("MyWidget{background:#ff0000;}");
    QStringList seen;
    QObject::connect(&widget, &MyWidget::sigMouseMoveIn, [&] { seen << "in"; });
    QObject::connect(&widget, &MyWidget::sigMouseMoveOut, [&] { seen << "out"; });
    enter(&widget);
    leave(&widget);
    EXPECT_EQ(seen, (QStringList{"in", "out"}));
    // A plain QWidget subclass does not paint a style sheet background by itself; its paint event
    // has to draw it. grab() renders the widget without showing it, and (15, 15) is the centre of
    // the 30 x 30 area.
    EXPECT_EQ(widget.grab().toImage().pixelColor(15, 15), QColor(255, 0, 0));
}

TEST_F(CommonWidgetsTest, SliderJumpsToTheClickedHeight)
{
    // The value is 255 × (1 − y / height), cut to an integer, with y counted from the top. Height
    // 510 and y 301 give 255 × 209 / 510 = 104.5, hence 104.
    const struct {
        int height;
        int y;
        int value;
    } cases[] = {
        {255, 0, 255},   {255, 55, 200}, {255, 254, 1},
        {200, 100, 127}, // halfway: 127.5 truncated
        {200, 150, 63},  {510, 301, 104},
    };
    for (const auto &c : cases) {
        // A new slider for each row puts every press against the same starting value; one reused
        // across rows would carry over the previous jump.
        MySlider slider;
        EXPECT_EQ(slider.orientation(), Qt::Vertical);
        EXPECT_EQ(slider.minimum(), 0);
        EXPECT_EQ(slider.maximum(), 255);
        slider.resize(20, c.height);
        mouse(&slider, QEvent::MouseButtonPress, QPoint(10, c.y));
        EXPECT_EQ(slider.value(), c.value) << "height " << c.height << " y " << c.y;
        EXPECT_FALSE(slider.isSliderDown()) << "a jump consumes the press";
    }
}

TEST_F(CommonWidgetsTest, SliderClickAtTheCurrentValueDrags)
{
    MySlider slider;
    slider.resize(20, 255);
    slider.show();
    // The press below is computed for this starting value; with another one it would jump instead
    // of drag.
    ASSERT_EQ(slider.value(), 100);
    mouse(&slider, QEvent::MouseButtonPress, QPoint(10, 155)); // 255 × (1 − 155/255) = 100
    EXPECT_EQ(slider.value(), 100);
    EXPECT_TRUE(slider.isSliderDown()) << "the press reaches the slider's own handling";
    mouse(&slider, QEvent::MouseButtonRelease, QPoint(10, 155));
    EXPECT_FALSE(slider.isSliderDown());
}

TEST_F(CommonWidgetsTest, SliderWithoutHeightIgnoresTheJump)
{
    MySlider slider;
    // resize() is bounded by the minimum size, so a minimum of zero is needed to reach height 0.
    slider.setMinimumSize(0, 0);
    slider.resize(20, 0);
    ASSERT_EQ(slider.height(), 0);
    mouse(&slider, QEvent::MouseButtonPress, QPoint(10, 0));
    // With height 0 the division y / height has no usable result, so the starting value must stay.
    EXPECT_EQ(slider.value(), 100);
}

} // namespace
