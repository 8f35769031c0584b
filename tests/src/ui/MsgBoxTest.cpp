/*
 * Checks the program's shared message box: its lifetime as a single instance, its layout, and what
 * setInfo() and exec() do with it. Each test takes the box from instance(), fills it through
 * setInfo() and reads the result from child widgets found by object name. The box outlives a
 * single call, so the fixture destroys it after each test; otherwise icon, focus and position
 * would carry over into the next one.
 */
#include "ui/MsgBox.h"

#include "WidgetTestSupport.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <memory>

namespace {

// Indexed by grade, 0 to 2, so the order must match the grades that setInfo() takes. The longest
// path has 33 characters and fits the rows of 40 with its NUL.
const char kIcons[][40] = {
    ":/Resources/closeTips/message.png",
    ":/Resources/closeTips/warning.png",
    ":/Resources/closeTips/error.png",
};

class MsgBoxTest : public WidgetTest
{
protected:
    // Must also cope with a box that is already gone: where a test's parent widget is a local
    // variable, it deletes the box as its child before this runs.
    void TearDown() override { MsgBox::destroyInstance(); }

    static QLabel *label(MsgBox *box, const char *name) { return box->findChild<QLabel *>(name); }
    static QPushButton *button(MsgBox *box, const char *name)
    {
        return box->findChild<QPushButton *>(name);
    }
    // Converted to QImage because images compare by their pixels, while QPixmap offers no
    // comparison.
    static QImage icon(MsgBox *box)
    {
        return label(box, "labelIcon")->pixmap(Qt::ReturnByValue).toImage();
    }
};

TEST_F(MsgBoxTest, OneBoxPerProcessAndLaterParentsAreIgnored)
{
    QWidget first;
    QWidget second;
    MsgBox *box = MsgBox::instance(&first);
    EXPECT_EQ(MsgBox::instance(&second), box);
    EXPECT_EQ(MsgBox::instance(), box);
    EXPECT_EQ(box->parentWidget(), &first);
}

TEST_F(MsgBoxTest, AParentDeletingTheBoxLeavesNoDanglingInstance)
{
    auto *parent = new QWidget;
    MsgBox::instance(parent)->setInfo("a", "b", MsgBox::Warning, false, 0);
    // Qt deletes children with their parent, so the box goes here without destroyInstance() being
    // called. The next instance() has to notice that and make a new box.
    delete parent;

    MsgBox *box = MsgBox::instance();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), nullptr);
    box->setInfo("信息", "still usable", MsgBox::Message, true, 0);
    EXPECT_EQ(box->windowTitle(), "信息");

    // The second call finds no box and must do nothing; instance() still works after it.
    MsgBox::destroyInstance();
    MsgBox::destroyInstance();
    EXPECT_NE(MsgBox::instance(), nullptr);
}

TEST_F(MsgBoxTest, LayoutFollowsTheBackgroundImage)
{
    MsgBox *box = MsgBox::instance();
    const QSize background = QPixmap(":/Resources/closeTips/bg_msg.png").size();
    ASSERT_FALSE(background.isEmpty()) << "the box's images must be built in";
    // The expected geometry is derived from the image, so a new background needs no new numbers
    // here. A 302 x 202 image would ask for a 300 x 200 box.
    const int w = background.width() - 2;
    const int h = background.height() - 2;
    EXPECT_EQ(box->size(), QSize(w, h));
    EXPECT_TRUE(box->windowFlags() & Qt::FramelessWindowHint);
    // Qt::Tool shares bits with Window, Dialog and Popup, so a plain bit test would pass for those
    // as well; the mask compares the whole type.
    EXPECT_EQ(box->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(box->testAttribute(Qt::WA_TranslucentBackground));

    // The buttons are 64 wide: the first ends at w - 84, 10 pixels before the second at w - 74,
    // which ends 10 pixels from the right edge.
    const struct {
        const char *name;
        QRect geometry;
    } children[] = {
        {"labelOne", QRect(0, 0, w - 50, 30)},
        {"labelIcon", QRect(20, 60, 34, 35)},
        {"labelText", QRect(78, 60, w - 100, 50)},
        {"pushButtonOne", QRect(w - 148, h - 32, 64, 26)},
        {"pushButtonTwo", QRect(w - 74, h - 32, 64, 26)},
    };
    for (const auto &child : children) {
        QWidget *widget = box->findChild<QWidget *>(child.name);
        ASSERT_NE(widget, nullptr) << child.name;
        EXPECT_EQ(widget->geometry(), child.geometry) << child.name;
    }
    EXPECT_EQ(label(box, "labelOne")->styleSheet(), "QLabel{color:#ffffff}");
    EXPECT_EQ(label(box, "labelOne")->font().weight(), 50);
    EXPECT_TRUE(label(box, "labelIcon")->hasScaledContents());
    EXPECT_TRUE(label(box, "labelText")->wordWrap());
    EXPECT_EQ(label(box, "labelText")->alignment(), Qt::AlignLeft | Qt::AlignTop);

    // A single arg() call replaces all four %1 marks with the image name.
    const QString expectedStyle =
        "QPushButton{border-image: url(:/Resources/closeTips/%1-normal.png);border:0;outline:0;}"
        "QPushButton:hover{border-image: url(:/Resources/closeTips/%1-hover.png);"
        "border:0;outline:0;}"
        "QPushButton:focus{border-image: url(:/Resources/closeTips/%1-active.png);"
        "border:0;outline:0;}"
        "QPushButton:pressed{border-image: url(:/Resources/closeTips/%1-active.png);"
        "border:0;outline:0;}";
    // The image names must be spelled as the resource files are, "cancle" included.
    const struct {
        const char *object;
        QString image;
    } buttons[] = {{"pushButtonOne", "confirm"}, {"pushButtonTwo", "cancle"}};
    for (const auto &b : buttons) {
        QPushButton *widget = button(box, b.object);
        EXPECT_EQ(widget->styleSheet(), expectedStyle.arg(b.image));
        EXPECT_TRUE(widget->text().isEmpty());
        EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus);
        // A style sheet naming a missing image would still compare equal above, so each image is
        // loaded as well.
        for (const char *state : {"normal", "hover", "active"}) {
            const QString image = QString(":/Resources/closeTips/%1-%2.png").arg(b.image, state);
            EXPECT_FALSE(QPixmap(image).isNull()) << image.toStdString();
        }
    }
}

TEST_F(MsgBoxTest, SetInfoFillsTitleTextAndWindowTitle)
{
    MsgBox *box = MsgBox::instance();
    box->setInfo("提示", "网络连接失败", MsgBox::Error, false, 0);
    EXPECT_EQ(label(box, "labelOne")->text(), "       提示");
    EXPECT_EQ(label(box, "labelText")->text(), "网络连接失败");
    EXPECT_EQ(box->windowTitle(), "提示");
}

TEST_F(MsgBoxTest, ConfirmTakesTheCancelPlaceOnlyWhileCancelIsHidden)
{
    MsgBox *box = MsgBox::instance();
    const int w = box->width();
    const int h = box->height();
    // Shown first, since the cancel button of a hidden box would report itself invisible in both
    // cases.
    box->show();
    QPushButton *confirm = button(box, "pushButtonOne");
    QPushButton *cancel = button(box, "pushButtonTwo");

    box->setInfo("t", "x", MsgBox::Message, true, 0);
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_EQ(confirm->pos(), QPoint(w - 74, h - 32));

    box->setInfo("t", "x", MsgBox::Message, false, 0);
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_EQ(confirm->pos(), QPoint(w - 148, h - 32));
    EXPECT_EQ(cancel->pos(), QPoint(w - 74, h - 32));
    // With both shown, confirm's last pixel column is w - 148 + 63 = w - 85, left of cancel at w -
    // 74.
    EXPECT_LT(confirm->geometry().right(), cancel->geometry().left());
}

TEST_F(MsgBoxTest, GradePicksTheIconAndOtherGradesKeepTheLastOne)
{
    MsgBox *box = MsgBox::instance();
    for (int grade = 0; grade < 3; ++grade) {
        box->setInfo("t", "x", grade, false, 0);
        EXPECT_EQ(icon(box), QPixmap(kIcons[grade]).toImage()) << "grade " << grade;
    }
    // The loop above ended with grade 2, so an unknown grade has to leave that icon in place.
    for (int grade : {3, -1, 100}) {
        box->setInfo("t", "x", grade, false, 0);
        EXPECT_EQ(icon(box), QPixmap(kIcons[2]).toImage()) << "grade " << grade;
    }
}

TEST_F(MsgBoxTest, FocusGoesToTheNamedButton)
{
    MsgBox *box = MsgBox::instance();
    QPushButton *confirm = button(box, "pushButtonOne");
    QPushButton *cancel = button(box, "pushButtonTwo");
    box->setInfo("t", "x", MsgBox::Message, false, 1);
    // focusWidget() names the child that last took the focus inside the box, so the box need be
    // neither shown nor active.
    EXPECT_EQ(box->focusWidget(), cancel);
    box->setInfo("t", "x", MsgBox::Message, false, 7);
    EXPECT_EQ(box->focusWidget(), cancel);
    box->setInfo("t", "x", MsgBox::Message, false, 0);
    EXPECT_EQ(box->focusWidget(), confirm);
}

TEST_F(MsgBoxTest, ExecAnswersWithTheButtonPressed)
{
    MsgBox *box = MsgBox::instance();
    const struct {
        const char *button;
        int result;
    } cases[] = {{"pushButtonOne", QDialog::Accepted}, {"pushButtonTwo", QDialog::Rejected}};
    for (const auto &c : cases) {
        box->setInfo("t", "x", MsgBox::Warning, false, 0);
        // Queued before exec(), which blocks in an event loop of its own; the click is delivered
        // from inside that loop.
        QTimer::singleShot(0, box, [box, &c] { button(box, c.button)->click(); });
        EXPECT_EQ(box->exec(), c.result) << c.button;
        EXPECT_FALSE(box->isVisible());
    }
}

TEST_F(MsgBoxTest, DraggingWithTheLeftButtonMovesTheBox)
{
    MsgBox *box = MsgBox::instance();
    box->move(100, 100);
    box->show();
    // Taken before the drag, because the box moves under the mouse and its local coordinates shift
    // with it. Moving the grab point by (30, 45) takes the box from (100, 100) to (130, 145).
    const QPoint grab = box->mapToGlobal(QPoint(40, 10));

    mouseAtGlobal(box, QEvent::MouseButtonPress, grab);
    mouseAtGlobal(box, QEvent::MouseMove, grab + QPoint(30, 45));
    EXPECT_EQ(box->pos(), QPoint(130, 145));
    mouseAtGlobal(box, QEvent::MouseButtonRelease, grab + QPoint(30, 45));
    // The helper sends moves with the left button held even now, so the box stays put only if the
    // release itself ended the drag.
    mouseAtGlobal(box, QEvent::MouseMove, grab + QPoint(90, 90));
    EXPECT_EQ(box->pos(), QPoint(130, 145));
}

} // namespace
