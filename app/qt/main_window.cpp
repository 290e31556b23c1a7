#include "app/qt/main_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QWheelEvent>
#include <QWindow>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "app/qt/byte_text.h"
#include "app/qt/start_folder.h"
#include "rename/run_action.h"
#include "rename/texts.h"
#include "rename/window_shown.h"

// The icon is compiled into this static library; its resource must be registered by hand.
static void RegisterResources() { Q_INIT_RESOURCE(resources); }

namespace qm {
namespace {

// A label draws its text on one line, left aligned and centred vertically, in the theme's button text colour
// on the button face, and never takes the focus. The CR LF inside a label's text does not start a second line.
// It is a QLabel so that a screen reader hears it as a label of the box that is its buddy.
class SingleLineLabel : public QLabel {
 public:
  SingleLineLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    setForegroundRole(QPalette::ButtonText);
    setAccessibleName(text.simplified());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, text());
  }
};

// A disabled box shows its text as an enabled one does, in the theme's colours, so that the folder in 编辑框2
// and 编辑框5 stays readable. Only the two disabled roles are set: everything else follows the theme.
void ShowDisabledAsEnabled(QWidget* box, const QPalette& theme) {
  QPalette colours;
  colours.setColor(QPalette::Disabled, QPalette::Text, theme.color(QPalette::Active, QPalette::Text));
  colours.setColor(QPalette::Disabled, QPalette::Base, theme.color(QPalette::Active, QPalette::Base));
  box->setPalette(colours);
}

bool IsEditBox(const ControlSpec& row) {
  return row.kind == ControlKind::SingleLineEdit || row.kind == ControlKind::MultiLineEdit;
}

// The table's geometry fits text 12 pixels high: 9 points at 96 dots per inch, the font Qt gives a desktop that
// sets none. A larger font scales the window and every control by the ratio of the heights; a smaller one leaves
// the geometry as it is.
constexpr double kLayoutFontPixels = 12;

double LayoutScale(const QWidget& window) {
  const QFont& font = window.font();
  const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * window.logicalDpiY() / 72.0;
  return std::max(1.0, pixels / kLayoutFontPixels);
}

// The window as a screen reader sees it: a frame whose children come in reading order (the tab cycle, each box
// after the labels that name it), whereas the widgets themselves are created in the table's order.
class WindowAccessible : public QAccessibleWidget {
 public:
  explicit WindowAccessible(MainWindow* window) : QAccessibleWidget(window, QAccessible::Window) {}

  int childCount() const override { return int(Children().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QObject*> children = Children();
    return index >= 0 && index < children.size() ? QAccessible::queryAccessibleInterface(children[index]) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child ? int(Children().indexOf(child->object())) : -1;
  }

 private:
  // The table's controls in reading order, then any other child widget in Qt's own order.
  QList<QObject*> Children() const {
    const auto* window = static_cast<const MainWindow*>(widget());
    QList<QObject*> children;
    for (size_t i : ReadingOrder())
      if (QWidget* control = window->control(i)) children.push_back(control);
    for (int i = 0; i < QAccessibleWidget::childCount(); ++i) {
      const QAccessibleInterface* other = QAccessibleWidget::child(i);
      if (other != nullptr && !children.contains(other->object())) children.push_back(other->object());
    }
    return children;
  }
};

QAccessibleInterface* AccessibleFor(const QString&, QObject* object) {
  if (auto* window = dynamic_cast<MainWindow*>(object)) return new WindowAccessible(window);
  return nullptr;
}

QPlainTextEdit* MakeMultiLineBox(QWidget* parent) {
  auto* box = new QPlainTextEdit(parent);
  box->setLineWrapMode(QPlainTextEdit::WidgetWidth);  // long lines wrap on screen; the text gains no break
  box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->setUndoRedoEnabled(false);  // a listing of a million names would otherwise be kept twice
  return box;
}

// The edit boxes as the actions see them: the exact bytes, with CR LF line breaks.
class QtControls : public Controls {
 public:
  explicit QtControls(MainWindow& window) : window_(window) {}

  std::string Text(Box box) override {
    QWidget* widget = Widget(box);
    if (auto* line = qobject_cast<QLineEdit*>(widget)) return TextToBytes(line->text(), false);
    // The raw text keeps every character as typed (the plain text would turn a no-break space into a space);
    // its blocks are separated by U+2029.
    return TextToBytes(static_cast<QPlainTextEdit*>(widget)->document()->toRawText(), true);
  }

  void SetText(Box box, std::string_view bytes) override {
    QWidget* widget = Widget(box);
    if (auto* line = qobject_cast<QLineEdit*>(widget)) {
      line->setText(BytesToText(bytes, false));
      return;
    }
    static_cast<QPlainTextEdit*>(widget)->setPlainText(BytesToText(bytes, true));
  }

  void Append(Box box, std::string_view bytes) override {
    QWidget* widget = Widget(box);
    if (auto* line = qobject_cast<QLineEdit*>(widget)) {
      line->end(false);
      line->insert(BytesToText(bytes, false));
      return;
    }
    auto* edit = static_cast<QPlainTextEdit*>(widget);
    if (edit->document()->isEmpty()) {
      edit->setPlainText(BytesToText(bytes, true));  // one step for the whole listing: fast for a huge directory
    } else {
      QTextCursor cursor(edit->document());
      cursor.movePosition(QTextCursor::End);
      cursor.insertText(BytesToText(bytes, true));
    }
    edit->moveCursor(QTextCursor::End);
    edit->ensureCursorVisible();
  }

 private:
  QWidget* Widget(Box box) { return window_.control(ControlIndex(box)); }
  MainWindow& window_;
};

// A command's key as Qt names it: the letter keys' codes are their upper-case letters.
QKeySequence KeyOf(const CommandKey& key) {
  Qt::KeyboardModifiers modifiers;
  if (key.ctrl) modifiers |= Qt::ControlModifier;
  if (key.shift) modifiers |= Qt::ShiftModifier;
  if (key.alt) modifiers |= Qt::AltModifier;
  return QKeySequence(QKeyCombination(modifiers, Qt::Key(key.letter)));
}

// The folder of the first dropped item that is a local folder or file; the empty text for anything else.
std::string DroppedFolder(const QMimeData& data, FileSystem& files) {
  const QString kUriList = QStringLiteral("text/uri-list");
  if (!data.hasFormat(kUriList)) return {};
  const QByteArray uris = data.data(kUriList);  // percent-encoded bytes: the path's exact bytes survive
  for (const std::string& path : LocalPathsOfUriList(std::string_view(uris.constData(), size_t(uris.size())))) {
    std::string folder = FolderOf(path, "/", files);
    if (!folder.empty()) return folder;
  }
  return {};
}

}  // namespace

MainWindow::MainWindow(Dialogs& dialogs, FileSystem& files, Clock& clock, const Texts& texts, JournalStore* journal)
    : QWidget(nullptr,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      box_access_(std::make_unique<QtControls>(*this)),
      runner_(*this, texts),
      env_{*box_access_, dialogs, files, clock, NativePathRules(), &runner_, texts, false, journal} {
  RegisterResources();
  [[maybe_unused]] static const bool accessible_installed = (QAccessible::installFactory(&AccessibleFor), true);
  setWindowTitle(FromUtf8(texts.window_title));
  setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
  setBackgroundRole(QPalette::Button);  // the button face, in the theme's colour
  installEventFilter(this);
  setAcceptDrops(true);  // a folder dropped on a label, a button or the disabled 编辑框2 lands on the window

  for (size_t i = 0; i < kControlCount; ++i) {
    const ControlSpec& row = ControlTable()[i];
    QWidget* widget = nullptr;
    switch (row.kind) {
      case ControlKind::Button: {
        auto* button = new QPushButton(FromUtf8(TextIn(texts, row.text)), this);
        button->setAutoDefault(false);  // no default button: Enter clicks nothing
        button->setDefault(false);
        if (row.action) {
          auto action = row.action;
          connect(button, &QPushButton::clicked, this, [this, action] { Run(action); });
        }
        widget = button;
        break;
      }
      case ControlKind::Label:
        widget = new SingleLineLabel(FromUtf8(TextIn(texts, row.text)), this);
        break;
      case ControlKind::SingleLineEdit:
        widget = new QLineEdit(this);
        static_cast<QLineEdit*>(widget)->setMaxLength(std::numeric_limits<int>::max());  // no limit of its own
        ShowDisabledAsEnabled(widget, palette());
        break;
      case ControlKind::MultiLineEdit:
        widget = MakeMultiLineBox(this);
        ShowDisabledAsEnabled(widget, palette());
        break;
    }
    widget->setObjectName(FromUtf8(row.name));
    if (row.accessible_name) widget->setAccessibleName(FromUtf8(texts.*row.accessible_name));
    if (row.accessible_description) widget->setAccessibleDescription(FromUtf8(texts.*row.accessible_description));
    // What a button or a box does, shown when the pointer rests on it; a control with no description of its own
    // (the run button among them) is described by it to a screen reader too.
    if (const TextOf tip = ToolTip(i)) {
      widget->setToolTip(FromUtf8(texts.*tip));
      if (!row.accessible_description) widget->setAccessibleDescription(FromUtf8(texts.*tip));
    }
    if (row.kind != ControlKind::Label) widget->setFocusPolicy(Qt::StrongFocus);
    widget->installEventFilter(this);
    // A list box receives drags on its viewport: the window looks at them there first.
    if (auto* list = qobject_cast<QPlainTextEdit*>(widget)) list->viewport()->installEventFilter(this);
    controls_[i] = widget;
  }
  // A label names its box for a screen reader through its buddy; the boxes exist only now.
  for (size_t i = 0; i < kControlCount; ++i)
    if (ControlTable()[i].kind == ControlKind::Label)
      static_cast<QLabel*>(controls_[i])->setBuddy(controls_[ControlIndex(ControlTable()[i].box)]);
  Layout();

  // The commands beside the window's controls (undo), from the command table: each key is a shortcut of the
  // controls the table gives it to (in an edit box Ctrl+Z stays the box's own undo of typing), and each item of
  // the window's context menu has the command's text, which is what a screen reader reads.
  context_menu_ = new QMenu(this);
  for (size_t c = 0; c < kCommandCount; ++c) {
    const CommandSpec& command = CommandTable()[c];
    auto* action = new QAction(FromUtf8(TextIn(texts, command.text)), this);
    action->setShortcut(KeyOf(command.key));
    action->setShortcutContext(Qt::WidgetShortcut);
    for (size_t i = 0; i < kControlCount; ++i)
      if (CommandKeyWorksOn(command, i)) controls_[i]->addAction(action);
    connect(action, &QAction::triggered, this, [this, run = command.action] { Run(run); });
    if (command.in_window_menu) context_menu_->addAction(action);
    command_actions_[c] = action;
  }
  WatchScreen(screen());
}

QAction* MainWindow::undo_action() const {
  for (size_t c = 0; c < kCommandCount; ++c)
    if (CommandTable()[c].name == "undo") return command_actions_[c];
  return nullptr;
}

void MainWindow::Run(void (*action)(Env&)) {
  RunAction(action, env_);
  if (runner_.close_requested()) close();  // asked for while a batch ran, which has now stopped
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
  // Reached from the window itself, a label or a button (which pass the event on to it); an edit box shows its
  // own menu and never passes it on. From the keyboard the menu opens over the control that has the focus, its
  // item selected, so that Enter takes it and a screen reader reads it at once.
  QPoint at = event->globalPos();
  const QWidget* focus = focusWidget();
  const bool keyboard = event->reason() == QContextMenuEvent::Keyboard;
  if (keyboard && focus != nullptr && isAncestorOf(focus)) at = focus->mapToGlobal(focus->rect().center());
  context_menu_->popup(at);
  if (keyboard && !context_menu_->actions().isEmpty()) context_menu_->setActiveAction(context_menu_->actions().front());
  event->accept();
}

void MainWindow::Layout() {
  const double scale = LayoutScale(*this);
  const auto at = [scale](int length) { return int(std::lround(length * scale)); };
  layout_size_ = QSize(at(kClientWidth), at(kClientHeight));
  for (size_t i = 0; i < kControlCount; ++i) {
    const ControlSpec& row = ControlTable()[i];
    // Each edge is scaled on its own, so that controls that touch or line up still do.
    places_[i] = QRect(at(row.left), at(row.top), at(row.left + row.width) - at(row.left),
                       at(row.top + row.height) - at(row.top));
    controls_[i]->setGeometry(places_[i]);
  }
  scroll_ = QPoint();
  FitToScreen();
  for (size_t i = 0; i < kControlCount; ++i) {
    if (ControlTable()[i].font_pixels == 0) continue;
    QFont big = controls_[i]->font();
    big.setPixelSize(at(ControlTable()[i].font_pixels));
    big.setBold(true);
    controls_[i]->setFont(big);
  }
}

void MainWindow::WatchScreen(QScreen* screen) {
  if (screen == watched_screen_) return;
  if (watched_screen_ != nullptr) disconnect(watched_screen_, nullptr, this, nullptr);
  watched_screen_ = screen;
  if (screen == nullptr) return;
  connect(screen, &QScreen::availableGeometryChanged, this, &MainWindow::FitToScreen);
  connect(screen, &QObject::destroyed, this, [this] { watched_screen_ = nullptr; });
}

void MainWindow::ScreenChanged(QScreen* now) {
  WatchScreen(now);
  FitToScreen();
}

void MainWindow::FitToScreen() {
  if (layout_size_.isEmpty()) return;  // not laid out yet
  // The room the screen leaves for the client area: its available area (without panels) less the frame and the
  // title bar, taken as at least the fixed frame's on Windows while the window manager has not told its own.
  QSize room(std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
  if (const QScreen* shown_on = screen()) {
    const QSize frame = frameGeometry().size() - size();
    room = shown_on->availableGeometry().size() - QSize(std::max(frame.width(), kWindowWidth - kClientWidth),
                                                        std::max(frame.height(), kWindowHeight - kClientHeight));
  }
  bool across = layout_size_.width() > room.width(), down = layout_size_.height() > room.height();
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  for (int pass = 0; pass < 2; ++pass) {  // a scroll bar takes room from the other direction
    across = across || (down && layout_size_.width() + bar > room.width());
    down = down || (across && layout_size_.height() + bar > room.height());
  }
  if (!across && !down) {
    delete vertical_;  // the window as it is everywhere else: nothing but the controls
    delete horizontal_;
    vertical_ = horizontal_ = nullptr;
    setFixedSize(layout_size_);
    ScrollTo(QPoint());
    return;
  }
  const QSize window(std::max(1, std::min(layout_size_.width() + (down ? bar : 0), room.width())),
                     std::max(1, std::min(layout_size_.height() + (across ? bar : 0), room.height())));
  const QSize view(window.width() - (down ? bar : 0), window.height() - (across ? bar : 0));
  const auto make_bar = [this](QScrollBar*& made, Qt::Orientation orientation, bool needed) {
    if (!needed) {
      delete made;
      made = nullptr;
      return;
    }
    if (made == nullptr) {
      made = new QScrollBar(orientation, this);
      made->setFocusPolicy(Qt::NoFocus);  // Tab stays the table's cycle
      connect(made, &QScrollBar::valueChanged, this, [this] {
        ScrollTo(QPoint(horizontal_ ? horizontal_->value() : scroll_.x(),
                        vertical_ ? vertical_->value() : scroll_.y()));
      });
    }
    made->raise();
    made->show();
  };
  make_bar(vertical_, Qt::Vertical, down);
  make_bar(horizontal_, Qt::Horizontal, across);
  const auto set_range = [](QScrollBar* scroll_bar, int layout, int shown) {
    if (scroll_bar == nullptr) return;
    scroll_bar->setRange(0, std::max(0, layout - shown));
    scroll_bar->setPageStep(shown);
    scroll_bar->setSingleStep(std::max(1, shown / 20));
  };
  set_range(vertical_, layout_size_.height(), view.height());
  set_range(horizontal_, layout_size_.width(), view.width());
  if (vertical_) vertical_->setGeometry(view.width(), 0, bar, view.height());
  if (horizontal_) horizontal_->setGeometry(0, view.height(), view.width(), bar);
  setFixedSize(window);
  ScrollTo(scroll_);
}

void MainWindow::ScrollTo(QPoint offset) {
  const int max_x = horizontal_ ? horizontal_->maximum() : 0, max_y = vertical_ ? vertical_->maximum() : 0;
  scroll_ = QPoint(std::clamp(offset.x(), 0, max_x), std::clamp(offset.y(), 0, max_y));
  for (const auto& [scroll_bar, value] : {std::pair{horizontal_, scroll_.x()}, std::pair{vertical_, scroll_.y()}}) {
    if (scroll_bar == nullptr) continue;
    const QSignalBlocker quiet(scroll_bar);  // the bar shows where the layout is, without calling back here
    scroll_bar->setValue(value);
  }
  for (size_t i = 0; i < kControlCount; ++i) controls_[i]->move(places_[i].topLeft() - scroll_);
}

void MainWindow::ScrollIntoView(size_t index) {
  if (vertical_ == nullptr && horizontal_ == nullptr) return;
  const QRect place = places_[index];
  const QSize view(width() - (vertical_ ? vertical_->width() : 0),
                   height() - (horizontal_ ? horizontal_->height() : 0));
  QPoint offset = scroll_;
  // The far edge first, then the near one, so that a control larger than the view shows its top left part.
  offset.setX(std::max(offset.x(), place.right() + 1 - view.width()));
  offset.setX(std::min(offset.x(), place.left()));
  offset.setY(std::max(offset.y(), place.bottom() + 1 - view.height()));
  offset.setY(std::min(offset.y(), place.top()));
  ScrollTo(offset);
}

void MainWindow::wheelEvent(QWheelEvent* event) {
  if (vertical_ == nullptr && horizontal_ == nullptr) return QWidget::wheelEvent(event);
  // A list keeps the wheel, also at its ends: the window does not jump while the names scroll.
  for (QWidget* under = childAt(event->position().toPoint()); under != nullptr && under != this;
       under = under->parentWidget()) {
    if (qobject_cast<QPlainTextEdit*>(under)) {
      event->accept();
      return;
    }
  }
  const QPoint delta = event->angleDelta();
  QScrollBar* scroll_bar = (delta.x() != 0 && delta.y() == 0) || vertical_ == nullptr ? horizontal_ : vertical_;
  if (scroll_bar == nullptr) return QWidget::wheelEvent(event);
  QCoreApplication::sendEvent(scroll_bar, event);
  event->accept();
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (controls_.back() == nullptr) return;  // still being built
  if (event->type() == QEvent::FontChange) Layout();
  if (event->type() == QEvent::PaletteChange) {
    for (size_t i = 0; i < kControlCount; ++i)
      if (IsEditBox(ControlTable()[i])) ShowDisabledAsEnabled(controls_[i], palette());
  }
}

MainWindow::~MainWindow() = default;

Controls& MainWindow::controls() { return *box_access_; }

void MainWindow::MoveFocus(bool backwards) {
  size_t from = kControlCount;
  for (size_t i = 0; i < kControlCount; ++i)
    if (controls_[i] == focusWidget()) from = i;
  const size_t next = NextInTabCycle(from, backwards, [this](size_t i) {
    return controls_[i]->isVisible() && controls_[i]->isEnabled();
  });
  if (next != kControlCount) controls_[next]->setFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
}

bool MainWindow::TakeDrop(QObject* watched, QDropEvent* drop) {
  const std::string folder = DroppedFolder(*drop->mimeData(), env_.files);
  if (folder.empty()) {
    if (watched != control("编辑框2") && watched != control("编辑框5")) return false;  // text into a name box
    drop->ignore();  // the disabled boxes take no text
    return true;
  }
  drop->setDropAction(Qt::CopyAction);
  drop->accept();
  if (drop->type() == QEvent::Drop) controls().SetText(Box::Folder, folder);
  return true;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    for (size_t i = 0; i < kControlCount; ++i)
      if (controls_[i] == watched) ScrollIntoView(i);  // Tab, a click, a screen reader: the focus shows
  }
  if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop) {
    return TakeDrop(watched, static_cast<QDropEvent*>(event)) || QWidget::eventFilter(watched, event);
  }
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) {
    return QWidget::eventFilter(watched, event);
  }
  auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
  // Shift+F10 and the Menu key open the window's menu, as the right button does, where the control table says
  // (a button that has the key); an edit box keeps them (and its own menu). Where the platform turns the Menu key
  // into a menu event before the key arrives, the menu is open by then and takes the key itself.
  const bool menu_key = (key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier) ||
                        (key->key() == Qt::Key_Menu && modifiers == Qt::NoModifier);
  size_t over = kControlCount;  // the window itself, or the control that has the key
  for (size_t i = 0; i < kControlCount; ++i)
    if (controls_[i] == watched) over = i;
  if (menu_key && event->type() == QEvent::KeyPress && (watched == this || over < kControlCount) &&
      WindowMenuOpensOver(over)) {
    auto* widget = static_cast<QWidget*>(watched);
    const QPoint centre = widget->rect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, centre, widget->mapToGlobal(centre), key->modifiers());
    QCoreApplication::sendEvent(widget, &menu);  // a button passes it on to the window
    return true;
  }
  const bool tab = key->key() == Qt::Key_Tab && modifiers == Qt::NoModifier;
  const bool back_tab = (key->key() == Qt::Key_Backtab || key->key() == Qt::Key_Tab) && modifiers == Qt::ShiftModifier;
  const bool escape = key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier;
  if (!tab && !back_tab && !escape) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();  // the key is ours: no shortcut of a child takes it
    return true;
  }
  if (escape) {
    close();
  } else {
    MoveFocus(back_tab);
  }
  return true;  // the key goes no further: no tab is ever typed
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (QWindow* shown = windowHandle()) {
    connect(shown, &QWindow::screenChanged, this, &MainWindow::ScreenChanged, Qt::UniqueConnection);
    WatchScreen(shown->screen());
  }
  const QWidget* focus = focusWidget();
  if (focus == nullptr || !focus->isEnabled()) MoveFocus(false);  // the first control of the cycle: 按钮1
  // Once the program has shown the window, the core's hook: its message (if any) comes over the window. The
  // message may open before the window was first made active, and then has no window to give the activation back
  // to: the window takes it. A show that the window system makes (a restore, a switch of desktops) runs nothing:
  // taking the activation then would take it from another program.
  if (event->spontaneous()) return;
  QTimer::singleShot(0, this, [this] {
    Run(WindowShown);
    if (isVisible() && QApplication::activeWindow() == nullptr) activateWindow();
  });
}

std::unique_ptr<MainWindow> CreateMainWindow(Dialogs& dialogs, FileSystem& files, Clock& clock,
                                             const std::string& run_directory, const Texts& texts,
                                             JournalStore* journal) {
  auto window = std::make_unique<MainWindow>(dialogs, files, clock, texts, journal);
  MainWindow& created = *window;
  InitMainWindow(created.controls(), [&created](size_t i) { created.control(i)->setEnabled(false); }, run_directory);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // A window that fits is centred on the whole screen; one that scrolls, on the room that panels leave.
    const QRect area = created.scrolls() ? screen->availableGeometry() : screen->geometry();
    // Centred as the outer window is, its frame and title bar included.
    const int outer_width = window->width() + kWindowWidth - kClientWidth;
    const int outer_height = window->height() + kWindowHeight - kClientHeight;
    // A window scaled beyond the screen keeps its title bar on it.
    window->move(CentredStart(area.left(), area.width(), outer_width),
                 CentredStart(area.top(), area.height(), outer_height));
  }
  window->show();
  window->activateWindow();
  return window;
}

}  // namespace qm
