// The main window: every control by name, place and initial state, and the window operations
// the rest of the client relies on. Narrow literals here are GBK, as the operations take them.
#include "window/main_window.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Failure messages show Qt texts as text.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// One row of the placement table: the control's objectName, its parent's objectName, the geometry
// expected relative to that parent, and the window member that must hold the same widget.
struct ControlCase {
    // Looked up with findChild, so it must match the widget's objectName exactly, e.g. u"标签2".
    const char16_t* name;
    const char16_t* parent;  // objectName of the parent; empty for the window itself
    // Compared with QWidget::geometry(), which is in the parent's coordinates, so 标签2 at (8, 6) is
    // measured inside 外形框9, not inside the window.
    QRect geometry;
    // Held as a QWidget* member pointer made by Member, so combo boxes, labels, buttons and the
    // text box fit one array.
    QWidget* MainWindow::*member;
};

// Readable test names: the control's name.
std::string NameOf(const char16_t* name) {
    // Goes through QString so Chinese names print as readable UTF-8 text instead of raw char16_t
    // code units.
    return QString::fromUtf16(name).toStdString();
}

// gtest finds this overload through argument-dependent lookup and uses it wherever it prints a
// parameter value, so output names the control instead of dumping the struct's bytes.
void PrintTo(const ControlCase& c, std::ostream* os) {
    *os << NameOf(c.name);
}

// Member pointers of a derived-to-base type, so one table can hold every kind of control.
template <typename Control>
QWidget* MainWindow::*Member(Control* MainWindow::*member) {
    // Reinterprets the typed member pointer as a pointer to a QWidget* member; Get reads the
    // stored pointer through it, and the placement test compares the result with what findChild
    // returned.
    return reinterpret_cast<QWidget * MainWindow::*>(member);
}

// Dereferences the member pointer on this window, giving the widget that member currently holds.
QWidget* Get(MainWindow& window, QWidget* MainWindow::*member) {
    return window.*member;
}

// gtest builds a new fixture for each test, so items added, text typed or dialog answers in one
// test never reach the next.
class MainWindowTest : public ::testing::Test {
  protected:
    MainWindow window;
};

class ControlPlacementTest : public ::testing::TestWithParam<ControlCase> {
  protected:
    MainWindow window;
};

// Three routes to a control must agree: its objectName, its window member, and its place under the
// expected parent.
TEST_P(ControlPlacementTest, FoundByNameAtItsPlace) {
    const ControlCase& c = GetParam();
    const QString name = QString::fromUtf16(c.name);
    // findChild searches all descendants, so controls nested in 外形框9 are found from the window as
    // well.
    auto* control = window.findChild<QWidget*>(name);
    ASSERT_NE(control, nullptr) << name.toStdString();
    // The named widget and the member must be the same object, not just two widgets placed alike.
    EXPECT_EQ(control, Get(window, c.member)) << name.toStdString();
    EXPECT_EQ(control->geometry(), c.geometry) << name.toStdString();
    const QString parent = QString::fromUtf16(c.parent);
    // An empty parent name in the table means the control sits directly on the window.
    if (parent.isEmpty()) {
        EXPECT_EQ(control->parentWidget(), &window);
    } else {
        EXPECT_EQ(control->parentWidget()->objectName(), parent);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryControl, ControlPlacementTest,
    ::testing::Values(
        ControlCase{u"编辑框_即时广播_广播内容",
                    u"",
                    {6, 5, 863, 611},
                    Member(&MainWindow::编辑框_即时广播_广播内容)},
        ControlCase{u"外形框9", u"", {8, 624, 864, 62}, Member(&MainWindow::外形框9)},
        ControlCase{u"标签2", u"外形框9", {8, 6, 56, 24}, Member(&MainWindow::标签2)},
        ControlCase{u"组合框_即时广播_声音类型",
                    u"外形框9",
                    {78, 9, 52, 20},
                    Member(&MainWindow::组合框_即时广播_声音类型)},
        ControlCase{u"组合框_即时广播_发音人",
                    u"外形框9",
                    {138, 9, 105, 20},
                    Member(&MainWindow::组合框_即时广播_发音人)},
        ControlCase{u"标签3", u"外形框9", {8, 32, 56, 24}, Member(&MainWindow::标签3)},
        ControlCase{u"组合框_即时广播_背景类型",
                    u"外形框9",
                    {78, 35, 52, 20},
                    Member(&MainWindow::组合框_即时广播_背景类型)},
        ControlCase{u"组合框_即时广播_背景音乐",
                    u"外形框9",
                    {138, 35, 105, 20},
                    Member(&MainWindow::组合框_即时广播_背景音乐)},
        ControlCase{u"标签4", u"外形框9", {260, 8, 28, 24}, Member(&MainWindow::标签4)},
        ControlCase{u"组合框_即时广播_语速",
                    u"外形框9",
                    {297, 10, 56, 20},
                    Member(&MainWindow::组合框_即时广播_语速)},
        ControlCase{u"标签5", u"外形框9", {260, 32, 28, 24}, Member(&MainWindow::标签5)},
        ControlCase{u"组合框_即时广播_背音",
                    u"外形框9",
                    {297, 34, 56, 20},
                    Member(&MainWindow::组合框_即时广播_背音)},
        ControlCase{u"标签7", u"外形框9", {359, 8, 28, 24}, Member(&MainWindow::标签7)},
        ControlCase{u"组合框_即时广播_语调",
                    u"外形框9",
                    {396, 10, 56, 20},
                    Member(&MainWindow::组合框_即时广播_语调)},
        ControlCase{u"标签6", u"外形框9", {359, 32, 28, 24}, Member(&MainWindow::标签6)},
        ControlCase{u"组合框_即时广播_语音",
                    u"外形框9",
                    {396, 34, 56, 20},
                    Member(&MainWindow::组合框_即时广播_语音)},
        ControlCase{u"超级按钮_即时广播_插入停顿",
                    u"外形框9",
                    {466, 10, 48, 44},
                    Member(&MainWindow::超级按钮_即时广播_插入停顿)},
        ControlCase{u"组合框_即时广播_停顿时间",
                    u"外形框9",
                    {465, 37, 50, 20},
                    Member(&MainWindow::组合框_即时广播_停顿时间)},
        ControlCase{u"超级按钮_即时广播_停止",
                    u"外形框9",
                    {753, 11, 48, 44},
                    Member(&MainWindow::超级按钮_即时广播_停止)},
        ControlCase{u"超级按钮_即时广播_播放",
                    u"外形框9",
                    {806, 11, 48, 44},
                    Member(&MainWindow::超级按钮_即时广播_播放)}));

// One fixed list: its items in order, the index selected at start, and the text ReadListText must
// return for that selection.
struct ListCase {
    const char16_t* name;
    std::vector<const char16_t*> items;
    int selected;
    // Compared with ReadListText's narrow result, so it is a std::string rather than a QString.
    std::string shown;  // GBK
};

void PrintTo(const ListCase& c, std::ostream* os) {
    *os << NameOf(c.name);
}

class FixedListTest : public ::testing::TestWithParam<ListCase> {
  protected:
    MainWindow window;
};

TEST_P(FixedListTest, ItemsAndInitialSelection) {
    const ListCase& c = GetParam();
    auto* list = window.findChild<QComboBox*>(QString::fromUtf16(c.name));
    ASSERT_NE(list, nullptr);
    // Not editable, so the user can only pick one of the given items and never type a new one.
    EXPECT_FALSE(list->isEditable());
    QStringList expected;
    for (const char16_t* item : c.items) {
        expected << QString::fromUtf16(item);
    }
    QStringList actual;
    for (int i = 0; i < list->count(); ++i) {
        actual << list->itemText(i);
    }
    // Whole-list comparison: an extra, missing or reordered item fails.
    EXPECT_EQ(actual, expected);
    // Index, Qt's current text and the narrow text must describe one selection; e.g. 组合框_即时广播_语速
    // at index 1 shows 慢 by all three routes.
    EXPECT_EQ(ReadSelectedIndex(list), c.selected);
    EXPECT_EQ(list->currentText(), expected[c.selected]);
    EXPECT_EQ(ReadListText(list), c.shown);
}

// 语调 reuses the items of 语速 and 语音 those of 背音, yet they start at indexes 2 and 3, so each row
// checks its own start.
INSTANTIATE_TEST_SUITE_P(
    EveryFixedList, FixedListTest,
    ::testing::Values(
        ListCase{
            u"组合框_即时广播_声音类型", {u"推荐", u"中文", u"方言", u"外语", u"特色"}, 0, "推荐"},
        ListCase{u"组合框_即时广播_背景类型",
                 {u"本地", u"喜庆", u"古韵", u"欢乐", u"浪漫", u"童真", u"清新", u"大气", u"柔和",
                  u"伤感"},
                 0,
                 "本地"},
        ListCase{u"组合框_即时广播_语速", {u"很慢", u"慢", u"正常", u"快", u"很快"}, 1, "慢"},
        ListCase{u"组合框_即时广播_背音", {u"很低", u"低", u"正常", u"高", u"很高"}, 0, "很低"},
        ListCase{u"组合框_即时广播_语调", {u"很慢", u"慢", u"正常", u"快", u"很快"}, 2, "正常"},
        ListCase{u"组合框_即时广播_语音", {u"很低", u"低", u"正常", u"高", u"很高"}, 3, "高"},
        ListCase{u"组合框_即时广播_停顿时间", {u"05秒", u"1秒", u"2秒", u"3秒"}, 0, "05秒"}));

// A label or button by objectName and the exact text it must show.
struct TextCase {
    const char16_t* name;
    const char16_t* text;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << NameOf(c.name);
}

class FixedTextTest : public ::testing::TestWithParam<TextCase> {
  protected:
    MainWindow window;
};

TEST_P(FixedTextTest, ShowsItsText) {
    const TextCase& c = GetParam();
    const QString name = QString::fromUtf16(c.name);
    QString text;
    // findChild<QLabel*> returns null for a widget of another type, so a button falls through to
    // the second lookup.
    if (auto* label = window.findChild<QLabel*>(name)) {
        text = label->text();
    } else if (auto* button = window.findChild<QPushButton*>(name)) {
        text = button->text();
    } else {
        // FAIL returns from the test function, so an empty text is never compared when neither
        // kind is found.
        FAIL() << "no label or button " << name.toStdString();
    }
    EXPECT_EQ(text, QString::fromUtf16(c.text));
}

// 插入\n停顿 holds a newline, so the button's text is expected to span two lines.
INSTANTIATE_TEST_SUITE_P(LabelsAndButtons, FixedTextTest,
                         ::testing::Values(TextCase{u"标签2", u"声音类型"},
                                           TextCase{u"标签3", u"背景音乐"},
                                           TextCase{u"标签4", u"语速"}, TextCase{u"标签5", u"背音"},
                                           TextCase{u"标签7", u"语调"}, TextCase{u"标签6", u"语音"},
                                           TextCase{u"超级按钮_即时广播_插入停顿", u"插入\n停顿"},
                                           TextCase{u"超级按钮_即时广播_停止", u"停止"},
                                           TextCase{u"超级按钮_即时广播_播放", u"播放"}));

TEST_F(MainWindowTest, FixedSizeWithMinimizeAndCloseButNoMaximize) {
    // Equal minimum and maximum sizes keep the window from being resized.
    EXPECT_EQ(window.minimumSize(), QSize(880, 692));
    EXPECT_EQ(window.maximumSize(), QSize(880, 692));
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    // Every control lies inside the client area.
    for (QWidget* control : window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // contains(QRect) needs the whole rectangle inside; e.g. 外形框9 at (8, 624) with size 864x62
        // ends at x 871, y 685, within 880x692.
        EXPECT_TRUE(window.rect().contains(control->geometry()))
            << control->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, OpensCentredWithEmptyCaption) {
    window.show();
    // Geometry is read only after the window is exposed, when its on-screen placement has been
    // applied.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.windowTitle().isEmpty());
    const QPoint screenCentre = window.screen()->availableGeometry().center();
    // Up to 2 pixels in total between the two centres, e.g. 1 off in x and 1 in y, allows for
    // integer rounding.
    EXPECT_LE((window.geometry().center() - screenCentre).manhattanLength(), 2);
}

TEST_F(MainWindowTest, ContentBoxLooksAsDesigned) {
    QPlainTextEdit* box = window.编辑框_即时广播_广播内容;
    EXPECT_EQ(box->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(box->palette().color(QPalette::Base), QColor(249, 249, 249));
    EXPECT_EQ(box->palette().color(QPalette::Text), QColor(Qt::black));
    // The families are compared as an ordered list, so changing the fallback order fails too.
    EXPECT_EQ(box->font().families(),
              QStringList({u"Microsoft YaHei"_qs, u"微软雅黑"_qs, u"WenQuanYi Micro Hei"_qs}));
    EXPECT_EQ(box->font().pointSize(), 9);
    EXPECT_EQ(box->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_FALSE(box->isReadOnly());
    EXPECT_TRUE(box->toPlainText().isEmpty());
    // The insert-pause button uses the same families and size as the content box.
    EXPECT_EQ(window.超级按钮_即时广播_插入停顿->font().families(), box->font().families());
    EXPECT_EQ(window.超级按钮_即时广播_插入停顿->font().pointSize(), 9);
}

TEST_F(MainWindowTest, SpeakerAndTrackListsStartEditableEmptyAndUnselected) {
    for (QComboBox* list : {window.组合框_即时广播_发音人, window.组合框_即时广播_背景音乐}) {
        EXPECT_TRUE(list->isEditable());
        EXPECT_EQ(list->count(), 0);
        EXPECT_EQ(ReadSelectedIndex(list), -1);
        // Reading the value at index -1, the no-selection index, is expected to give -1.
        EXPECT_EQ(ReadItemValue(list, ReadSelectedIndex(list)), -1);
        EXPECT_EQ(ReadListText(list), "");
    }
}

// Qt's editable combo box by default inserts typed text as a new item on Return; the count must
// stay at the one item added here.
TEST_F(MainWindowTest, TypingInTheSpeakerFieldAddsNoItem) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QComboBox* list = window.组合框_即时广播_发音人;
    AddItem(list, "甲", 1);
    QTest::keyClicks(list->lineEdit(), "xyz");
    QTest::keyClick(list->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(list->count(), 1);
}

TEST_F(MainWindowTest, PauseListIsNeverVisibleAndOpensBelowTheButton) {
    QComboBox* pauses = window.组合框_即时广播_停顿时间;
    // The test screen is smaller than the window: bring the panel near its top so that there
    // is room below the button.
    window.move(0, -560);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Hidden while its window is shown: only the drop-down popup is meant to appear.
    EXPECT_FALSE(pauses->isVisible());

    ShowDropDown(pauses);
    // view()->window() is the top-level popup container Qt opens for the drop-down, whose geometry
    // is global.
    QWidget* popup = pauses->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    EXPECT_FALSE(pauses->isVisible());
    QPushButton* button = window.超级按钮_即时广播_插入停顿;
    const QPoint buttonBottomLeft = button->mapToGlobal(QPoint(0, button->height()));
    // The popup's top at or below the button's bottom edge means it opens below the button, not
    // over it.
    EXPECT_GE(popup->geometry().top(), buttonBottomLeft.y());
    // Left edges aligned within 2 pixels.
    EXPECT_LE(std::abs(popup->geometry().left() - buttonBottomLeft.x()), 2);
    // Four rows, matching the four pause lengths of the fixed list table.
    EXPECT_EQ(pauses->view()->model()->rowCount(), 4);
    pauses->hidePopup();
    EXPECT_FALSE(pauses->isVisible());
}

// The speaker and track lists open as wide as their longest name, so a name that ends in its
// language is read whole; the control keeps its place and size.
TEST_F(MainWindowTest, OpenedSpeakerAndTrackListsShowTheirLongestNameWhole) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (QComboBox* list : {window.组合框_即时广播_发音人, window.组合框_即时广播_背景音乐}) {
        // Recorded before any item is added, so a resize caused by long names would show in the
        // final comparison.
        const QRect placed = list->geometry();
        AddItem(list, "艾米莉（美式英语）", 201);
        AddItem(list, "艾米（英式英语）", 202);
        AddItem(list, "安", 203);

        ShowDropDown(list);
        QAbstractItemView* view = list->view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));

        // Metrics of the view's own font, since the popup rows are drawn with it.
        const QFontMetrics metrics(view->font());
        for (int row = 0; row < list->count(); ++row) {
            const QModelIndex index = view->model()->index(row, list->modelColumn());
            // visualRect gives the width the row is really given in the opened list.
            const int shown = view->visualRect(index).width();
            // Room for the full text advance means no name is cut off, e.g. 艾米莉（美式英语） shown whole.
            EXPECT_GE(shown, metrics.horizontalAdvance(list->itemText(row)))
                << list->itemText(row).toStdString();
            // The size hint also counts the row's margins, so this is stricter than the text width
            // alone.
            EXPECT_GE(shown, view->sizeHintForIndex(index).width())
                << list->itemText(row).toStdString();
        }
        // Wider than the 105-pixel control: the popup grows, the control does not.
        EXPECT_GT(view->width(), placed.width());
        list->hidePopup();
        EXPECT_EQ(list->geometry(), placed);
        EXPECT_EQ(placed.size(), QSize(105, 20));
    }
}

// The item-selected events: a pick from the opened list, also of the current item, raises the
// event after the selection changed; closing the list without picking raises nothing.
class ItemSelectedTest : public MainWindowTest {
  protected:
    // Drop-downs open only for a shown window, so every event test starts with the window exposed.
    void SetUp() override {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // downs is the number of Down presses from the current item; from index 0, three presses reach
    // row 3.
    static void Pick(QComboBox* list, int downs) {
        ShowDropDown(list);
        QAbstractItemView* view = list->view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
        for (int i = 0; i < downs; ++i) {
            QTest::keyClick(view, Qt::Key_Down);
        }
        // Return commits the highlighted row, as a user's pick would.
        QTest::keyClick(view, Qt::Key_Return);
    }
};

TEST_F(ItemSelectedTest, PickRaisesTheEventAfterTheSelectionChanged) {
    QComboBox* list = window.组合框_即时广播_声音类型;
    // -2 differs from -1, the no-selection index, so an event never raised stays distinguishable.
    int seenIndex = -2;
    QObject::connect(&window, &MainWindow::voiceTypeSelected,
                     [&] { seenIndex = ReadSelectedIndex(list); });
    // From 推荐 at index 0, three presses reach 外语 at index 3.
    Pick(list, 3);
    EXPECT_EQ(seenIndex, 3);
    EXPECT_EQ(ReadListText(list), "外语");
}

TEST_F(ItemSelectedTest, PickingTheCurrentItemRaisesTheEventToo) {
    QSignalSpy background(&window, &MainWindow::backgroundTypeSelected);
    QSignalSpy pause(&window, &MainWindow::pauseTimeSelected);
    // Zero presses picks the item that is already current.
    Pick(window.组合框_即时广播_背景类型, 0);
    Pick(window.组合框_即时广播_停顿时间, 0);
    Pick(window.组合框_即时广播_停顿时间, 0);
    EXPECT_EQ(background.count(), 1);
    // Two picks of the same current item raise two events; repeats are not merged.
    EXPECT_EQ(pause.count(), 2);
}

TEST_F(ItemSelectedTest, ClosingWithoutPickingRaisesNothing) {
    QSignalSpy pause(&window, &MainWindow::pauseTimeSelected);
    QComboBox* list = window.组合框_即时广播_停顿时间;
    ShowDropDown(list);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->view()->window()));
    // Down only moves the highlight; Escape then closes without committing it, so the index stays
    // 0.
    QTest::keyClick(list->view(), Qt::Key_Down);
    QTest::keyClick(list->view(), Qt::Key_Escape);
    EXPECT_EQ(pause.count(), 0);
    EXPECT_EQ(ReadSelectedIndex(list), 0);
}

TEST_F(MainWindowTest, ButtonsRaiseTheirClickEvents) {
    QSignalSpy play(&window, &MainWindow::playClicked);
    QSignalSpy stop(&window, &MainWindow::stopClicked);
    QSignalSpy insertPause(&window, &MainWindow::insertPauseClicked);
    QTest::mouseClick(window.超级按钮_即时广播_播放, Qt::LeftButton);
    QTest::mouseClick(window.超级按钮_即时广播_停止, Qt::LeftButton);
    // Two clicks on stop must give two events.
    QTest::mouseClick(window.超级按钮_即时广播_停止, Qt::LeftButton);
    QTest::mouseClick(window.超级按钮_即时广播_插入停顿, Qt::LeftButton);
    EXPECT_EQ(play.count(), 1);
    EXPECT_EQ(stop.count(), 2);
    EXPECT_EQ(insertPause.count(), 1);
}

TEST_F(MainWindowTest, DisabledPlayButtonRaisesNothing) {
    QSignalSpy play(&window, &MainWindow::playClicked);
    // EnableControl(false) must make the click raise nothing.
    EnableControl(window.超级按钮_即时广播_播放, false);
    QTest::mouseClick(window.超级按钮_即时广播_播放, Qt::LeftButton);
    // The button is still disabled after the click, so the ignored click changed no state.
    EXPECT_FALSE(window.超级按钮_即时广播_播放->isEnabled());
    EnableControl(window.超级按钮_即时广播_播放, true);
    QTest::mouseClick(window.超级按钮_即时广播_播放, Qt::LeftButton);
    // Only the click after re-enabling counts.
    EXPECT_EQ(play.count(), 1);
}

TEST_F(MainWindowTest, StatusCaptionTakesGbkText) {
    // The caption operation takes a narrow string and must show it as the same text in the title.
    SetStatusCaption(window, "正在合成语音，请稍候...");
    EXPECT_EQ(window.windowTitle(), u"正在合成语音，请稍候..."_qs);
    SetStatusCaption(window, "语音合成完毕");
    EXPECT_EQ(window.windowTitle(), u"语音合成完毕"_qs);
}

TEST_F(MainWindowTest, ContentIsGbkWithCrLfLineBreaks) {
    window.编辑框_即时广播_广播内容->setPlainText(u"第一行\n第二行 ab\n\n€末"_qs);
    // The blank third line shows that each \n becomes its own \r\n, so empty lines survive the
    // conversion.
    EXPECT_EQ(ReadContent(window), "第一行\r\n第二行 ab\r\n\r\n\x80末");
}

TEST_F(MainWindowTest, ContentTypedWithEnterReadsCrLf) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QPlainTextEdit* box = window.编辑框_即时广播_广播内容;
    QTest::keyClicks(box, "ab");
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClicks(box, "c");
    // Return in a QPlainTextEdit starts a new block, which ReadContent must report as \r\n.
    EXPECT_EQ(ReadContent(window), "ab\r\nc");
}

TEST_F(MainWindowTest, ItemsCarryTheirValues) {
    QComboBox* list = window.组合框_即时广播_发音人;
    AddItem(list, "小美", 101);
    // Duplicate texts are allowed; each item keeps its own value.
    AddItem(list, "小美", -7);
    // The largest 32-bit value is stored and read back unchanged.
    AddItem(list, "大", INT32_MAX);
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(list->itemText(0), u"小美"_qs);
    EXPECT_EQ(ReadItemValue(list, 0), 101);
    EXPECT_EQ(ReadItemValue(list, 1), -7);
    EXPECT_EQ(ReadItemValue(list, 2), INT32_MAX);
    // Past the end and below zero both read as -1, so -1 also means "no value".
    EXPECT_EQ(ReadItemValue(list, 3), -1);
    EXPECT_EQ(ReadItemValue(list, -1), -1);
    // Adding never selects: the list still has no selection.
    EXPECT_EQ(ReadSelectedIndex(list), -1);
    EXPECT_EQ(ReadListText(list), "");

    // After removing all items, reads at any index fall back to -1.
    RemoveAllItems(list);
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(ReadSelectedIndex(list), -1);
    EXPECT_EQ(ReadItemValue(list, 0), -1);
}

// Items added to the list, the index passed to SelectItem, and the index expected afterwards.
struct SelectCase {
    int items;
    int index;
    int selected;
};

void PrintTo(const SelectCase& c, std::ostream* os) {
    *os << c.items << " items, select " << c.index;
}

class SelectItemTest : public ::testing::TestWithParam<SelectCase> {
  protected:
    MainWindow window;
};

TEST_P(SelectItemTest, ClampsPastTheEndAndClearsBelowZero) {
    const SelectCase& c = GetParam();
    QComboBox* list = window.组合框_即时广播_背景音乐;
    for (int i = 0; i < c.items; ++i) {
        // Item i is 曲i with value i*10, so a selection of k can be checked by its value k*10.
        AddItem(list, "曲" + std::to_string(i), i * 10);
    }
    // A first selection of 1 makes a negative index prove it clears an existing selection.
    SelectItem(list, 1);
    SelectItem(list, c.index);
    EXPECT_EQ(ReadSelectedIndex(list), c.selected);
    // E.g. {3, 99, 2}: 99 is clamped to the last index 2, with value 20 and text 曲2.
    EXPECT_EQ(ReadItemValue(list, ReadSelectedIndex(list)), c.selected < 0 ? -1 : c.selected * 10);
    EXPECT_EQ(ReadListText(list),
              c.selected < 0 ? std::string() : "曲" + std::to_string(c.selected));
    EXPECT_EQ(list->currentText(), c.selected < 0 ? QString() : list->itemText(c.selected));
}

// With zero items every index, 0 or 4, leaves the list unselected.
INSTANTIATE_TEST_SUITE_P(Indexes, SelectItemTest,
                         ::testing::Values(SelectCase{3, 0, 0}, SelectCase{3, 2, 2},
                                           SelectCase{3, 3, 2}, SelectCase{3, 99, 2},
                                           SelectCase{3, -1, -1}, SelectCase{3, -5, -1},
                                           SelectCase{0, 0, -1}, SelectCase{0, 4, -1}));

TEST_F(MainWindowTest, ReplacingTheSelectionIsOneUndoableEdit) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QPlainTextEdit* box = window.编辑框_即时广播_广播内容;
    box->setFocus();
    QTest::keyClicks(box, "abcdef");
    QTextCursor cursor = box->textCursor();
    cursor.setPosition(1);
    // Anchor at 1, position at 3 selects "bc".
    cursor.setPosition(3, QTextCursor::KeepAnchor);
    box->setTextCursor(cursor);

    // "bc" is replaced: "a[1秒]def", with the cursor after the 4 inserted characters at 1 + 4 = 5.
    ReplaceContentSelection(window, "[1秒]");
    EXPECT_EQ(box->toPlainText(), u"a[1秒]def"_qs);
    EXPECT_EQ(box->textCursor().position(), 5);
    // No selection remains, so the second text is inserted at the cursor.
    ReplaceContentSelection(window, "[2秒]");
    EXPECT_EQ(box->toPlainText(), u"a[1秒][2秒]def"_qs);

    // Each replacement undoes as a single step; two undos return exactly to "abcdef".
    box->undo();
    EXPECT_EQ(box->toPlainText(), u"a[1秒]def"_qs);
    box->undo();
    EXPECT_EQ(box->toPlainText(), u"abcdef"_qs);
}

// The file dialog itself, answered by a timer as a user would answer it.
class FileSaveDialogTest : public MainWindowTest {
  protected:
    // Runs action on the dialog once it is showing, then returns what Show returned.
    bool ShowAndAnswer(const std::function<void(QFileDialog*)>& action) {
        // Show blocks in the dialog's modal loop; a zero timer queued now runs inside that loop,
        // once the dialog is the active modal widget.
        QTimer::singleShot(0, [action] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            action(dialog);
        });
        // Returns what Show returned; the tests expect true after accept and false after reject.
        return window.通用对话框1->Show();
    }

    // A fresh folder per test, removed when the fixture is destroyed.
    QTemporaryDir folder;
};

TEST_F(FileSaveDialogTest, SavesWithMp3SuffixAndStartsFromTheLastChoice) {
    ASSERT_TRUE(folder.isValid());
    // Description and pattern pairs are separated by |.
    window.通用对话框1->SetFilter("声音文件（*.mp3）|*.mp3|所有文件|*.*");
    const QString expected = folder.filePath(u"广播"_qs);
    QStringList filters;
    QStringList shownFilters;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    ASSERT_TRUE(ShowAndAnswer([&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        const auto* shown = dialog->findChild<QComboBox*>(u"fileTypeCombo"_qs);
        for (int i = 0; shown != nullptr && i < shown->count(); ++i) {
            shownFilters << shown->itemText(i);
        }
        mode = dialog->acceptMode();
        // The chosen name has no suffix; the dialog must append .mp3.
        dialog->selectFile(expected);
        // Called through QDialog, the public base, and dispatched virtually to the dialog's own
        // accept.
        static_cast<QDialog*>(dialog)->accept();
    }));
    EXPECT_EQ(mode, QFileDialog::AcceptSave);
    // Qt's filter form "description (patterns)", one per pair.
    EXPECT_EQ(filters, QStringList({u"声音文件（*.mp3） (*.mp3)"_qs, u"所有文件 (*.*)"_qs}));
    // The user sees each description once, without Qt's repetition of the patterns.
    EXPECT_EQ(shownFilters, QStringList({u"声音文件（*.mp3）"_qs, u"所有文件"_qs}));
    // FileName returns the path encoded with QFile::encodeName, suffix added.
    EXPECT_EQ(window.通用对话框1->FileName(),
              QFile::encodeName(expected + u".mp3"_qs).toStdString());

    QStringList startsWith;
    // A cancelled second showing returns false but still reveals where the dialog starts.
    EXPECT_FALSE(ShowAndAnswer([&](QFileDialog* dialog) {
        startsWith = dialog->selectedFiles();
        dialog->reject();
    }));
    // The previous choice is preselected.
    EXPECT_EQ(startsWith, QStringList({expected + u".mp3"_qs}));
    // ChosenFolder is the folder of the confirmed name.
    EXPECT_EQ(window.通用对话框1->ChosenFolder(), QFile::encodeName(folder.path()).toStdString());
}

TEST_F(FileSaveDialogTest, StartsInTheStartFolderUntilANameIsConfirmed) {
    ASSERT_TRUE(folder.isValid());
    window.通用对话框1->SetStartFolder(QFile::encodeName(folder.path()).toStdString());
    QString startsIn;
    EXPECT_FALSE(ShowAndAnswer([&](QFileDialog* dialog) {
        startsIn = dialog->directory().absolutePath();
        dialog->reject();
    }));
    EXPECT_EQ(startsIn, QDir(folder.path()).absolutePath());
    // Cancelling without confirming a name leaves ChosenFolder empty.
    EXPECT_EQ(window.通用对话框1->ChosenFolder(), "");
}

// A name typed into a folder that does not exist: the dialog says so and stays open, as the
// window's file dialog must; a name in an existing subfolder is taken.
TEST_F(FileSaveDialogTest, RefusesANameInAMissingFolderWithoutClosing) {
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir(u"有"_qs));
    window.通用对话框1->SetFilter("声音文件（*.mp3）|*.mp3");
    window.通用对话框1->SetStartFolder(QFile::encodeName(folder.path()).toStdString());
    QString message;
    bool openAfterRefusal = false;
    ASSERT_TRUE(ShowAndAnswer([&](QFileDialog* dialog) {
        // The typed name points into 没有, a subfolder that was never created.
        dialog->findChild<QLineEdit*>(u"fileNameEdit"_qs)->setText(u"没有/广播"_qs);
        // Queued now, this runs inside the message box's modal loop, which the Save click below
        // opens.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            message = box->text();
            box->done(QMessageBox::Ok);
        });
        QPushButton* save = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
        // click returns only after the message box above was closed.
        save->click();
        // Still visible means the name was refused without closing the dialog.
        openAfterRefusal = dialog->isVisible();
        dialog->findChild<QLineEdit*>(u"fileNameEdit"_qs)->setText(u"有/广播"_qs);
        // The existing subfolder 有 is accepted, which closes the dialog so Show returns true.
        save->click();
    }));
    EXPECT_TRUE(openAfterRefusal);
    // The message names the missing folder with native separators.
    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(folder.filePath(u"没有"_qs))))
        << message.toStdString();
    EXPECT_TRUE(message.contains(u"不存在"_qs)) << message.toStdString();
    // Refusing the name must not have created the folder.
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(u"没有"_qs)));
    // The accepted name gets the .mp3 suffix of the only filter.
    EXPECT_EQ(window.通用对话框1->FileName(),
              QFile::encodeName(folder.filePath(u"有/广播.mp3"_qs)).toStdString());
}

}  // namespace
