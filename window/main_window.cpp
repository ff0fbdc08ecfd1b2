/*
 * Builds the fixed-size main window: a content box above a panel of labelled drop-downs and
 * buttons, each control placed at fixed pixel coordinates and kept in a member named like its
 * object name. ConnectControls routes the controls' clicks and choices to MainWindow members, and
 * it must run after every control has been placed. The free functions at the end give the rest of
 * the program access to the controls in code page 936 texts, converting to and from Qt's strings
 * at that boundary. When the window title is empty, event() also calls ClearWindowSystemTitle
 * whenever Qt may have written a title.
 */
#include "window/main_window.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>
#include <algorithm>
#include <span>

#include "service/list_items.h"
#include "text/code_page.h"
#include "window/window_title.h"

namespace {

// Code page 936 text crosses to Qt's strings through UTF-8, in both directions.
QString FromAnsi(const std::string& text) {
    return QString::fromStdString(AnsiTextToUtf8(text));
}

std::string ToAnsi(const QString& text) {
    return Utf8TextToAnsi(text.toStdString());
}

// A flat rectangle with an outline; it only paints.
class FlatPanel : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    // The outline is drawn one pixel inside rect(), so its right and bottom edges fall within the
    // widget.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(247, 247, 247));
        painter.setPen(QColor(192, 192, 192));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// Opens a list's drop-down under the list, not over its current item as some styles do.
class DropBelowStyle : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // A zero for SH_ComboBox_Popup makes Qt show a plain list under the box instead of a menu
        // placed over the current item.
        if (hint == SH_ComboBox_Popup) {
            return 0;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

template <typename Control>
Control* Place(QWidget* parent, const QString& name, int left, int top, int width, int height) {
    // Created with a parent, so Qt deletes it together with that parent.
    auto* control = new Control(parent);
    control->setObjectName(name);
    control->setGeometry(left, top, width, height);
    return control;
}

QLabel* PlaceLabel(QWidget* parent, const QString& name, int left, int top, int width, int height,
                   const QString& text) {
    auto* label = Place<QLabel>(parent, name, left, top, width, height);
    label->setText(text);
    return label;
}

// The item tables are char8_t strings, UTF-8 by their type, so they are read with fromUtf8.
QStringList ListOf(std::span<const char8_t* const> items) {
    QStringList list;
    for (const char8_t* item : items) {
        list.append(QString::fromUtf8(item));
    }
    return list;
}

QComboBox* PlaceList(QWidget* parent, const QString& name, int left, int top, int width, int height,
                     const QStringList& items, int selected) {
    auto* list = Place<QComboBox>(parent, name, left, top, width, height);
    list->addItems(items);
    list->setCurrentIndex(selected);
    return list;
}

// A list whose opened view is as wide as its longest item: the speakers' names end in the
// language that tells them apart, and the control itself is too narrow to show it.
class WidePopupList : public QComboBox {
  public:
    using QComboBox::QComboBox;

    void showPopup() override {
        QAbstractItemView* items = view();
        int widest = 0;
        // The width of the longest item is taken from the view's size hint for each row.
        for (int row = 0; row < count(); ++row) {
            widest = std::max(widest,
                              items->sizeHintForIndex(model()->index(row, modelColumn())).width());
        }
        // A scroll bar shows only when there are more items than maxVisibleItems, so only then is
        // its width added.
        const int scrollBar =
            count() > maxVisibleItems() ? items->verticalScrollBar()->sizeHint().width() : 0;
        // A minimum width lets the opened view grow wider than the box; the frame is counted on
        // both sides.
        items->setMinimumWidth(widest + scrollBar + 2 * items->frameWidth());
        QComboBox::showPopup();
    }
};

// A drop-down with an edit field: typing never adds items, and it starts with nothing selected.
QComboBox* PlaceEditableList(QWidget* parent, const QString& name, int left, int top, int width,
                             int height) {
    auto* list = Place<WidePopupList>(parent, name, left, top, width, height);
    list->setEditable(true);
    // NoInsert: pressing Enter in the field never appends the typed text as a new item.
    list->setInsertPolicy(QComboBox::NoInsert);
    return list;
}

QPushButton* PlaceButton(QWidget* parent, const QString& name, int left, int top, int width,
                         int height, const QString& text) {
    auto* button = Place<QPushButton>(parent, name, left, top, width, height);
    button->setText(text);
    return button;
}

// Hears the selected entry of a list without a synthesis job: a "试听" entry at the top of the
// list's context menu (above the edit field's own entries) and a key that works while the list
// has focus. The list's tooltip says both. Below it, "重新获取列表" asks the service for the
// catalogues again.
void AddListEntries(QComboBox* list, const QString& what, MainWindow* window,
                    void (MainWindow::*requested)()) {
    // The action's parent is the list, so it lives as long as the list and outlives each context
    // menu that shows it.
    auto* audition = new QAction(QStringLiteral("试听"), list);
    audition->setObjectName(QStringLiteral("试听"));
    audition->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    // Both catalogue lists use Ctrl+L; this context limits each shortcut to its own list and edit
    // field while they have focus, so the two never clash.
    audition->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    list->addAction(audition);
    QObject::connect(audition, &QAction::triggered, window, requested);
    list->setToolTip(QStringLiteral("右键菜单“试听”或按 %1：试听%2")
                         .arg(audition->shortcut().toString(QKeySequence::NativeText), what));
    // Not added to the list's actions, so it has no key and appears only in the context menu.
    auto* reload = new QAction(QStringLiteral("重新获取列表"), list);
    reload->setObjectName(QStringLiteral("重新获取列表"));
    QObject::connect(reload, &QAction::triggered, window, &MainWindow::catalogueReloadRequested);

    // The two entries go above the menu's first entry; on an empty menu that entry is null and
    // insertAction appends, and no separator is added. The menu is deleted when exec returns, and
    // the actions stay with the list.
    const auto showMenu = [audition, reload](QWidget* owner, std::unique_ptr<QMenu> menu,
                                             const QPoint& at) {
        QAction* first = menu->actions().value(0);
        menu->insertAction(first, audition);
        menu->insertAction(first, reload);
        if (first != nullptr) {
            menu->insertSeparator(first);
        }
        menu->exec(owner->mapToGlobal(at));
    };
    // With CustomContextMenu, a right-click emits customContextMenuRequested instead of opening
    // Qt's default menu.
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(
        list, &QWidget::customContextMenuRequested, list,
        [list, showMenu](const QPoint& at) { showMenu(list, std::make_unique<QMenu>(), at); });
    // The list must be editable, as PlaceEditableList makes it, because right-clicks on the field
    // reach this edit; its standard menu gets the two entries on top.
    QLineEdit* edit = list->lineEdit();
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(
        edit, &QWidget::customContextMenuRequested, edit, [edit, showMenu](const QPoint& at) {
            showMenu(edit, std::unique_ptr<QMenu>(edit->createStandardContextMenu()), at);
        });
}

// Families are tried in the order given, and the first one installed is used.
QFont ContentFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("微软雅黑"),
                      QStringLiteral("WenQuanYi Micro Hei")});
    font.setPointSize(9);
    font.setWeight(QFont::Normal);
    return font;
}

}  // namespace

// The content box is placed first and the panel after it. The file dialog follows, and connections
// are made last because they use the controls.
MainWindow::MainWindow() {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // A fixed size, because every control sits at hard-coded coordinates.
    setFixedSize(880, 692);
    // An empty title, which event() then also clears at the system level.
    setWindowTitle(QString());

    PlaceContentBox();
    QWidget* panel = 外形框9 = Place<FlatPanel>(this, QStringLiteral("外形框9"), 8, 624, 864, 62);
    PlaceCatalogueLists(panel);
    PlaceLevelLists(panel);
    PlaceButtons(panel);
    通用对话框1 = MakeFileSaveDialog(this);
    ConnectControls();

    // The window is centred in the primary screen's available area; this is skipped when there is
    // no primary screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                        screen->availableGeometry()));
    }
}

void MainWindow::PlaceContentBox() {
    QPlainTextEdit* box = 编辑框_即时广播_广播内容 =
        Place<QPlainTextEdit>(this, QStringLiteral("编辑框_即时广播_广播内容"), 6, 5, 863, 611);
    box->setFrameShape(QFrame::NoFrame);
    box->setFont(ContentFont());
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Lines wrap at the box's width, so only a vertical scroll bar is needed, and it is always
    // shown.
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, QColor(249, 249, 249));
    palette.setColor(QPalette::Text, Qt::black);
    // The selection is not shown while the box has no focus.
    palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(249, 249, 249));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
    box->setPalette(palette);
}

// Voice type and speaker, background type and track.
void MainWindow::PlaceCatalogueLists(QWidget* panel) {
    标签2 = PlaceLabel(panel, QStringLiteral("标签2"), 8, 6, 56, 24, QStringLiteral("声音类型"));
    // Each type list starts at its first item; the speaker and track lists start empty until a
    // fill adds items.
    组合框_即时广播_声音类型 = PlaceList(panel, QStringLiteral("组合框_即时广播_声音类型"), 78, 9,
                                         52, 20, ListOf(kVoiceTypeItems), 0);
    组合框_即时广播_发音人 =
        PlaceEditableList(panel, QStringLiteral("组合框_即时广播_发音人"), 138, 9, 105, 20);
    标签3 = PlaceLabel(panel, QStringLiteral("标签3"), 8, 32, 56, 24, QStringLiteral("背景音乐"));
    组合框_即时广播_背景类型 = PlaceList(panel, QStringLiteral("组合框_即时广播_背景类型"), 78, 35,
                                         52, 20, ListOf(kBackgroundTypeItems), 0);
    组合框_即时广播_背景音乐 =
        PlaceEditableList(panel, QStringLiteral("组合框_即时广播_背景音乐"), 138, 35, 105, 20);
}

// Speed, background volume, pitch and voice volume with their labels.
void MainWindow::PlaceLevelLists(QWidget* panel) {
    const QStringList speeds = ListOf(kSpeedItems);
    const QStringList volumes = ListOf(kVolumeItems);
    标签4 = PlaceLabel(panel, QStringLiteral("标签4"), 260, 8, 28, 24, QStringLiteral("语速"));
    组合框_即时广播_语速 =
        PlaceList(panel, QStringLiteral("组合框_即时广播_语速"), 297, 10, 56, 20, speeds, 1);
    标签5 = PlaceLabel(panel, QStringLiteral("标签5"), 260, 32, 28, 24, QStringLiteral("背音"));
    组合框_即时广播_背音 =
        PlaceList(panel, QStringLiteral("组合框_即时广播_背音"), 297, 34, 56, 20, volumes, 0);
    标签7 = PlaceLabel(panel, QStringLiteral("标签7"), 359, 8, 28, 24, QStringLiteral("语调"));
    组合框_即时广播_语调 =
        PlaceList(panel, QStringLiteral("组合框_即时广播_语调"), 396, 10, 56, 20, speeds, 2);
    标签6 = PlaceLabel(panel, QStringLiteral("标签6"), 359, 32, 28, 24, QStringLiteral("语音"));
    组合框_即时广播_语音 =
        PlaceList(panel, QStringLiteral("组合框_即时广播_语音"), 396, 34, 56, 20, volumes, 3);
}

// Insert pause with its pause-time list, Stop and Play.
void MainWindow::PlaceButtons(QWidget* panel) {
    超级按钮_即时广播_插入停顿 = PlaceButton(panel, QStringLiteral("超级按钮_即时广播_插入停顿"),
                                             466, 10, 48, 44, QStringLiteral("插入\n停顿"));
    // The button's two-line caption uses the content font.
    超级按钮_即时广播_插入停顿->setFont(ContentFont());
    // Placed just under the button so that its opened list appears below the button.
    组合框_即时广播_停顿时间 =
        PlaceList(panel, QStringLiteral("组合框_即时广播_停顿时间"), 465, 37, 50, 20,
                  {QStringLiteral("05秒"), QStringLiteral("1秒"), QStringLiteral("2秒"),
                   QStringLiteral("3秒")},
                  0);
    组合框_即时广播_停顿时间->setVisible(false);
    // setStyle does not take ownership, so the list becomes the style's parent and deletes it.
    auto* dropBelow = new DropBelowStyle;
    dropBelow->setParent(组合框_即时广播_停顿时间);
    组合框_即时广播_停顿时间->setStyle(dropBelow);

    超级按钮_即时广播_停止 = PlaceButton(panel, QStringLiteral("超级按钮_即时广播_停止"), 753, 11,
                                         48, 44, QStringLiteral("停止"));
    超级按钮_即时广播_播放 = PlaceButton(panel, QStringLiteral("超级按钮_即时广播_播放"), 806, 11,
                                         48, 44, QStringLiteral("播放"));
}

void MainWindow::ConnectControls() {
    connect(超级按钮_即时广播_播放, &QPushButton::clicked, this, &MainWindow::playClicked);
    connect(超级按钮_即时广播_停止, &QPushButton::clicked, this, &MainWindow::stopClicked);
    connect(超级按钮_即时广播_插入停顿, &QPushButton::clicked, this,
            &MainWindow::insertPauseClicked);
    // activated fires only when the user picks an item, not on setCurrentIndex, so the fills' own
    // selections never start these handlers again.
    connect(组合框_即时广播_停顿时间, &QComboBox::activated, this, &MainWindow::pauseTimeSelected);
    connect(组合框_即时广播_声音类型, &QComboBox::activated, this, &MainWindow::voiceTypeSelected);
    connect(组合框_即时广播_背景类型, &QComboBox::activated, this,
            &MainWindow::backgroundTypeSelected);
    AddListEntries(组合框_即时广播_发音人, QStringLiteral("所选发音人的声音"), this,
                   &MainWindow::speakerAuditionRequested);
    AddListEntries(组合框_即时广播_背景音乐, QStringLiteral("所选背景音乐"), this,
                   &MainWindow::trackAuditionRequested);
}

MainWindow::~MainWindow() = default;

bool MainWindow::event(QEvent* event) {
    // The base class handles the event first, so a title change has already been applied when the
    // title is checked.
    const bool handled = QWidget::event(event);
    // Qt writes the title when the native window is made and whenever the caption changes.
    const QEvent::Type type = event->type();
    if ((type == QEvent::WinIdChange || type == QEvent::WindowTitleChange ||
         type == QEvent::Show) &&
        windowTitle().isEmpty()) {
        ClearWindowSystemTitle(*this);
    }
    return handled;
}

void SetStatusCaption(MainWindow& window, const std::string& text) {
    window.setWindowTitle(FromAnsi(text));
}

std::string ReadContent(const MainWindow& window) {
    QString text = window.编辑框_即时广播_广播内容->toPlainText();
    // The edit box separates lines with \n; the text sent out uses CRLF, so "a\nb" becomes
    // "a\r\nb".
    text.replace(u'\n', QStringLiteral("\r\n"));
    return ToAnsi(text);
}

std::string ReadListText(const QComboBox* list) {
    const int index = list->currentIndex();
    // With no current item the text is empty; text typed into the field that matches no item is
    // not what is returned.
    return index < 0 ? std::string() : ToAnsi(list->itemText(index));
}

int ReadSelectedIndex(const QComboBox* list) {
    return list->currentIndex();
}

int32_t ReadItemValue(const QComboBox* list, int index) {
    // An index outside the list gives -1; an item whose data is not a number reads as 0.
    if (index < 0 || index >= list->count()) {
        return -1;
    }
    return list->itemData(index).toInt();
}

void RemoveAllItems(QComboBox* list) {
    list->clear();
}

void AddItem(QComboBox* list, const std::string& text, int32_t value) {
    const int selected = list->currentIndex();
    list->addItem(FromAnsi(text), QVariant(value));
    // A combo box selects the first item added to an empty list; adding must not select.
    if (selected < 0) {
        // This undoes the automatic selection of the first item added, so a fill ends unselected
        // until SelectItem runs.
        list->setCurrentIndex(-1);
    }
}

void SelectItem(QComboBox* list, int index) {
    if (index < 0 || list->count() == 0) {
        list->setCurrentIndex(-1);
        return;
    }
    // The index is clamped to the last item, so asking for index 9 on a three-item list selects
    // index 2.
    list->setCurrentIndex(std::min(index, list->count() - 1));
}

void EnableControl(QWidget* control, bool enabled) {
    control->setEnabled(enabled);
}

void ShowDropDown(QComboBox* list) {
    list->showPopup();
}

void ReplaceContentSelection(MainWindow& window, const std::string& text) {
    QTextCursor cursor = window.编辑框_即时广播_广播内容->textCursor();
    // An edit block of its own, so that undo never merges it with the typing around it.
    cursor.beginEditBlock();
    // Inserting through the cursor replaces any selected text, or puts the text in at the caret.
    cursor.insertText(FromAnsi(text));
    cursor.endEditBlock();
    // Setting the cursor back moves the caret to the end of the inserted text.
    window.编辑框_即时广播_广播内容->setTextCursor(cursor);
}
