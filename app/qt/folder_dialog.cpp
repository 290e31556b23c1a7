/*
 * Lets the user pick a folder from a tree of the file system rooted at "/", filled lazily, with a
 * path field and a home button. Each item keeps its full path as raw bytes under kPathRole.
 * kFilledRole records whether its folder has been listed; the first expansion lists it through the
 * native file system. Choosing an item copies its path into the field, and select walks a path
 * from the root, listing and expanding each folder it passes. On OK, chosenPath reads the field,
 * and ChooseFolderPath returns that path, or the empty string on cancel.
 */
#include "app/qt/folder_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdlib>

#include "app/qt/byte_text.h"
#include "rename/texts.h"

namespace qm {
namespace {

// Kept as a QByteArray so a name that is not valid UTF-8 keeps its exact bytes.
constexpr int kPathRole = Qt::UserRole;       // the item's full path, as bytes
// Files start as filled because they have no children, so Fill returns at once for them.
constexpr int kFilledRole = Qt::UserRole + 1;  // whether its folder has been listed into it

QByteArray Bytes(std::string_view text) { return QByteArray(text.data(), qsizetype(text.size())); }

std::string PathOf(const QTreeWidgetItem* item) {
  const QByteArray path = item->data(0, kPathRole).toByteArray();
  return std::string(path.constData(), size_t(path.size()));
}

// Join("/", "home") gives "/home" and Join("/home", "a") gives "/home/a"; an empty folder yields
// the name alone.
std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Folders show an expand arrow before they are listed, so the user can open them.
QTreeWidgetItem* NewItem(const std::string& path, const std::string& name, bool folder) {
  auto* item = new QTreeWidgetItem;
  item->setText(0, BytesToText(name, false));
  item->setData(0, kPathRole, Bytes(path));
  item->setData(0, kFilledRole, !folder);
  if (folder) item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  return item;
}

}  // namespace

FolderDialog::FolderDialog(const QString& prompt, bool include_files, const Texts& texts, QWidget* parent)
    : QDialog(parent),
      files_(MakeNativeFileSystem()),
      include_files_(include_files),
      tree_(new QTreeWidget(this)),
      path_(new QLineEdit(this)) {
  setWindowTitle(FromUtf8(texts.chooser_title));
  setWindowModality(Qt::ApplicationModal);
  resize(420, 460);

  tree_->setColumnCount(1);
  tree_->header()->hide();
  tree_->setUniformRowHeights(true);
  QTreeWidgetItem* root = NewItem("/", "/", true);
  tree_->addTopLevelItem(root);

  auto* home = new QPushButton(FromUtf8(texts.home_folder), this);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(FromUtf8(texts.ok));
  buttons->button(QDialogButtonBox::Cancel)->setText(FromUtf8(texts.cancel));
  auto* label = new QLabel(prompt, this);
  label->setWordWrap(true);

  auto* field_row = new QHBoxLayout;
  field_row->addWidget(path_, 1);
  field_row->addWidget(home);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(tree_, 1);
  layout->addLayout(field_row);
  layout->addWidget(buttons);

  // Each expansion calls Fill, which lists a folder only the first time.
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { Fill(item); });
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item == nullptr) return;
    selected_ = PathOf(item);
    path_->setText(BytesToText(selected_, false));
  });
  connect(home, &QPushButton::clicked, this, [this] {
    // With HOME unset, the button goes to "/".
    const char* home_path = std::getenv("HOME");
    select(std::string(home_path ? home_path : "/"));
  });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Expanding the root lists it before the walk from the root in select.
  root->setExpanded(true);
  const char* home_path = std::getenv("HOME");
  select(std::string(home_path ? home_path : "/"));
}

FolderDialog::~FolderDialog() = default;

void FolderDialog::Fill(QTreeWidgetItem* item) {
  // The item is marked filled before listing, so a folder that cannot be listed is not tried again
  // on the next expansion.
  if (item->data(0, kFilledRole).toBool()) return;
  item->setData(0, kFilledRole, true);
  const std::string folder = PathOf(item);
  FindEntry entry;
  std::string ignored;  // a folder that cannot be listed shows no children
  const std::unique_ptr<DirectorySearch> search = files_->FindFirst(folder, {}, &entry, &ignored);
  QList<QTreeWidgetItem*> children;
  // A null search lists nothing, and the folder ends up shown as childless.
  for (bool more = search != nullptr; more; more = search->Next(&entry, &ignored)) {
    if (entry.name == "." || entry.name == "..") continue;
    if (!entry.is_directory && !include_files_) continue;
    children.append(NewItem(Join(folder, entry.name), entry.name, entry.is_directory));
  }
  item->addChildren(children);
  if (children.isEmpty()) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void FolderDialog::select(const std::string& path) {
  QTreeWidgetItem* item = tree_->topLevelItem(0);
  size_t start = 0;
  // For "/home/a" the parts are "" (skipped), "home" and "a". Each part lists the current folder
  // and looks for the child whose path is Join(current, part); repeated slashes only add empty
  // parts.
  while (start < path.size()) {  // one part of the path after another, below "/"
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    Fill(item);
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < item->childCount() && next == nullptr; ++i) {
      if (PathOf(item->child(i)) == Join(PathOf(item), part)) next = item->child(i);
    }
    // A missing part ends the walk at the deepest folder found.
    if (next == nullptr) break;
    item->setExpanded(true);
    item = next;
  }
  tree_->setCurrentItem(item);
  tree_->scrollToItem(item);
  selected_ = PathOf(item);
  // The field shows the path asked for, even when the tree stopped short of it.
  path_->setText(BytesToText(path, false));
}

void FolderDialog::select(const QString& path) { select(TextToBytes(path, false)); }

std::string FolderDialog::chosenPath() const {
  const std::string typed = TextToBytes(path_->text(), false);
  // An empty or absolute entry is taken as typed. A relative one is joined to the selected item:
  // "a" under "/home" gives "/home/a".
  if (typed.empty() || typed.front() == '/') return typed;
  return Join(selected_, typed);
}

std::string ChooseFolderPath(const QString& prompt, const QString& title, const std::string& start,
                             bool include_files, const Texts& texts) {
  FolderDialog dialog(prompt, include_files, texts);
  if (!title.isEmpty()) dialog.setWindowTitle(title);
  if (!start.empty()) dialog.select(start);
  // Cancel, Esc or the close box gives the empty string.
  return dialog.exec() == QDialog::Accepted ? dialog.chosenPath() : std::string();
}

}  // namespace qm
