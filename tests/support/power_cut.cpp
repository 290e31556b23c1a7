#include "support/power_cut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "rename/journal.h"

namespace qm::testing {

namespace {

std::string ReadWhole(const std::string& path, bool* found = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (found) *found = bool(in);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool SameInode(const std::string& path, ino_t inode) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && st.st_ino == inode;
}

// The calls that some versions of the primitives and the store have and others do not: each wrapper below also
// declares them without `override`, so that it overrides them where they are there, and forwards them through
// these, which are empty where the wrapped object has no such call.
template <class T>
auto ForwardReserve(T& file, size_t bytes) {
  return file.Reserve(bytes);
}
template <class T>
bool ForwardCut(T& file, size_t end, std::string* reason) {
  if constexpr (requires { file.Cut(end, reason); }) {
    return file.Cut(end, reason);
  } else {
    return false;
  }
}
template <class T>
bool ForwardDrawNumber(T& store, uint64_t* number, std::string* reason) {
  if constexpr (requires { store.DrawNumber(number, reason); }) {
    return store.DrawNumber(number, reason);
  } else {
    return false;
  }
}
template <class T>
bool ForwardWriteReport(T& store, const std::string& name, std::string_view text, std::string* path,
                        std::string* reason) {
  if constexpr (requires { store.WriteReport(name, text, path, reason); }) {
    return store.WriteReport(name, text, path, reason);
  } else {
    return false;
  }
}
template <class T>
std::unique_ptr<FilePrimitives> ForwardBeside(T& primitives) {
  if constexpr (requires { primitives.Beside(); }) {
    return primitives.Beside();
  } else {
    return nullptr;
  }
}

class CutNewFile : public NewFile {
 public:
  CutNewFile(PowerCut& cut, std::unique_ptr<NewFile> real) : cut_(cut), real_(std::move(real)) {}
  bool Write(std::string_view bytes, std::string* reason) override {
    cut_.Call();
    return Dirty(real_->Write(bytes, reason));
  }
  bool CopyFrom(SourceFile& source, const std::atomic<bool>* stop, std::string* reason) override {
    cut_.Call();
    return Dirty(real_->CopyFrom(source, stop, reason));
  }
  void KeepAttributes(SourceFile& source, bool owner_and_mode) override {
    cut_.Call();
    real_->KeepAttributes(source, owner_and_mode);
  }
  bool Flush(std::string* reason) override {
    cut_.Call();
    if (!real_->Flush(reason)) return false;
    dirty_ = false;
    // A new file's flush commits its size, and with it every name change before it (ordered model), unnamed or not.
    cut_.Log("flush-data", name_.empty() ? "-" : name_, "-", "1");
    return true;
  }
  bool TakeName(const std::string& path, bool replace, std::string* reason) override {
    cut_.Call();
    const std::string kept = replace ? cut_.Keep(path) : "-";
    if (!real_->TakeName(path, replace, reason)) {
      if (kept != "-") cut_.Forget(kept);
      return false;
    }
    name_ = path;
    // A file that was flushed before it took its name: its size is committed with the name, its data is on disk.
    cut_.Log("take", "-", path, kept);
    if (dirty_) cut_.Log("dirty", path);
    return true;
  }

 private:
  bool Dirty(bool done) {
    dirty_ = true;
    if (!name_.empty()) cut_.Log("dirty", name_);
    return done;
  }

  PowerCut& cut_;
  std::unique_ptr<NewFile> real_;
  std::string name_;  // empty while the file has no name (it is made unnamed where the file system allows)
  bool dirty_ = false;
};

class CutPrimitives : public FilePrimitives {
 public:
  CutPrimitives(PowerCut& cut, std::unique_ptr<FilePrimitives> real) : cut_(cut), real_(std::move(real)) {}

  std::unique_ptr<DirectorySearch> FindFirst(const std::string& folder, std::string_view suffix, FindEntry* first,
                                             std::string* reason) override {
    cut_.Call();
    return real_->FindFirst(folder, suffix, first, reason);
  }
  bool Inspect(const std::string& path, bool follow, Entry* entry, std::string* reason) override {
    cut_.Call();
    return real_->Inspect(path, follow, entry, reason);
  }
  bool ListsExactly(const std::string& path) override {
    cut_.Call();
    return real_->ListsExactly(path);
  }
  bool ListsExactlyReadsTheFolder() override { return real_->ListsExactlyReadsTheFolder(); }
  std::string Resolved(const std::string& path) override { return real_->Resolved(path); }
  bool FindsByShortName(const std::string& path) override { return real_->FindsByShortName(path); }
  std::unique_ptr<SourceFile> OpenSource(const std::string& path, bool follow_link, std::string* reason) override {
    cut_.Call();
    return real_->OpenSource(path, follow_link, reason);
  }
  std::unique_ptr<NewFile> CreateBeside(const std::string& final_path, const SourceFile* like,
                                        std::string* reason) override {
    cut_.Call();
    std::unique_ptr<NewFile> file = real_->CreateBeside(final_path, like, reason);
    return file ? std::make_unique<CutNewFile>(cut_, std::move(file)) : nullptr;
  }
  Renamed Rename(const std::string& from, const std::string& to, std::string* reason) override {
    cut_.Call();
    const Renamed renamed = real_->Rename(from, to, reason);
    if (renamed == Renamed::kDone) cut_.Log("rename", from, to);
    return renamed;
  }
  Removed RemoveIfSame(const std::string& path, const FileId& id, const FileStamp& stamp,
                       std::string* reason) override {
    cut_.Call();
    const std::string kept = cut_.Keep(path);
    const Removed removed = real_->RemoveIfSame(path, id, stamp, reason);
    if (removed == Removed::kDone) {
      cut_.Log("remove", path, kept);
    } else {
      cut_.Forget(kept);
    }
    return removed;
  }
  bool CreateEmpty(const std::string& path, std::string* reason) override {
    cut_.Call();
    if (!real_->CreateEmpty(path, reason)) return false;
    cut_.Log("create", path);
    return true;
  }
  bool Remove(const std::string& path, std::string* reason) override {
    cut_.Call();
    const std::string kept = cut_.Keep(path);
    if (!real_->Remove(path, reason)) {
      cut_.Forget(kept);
      return false;
    }
    cut_.Log("remove", path, kept);
    return true;
  }
  bool FlushFolder(const std::string& folder, std::string* reason) override {
    cut_.Call();
    if (!real_->FlushFolder(folder, reason)) return false;
    cut_.Log("flush-folder", folder);
    return true;
  }
  bool KeepsIdentities(const std::string& folder) override { return real_->KeepsIdentities(folder); }
  // Primitives of their own for a second thread (the planner), counted on the same timeline.
  std::unique_ptr<FilePrimitives> Beside() override {
    std::unique_ptr<FilePrimitives> beside = ForwardBeside(*real_);
    return beside ? std::make_unique<CutPrimitives>(cut_, std::move(beside)) : nullptr;
  }
  std::string ReasonFor(Problem problem) override { return real_->ReasonFor(problem); }
  std::string FolderOf(const std::string& path) override { return real_->FolderOf(path); }
  char Separator() override { return real_->Separator(); }
  void TagSteps(std::string_view tag, StepWatcher* watcher) override {
    FilePrimitives::TagSteps(tag, watcher);
    real_->TagSteps(tag, nullptr);  // the steps are told once, by the sequences over this wrapper
  }

 private:
  PowerCut& cut_;
  std::unique_ptr<FilePrimitives> real_;
};

class CutJournalFile : public JournalFile {
 public:
  CutJournalFile(PowerCut& cut, std::unique_ptr<JournalFile> real, std::string path)
      : cut_(cut), real_(std::move(real)), path_(std::move(path)) {
    size_ = ReadWhole(path_).size();
  }
  const std::string& name() const override { return real_->name(); }
  bool Append(std::string_view bytes, std::string* reason) override {
    cut_.Call();
    return real_->Append(bytes, reason);
  }
  bool Flush(std::string* reason) override {
    cut_.Call();
    if (!real_->Flush(reason)) return false;
    Flushed();
    return true;
  }
  size_t Reserve(size_t bytes) override {
    cut_.Call();
    // The room is written and flushed, with what was appended before it.
    struct Flushing {
      CutJournalFile& file;
      ~Flushing() { file.Flushed(); }
    } flushing{*this};
    return ForwardReserve(*real_, bytes);
  }
  bool Cut(size_t end, std::string* reason) override {
    cut_.Call();
    return ForwardCut(*real_, end, reason);
  }

 private:
  void Flushed() {
    const std::string image = cut_.Image(path_);
    const size_t size = ReadWhole(path_).size();
    cut_.Log("flush-data", path_, image, size != size_ ? "1" : "0");
    size_ = size;
  }

  PowerCut& cut_;
  std::unique_ptr<JournalFile> real_;
  std::string path_;
  size_t size_ = 0;
};

class CutStore : public JournalStore {
 public:
  CutStore(PowerCut& cut, std::unique_ptr<JournalStore> real) : cut_(cut), real_(std::move(real)) {}
  const std::string& folder() const override { return real_->folder(); }
  std::unique_ptr<JournalFile> Create(std::string_view stem, std::string* reason) override {
    cut_.Call();
    std::unique_ptr<JournalFile> file = real_->Create(stem, reason);
    if (!file) return nullptr;
    const std::string path = PathOf(file->name());
    cut_.Log("create", path);
    cut_.Log("image", path, cut_.Image(path));
    return std::make_unique<CutJournalFile>(cut_, std::move(file), path);
  }
  std::vector<std::string> List() override {
    cut_.Call();
    return real_->List();
  }
  bool Read(const std::string& name, std::string* contents) override {
    cut_.Call();
    return real_->Read(name, contents);
  }
  bool ReadEnds(const std::string& name, size_t head_size, size_t tail_size, std::string* head,
                std::string* tail, uint64_t* size) override {
    cut_.Call();
    return real_->ReadEnds(name, head_size, tail_size, head, tail, size);
  }
  std::unique_ptr<JournalFile> Take(const std::string& name, std::string* contents) override {
    cut_.Call();
    const std::string path = PathOf(name);
    const std::string image = cut_.Image(path);  // what a crash left: on the disk already
    std::unique_ptr<JournalFile> file = real_->Take(name, contents);
    if (!file) return nullptr;
    cut_.Log("image", path, image);
    return std::make_unique<CutJournalFile>(cut_, std::move(file), path);
  }
  bool Remove(const std::string& name) override {
    cut_.Call();
    const std::string kept = cut_.Keep(PathOf(name));
    if (!real_->Remove(name)) {
      cut_.Forget(kept);
      return false;
    }
    cut_.Log("remove", PathOf(name), kept);
    return true;
  }
  bool DrawNumber(uint64_t* number, std::string* reason) override {
    cut_.Call();
    // The counter of batches ("order" in the store's folder) is written without a flush: a cut may take the
    // number back.
    const std::string counter = real_->folder() + "/order";
    const std::string image = cut_.Image(counter);
    if (!ForwardDrawNumber(*real_, number, reason)) return false;
    if (image != "-") cut_.Log("image", counter, image);
    return true;
  }
  bool WriteReport(const std::string& name, std::string_view text, std::string* path, std::string* reason) override {
    cut_.Call();
    return ForwardWriteReport(*real_, name, text, path, reason);
  }
  bool SetAside(const std::string& name) override {
    cut_.Call();
    struct stat st;
    const bool found = lstat(PathOf(name).c_str(), &st) == 0;
    if (!real_->SetAside(name)) return false;
    for (int number = 1; found && number < 100; ++number) {
      const std::string aside = PathOf(name) + ".set-aside" + (number > 1 ? "-" + std::to_string(number) : "");
      if (SameInode(aside, st.st_ino)) {
        cut_.Log("rename", PathOf(name), aside);
        break;
      }
    }
    return true;
  }
  std::vector<std::string> TakeSetAside() override { return real_->TakeSetAside(); }
  std::string RefusedFolder() const override { return real_->RefusedFolder(); }

 private:
  std::string PathOf(const std::string& name) const { return real_->folder() + "/" + name; }

  PowerCut& cut_;
  std::unique_ptr<JournalStore> real_;
};

// One change of the timeline, as CutPower reads it.
struct Change {
  std::string kind, a, b, c;
  bool Names() const { return kind == "rename" || kind == "create" || kind == "take" || kind == "remove"; }
  // The name the change needs to find its file under, the name it frees and the name it makes ("" for none).
  std::string Needs() const { return kind == "rename" || kind == "remove" ? a : kind == "take" && a != "-" ? a : ""; }
  std::string Frees() const { return Needs(); }
  std::string Makes() const { return kind == "rename" ? b : kind == "create" ? a : kind == "take" ? b : ""; }
  // A name that must be free for the change: none where it replaces a file.
  std::string Takes() const { return kind == "take" && c != "-" ? "" : Makes(); }
  std::vector<std::string> Folders() const {
    std::vector<std::string> folders;
    for (const std::string& name : {Needs(), Makes()}) {
      if (!name.empty()) folders.push_back(FolderOfPath(name));
    }
    return folders;
  }
};

enum class Kept { kLost, kWhole, kBothNames };

void Must(bool done, const std::string& what) {
  if (!done) throw std::runtime_error("the power cut could not " + what + ": " + std::strerror(errno));
}

// Puts the change back as if it had never reached the disk (or, for kBothNames, as if only its new entry had).
void PutBack(const Change& change, Kept kept, const std::string& stash) {
  if (change.kind == "rename") {
    if (kept == Kept::kBothNames) {
      Must(link(change.b.c_str(), change.a.c_str()) == 0, "give " + change.b + " its old name " + change.a + " too");
    } else {
      Must(rename(change.b.c_str(), change.a.c_str()) == 0, "rename " + change.b + " back to " + change.a);
    }
  } else if (change.kind == "create") {
    Must(unlink(change.a.c_str()) == 0, "remove the new name " + change.a);
  } else if (change.kind == "take") {
    if (change.a != "-") {
      Must(rename(change.b.c_str(), change.a.c_str()) == 0, "rename " + change.b + " back to " + change.a);
    } else {
      Must(unlink(change.b.c_str()) == 0, "remove the new name " + change.b);
    }
    if (change.c != "-") {
      Must(link((stash + "/" + change.c).c_str(), change.b.c_str()) == 0, "put back the replaced " + change.b);
    }
  } else if (change.kind == "remove" && change.b != "-") {
    Must(link((stash + "/" + change.b).c_str(), change.a.c_str()) == 0, "put back the removed " + change.a);
  }
}

// Writes into the file `path` in place (it keeps its identity) what a cut may leave of it: each page of `old`
// (zeros past its end) or of what it holds now, and either length where they differ.
std::string MixPages(const std::string& path, const std::string& old, bool keep_new, std::mt19937& random) {
  bool found = false;
  const std::string now = ReadWhole(path, &found);
  if (!found) return "";
  const size_t size = old.size() == now.size() || keep_new || random() % 2 ? now.size() : old.size();
  constexpr size_t kPage = 4096;
  std::string mixed(size, '\0');
  std::string pages;
  for (size_t at = 0; at < size; at += kPage) {
    const bool newer = keep_new || random() % 2;
    const std::string& from = newer ? now : old;
    for (size_t i = at; i < std::min(size, at + kPage); ++i) mixed[i] = i < from.size() ? from[i] : '\0';
    pages += newer ? 'n' : 'o';
  }
  if (mixed == now) return "";
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  Must(fd >= 0, "open " + path);
  const bool written = pwrite(fd, mixed.data(), mixed.size(), 0) == ssize_t(mixed.size()) &&
                       ftruncate(fd, off_t(mixed.size())) == 0;
  close(fd);
  Must(written, "write " + path);
  return "  data of " + path + ": " + std::to_string(now.size()) + " bytes -> " + std::to_string(size) +
         ", pages (old/new) " + pages + "\n";
}

}  // namespace

PowerCut::PowerCut(std::string stash) : stash_(std::move(stash)) {
  std::filesystem::create_directories(stash_);
  log_fd_ = open((stash_ + "/timeline").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
}

PowerCut::~PowerCut() {
  if (log_fd_ >= 0) close(log_fd_);
}

std::unique_ptr<FilePrimitives> PowerCut::Over(std::unique_ptr<FilePrimitives> real) {
  return std::make_unique<CutPrimitives>(*this, std::move(real));
}

std::unique_ptr<JournalStore> PowerCut::Over(std::unique_ptr<JournalStore> real) {
  return std::make_unique<CutStore>(*this, std::move(real));
}

void PowerCut::Call() {
  // A journaled batch plans from a second thread; its calls are counted as they come.
  const long call = calls_.fetch_add(1);
  before(call);
}

void PowerCut::Log(const std::string& kind, const std::string& a, const std::string& b, const std::string& c) {
  const std::string line = kind + " " + EscapeName(a) + " " + EscapeName(b) + " " + EscapeName(c) + "\n";
  const std::lock_guard<std::mutex> lock(mutex_);
  // One write a change, unbuffered: a process killed right after it keeps it.
  if (write(log_fd_, line.data(), line.size()) != ssize_t(line.size())) throw std::runtime_error("timeline");
}

std::string PowerCut::Keep(const std::string& path) {
  const std::string name = "k" + std::to_string(kept_.fetch_add(1));
  return link(path.c_str(), (stash_ + "/" + name).c_str()) == 0 ? name : "-";
}

void PowerCut::Forget(const std::string& kept) {
  if (kept != "-") unlink((stash_ + "/" + kept).c_str());
}

std::string PowerCut::Image(const std::string& path) {
  bool found = false;
  const std::string bytes = ReadWhole(path, &found);
  if (!found) return "-";
  const std::string name = "i" + std::to_string(kept_.fetch_add(1));
  std::ofstream(stash_ + "/" + name, std::ios::binary) << bytes;
  return name;
}

const char* ModelName(CutModel model) { return model == CutModel::kOrdered ? "ordered" : "unordered"; }

std::string CutPower(const std::string& stash, CutModel model, std::mt19937& random) {
  std::vector<Change> timeline;
  {
    std::istringstream lines(ReadWhole(stash + "/timeline"));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      Change change;
      std::string a, b, c;
      fields >> change.kind >> a >> b >> c;
      if (!UnescapeName(a, &change.a) || !UnescapeName(b, &change.b) || !UnescapeName(c, &change.c)) {
        throw std::runtime_error("the power cut cannot read its timeline: " + line);
      }
      timeline.push_back(change);
    }
  }
  const size_t n = timeline.size();

  // Which name changes a commit or a flush made durable before the power went.
  std::vector<bool> durable(n, false);
  if (model == CutModel::kOrdered) {
    size_t committed = 0;
    for (size_t i = 0; i < n; ++i) {
      const Change& change = timeline[i];
      if (change.kind == "flush-folder" || (change.kind == "flush-data" && change.c == "1")) committed = i;
    }
    // A prefix survives: all up to the last commit, and up to a random point after it.
    std::vector<size_t> later;
    for (size_t i = committed; i < n; ++i) {
      if (timeline[i].Names()) later.push_back(i);
    }
    const size_t reach = later.empty() ? 0 : size_t(random() % (later.size() + 1));
    for (size_t i = 0; i < n; ++i) {
      durable[i] = i < committed || (reach > 0 && i <= later[reach - 1]);
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      const Change& flush = timeline[i];
      if (flush.kind == "flush-folder") {
        for (size_t j = 0; j < i; ++j) {
          const std::vector<std::string> folders = timeline[j].Folders();
          if (timeline[j].Names() && !folders.empty() &&
              std::all_of(folders.begin(), folders.end(), [&](const std::string& f) { return f == flush.a; })) {
            durable[j] = true;
          }
        }
      } else if (flush.kind == "flush-data") {
        for (size_t j = i; j-- > 0;) {
          if (timeline[j].Names() && timeline[j].Makes() == flush.a) {
            durable[j] = true;
            break;
          }
        }
      }
    }
  }

  // What each name change left, decided from the last back: a change kept needs the one that made the name it
  // starts from and the one that freed the name it takes.
  std::vector<Kept> kept(n, Kept::kLost);
  std::vector<bool> required(n, false);
  auto latest = [&](size_t before, const std::string& name, bool made) -> long {
    for (size_t j = before; j-- > 0;) {
      if (timeline[j].Names() && (made ? timeline[j].Makes() : timeline[j].Frees()) == name) return long(j);
    }
    return -1;
  };
  for (size_t i = n; i-- > 0;) {
    const Change& change = timeline[i];
    if (!change.Names()) continue;
    if (durable[i] || required[i]) {
      kept[i] = Kept::kWhole;
    } else if (model == CutModel::kOrdered) {
      kept[i] = Kept::kLost;
    } else {
      bool touched_later = false;
      for (size_t j = i + 1; j < n; ++j) {
        const Change& next = timeline[j];
        if (next.Names() && (next.Needs() == change.a || next.Needs() == change.b || next.Makes() == change.a ||
                             next.Makes() == change.b)) {
          touched_later = true;
        }
      }
      const unsigned choices = change.kind == "rename" && !touched_later ? 3 : 2;
      kept[i] = Kept(random() % choices);
    }
    if (kept[i] == Kept::kLost) continue;
    if (!change.Needs().empty()) {
      if (const long j = latest(i, change.Needs(), true); j >= 0) required[size_t(j)] = true;
    }
    if (!change.Takes().empty()) {
      if (const long j = latest(i, change.Takes(), false); j >= 0) required[size_t(j)] = true;
    }
  }
  // The ordered model keeps a prefix: what a later kept change required is within it already.
  std::string survived;
  for (size_t i = n; i-- > 0;) {
    const Change& change = timeline[i];
    if (!change.Names() || kept[i] == Kept::kWhole) continue;
    PutBack(change, kept[i], stash);
  }
  for (size_t i = 0; i < n; ++i) {
    const Change& change = timeline[i];
    if (!change.Names()) continue;
    survived += std::string(kept[i] == Kept::kWhole ? "  kept " : kept[i] == Kept::kBothNames ? "  half " : "  lost ") +
                change.kind + " " + change.a + (change.Makes().empty() || change.kind == "create" ? "" : " -> " + change.b) +
                "\n";
  }

  // The data not flushed: the journals' pages each as at their last flush or as now; a new file's pages each
  // written or zeros (a rename over a file carries its data first, in the ordered model).
  std::map<std::string, std::string> images;  // a journal's path -> its last flushed image
  std::map<std::string, long> dirty;  // a new file's path -> the change that gave it that name
  for (size_t i = 0; i < n; ++i) {
    const Change& change = timeline[i];
    if (change.kind == "image" || (change.kind == "flush-data" && change.b != "-")) {
      images[change.a] = change.b == "-" ? std::string() : ReadWhole(stash + "/" + change.b);
      dirty.erase(change.a);
    } else if (change.kind == "flush-data") {
      dirty.erase(change.a);
    } else if (change.kind == "dirty") {
      long made = -1;
      for (size_t j = i; j-- > 0 && made < 0;) {
        if (timeline[j].Names() && timeline[j].Makes() == change.a) made = long(j);
      }
      dirty[change.a] = made;
    }
  }
  for (const auto& [path, image] : images) survived += MixPages(path, image, false, random);
  for (const auto& [path, made] : dirty) {
    // Under a name whose change was lost, the path holds what it held before (or nothing); a new file that
    // replaced another has its data on the disk before its name, in the ordered model.
    const bool carried = made >= 0 && model == CutModel::kOrdered && timeline[size_t(made)].kind == "take" &&
                         timeline[size_t(made)].c != "-";
    if ((made < 0 || kept[size_t(made)] == Kept::kWhole) && !carried) {
      survived += MixPages(path, std::string(), false, random);
    }
  }
  return survived;
}

}  // namespace qm::testing
