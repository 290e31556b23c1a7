// A folder served through FUSE (libfuse3) that a power cut can strike: every call is passed on at once to a
// backing folder on the system's disk, and every change that the disk keeps only once it is flushed (a name made,
// changed or removed; a file's data written) goes on the timeline of the power-cut layer (support/power_cut.h), in
// the layer's own format, with a hard link in the stash to each file whose name goes. At the chosen call the folder
// stops answering: the program using it hangs there, as it would when the power went; the test then kills it and
// the folder, and CutPower puts the backing folder back into a state that a file system may keep (the layer's
// models, written once). Hard links are refused, as FAT and exFAT refuse them.
//   forgetful_folder BACKING MOUNT_POINT STASH CUT_AT TELL_FD
// CUT_AT: the number of changing calls to answer (negative: all); TELL_FD: a pipe's end that hears "r" once the
// folder is mounted and "c" when it stops at the cut. Runs in the foreground, one request at a time, until
// unmounted.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "rename/journal.h"

namespace {

std::string backing, stash;
long cut_at = -1, calls = 0, kept = 0;
int tell = -1, timeline = -1;

std::string Backed(const char* path) { return std::string(path) == "/" ? backing : backing + path; }

void Log(const std::string& kind, const std::string& a, const std::string& b = "-", const std::string& c = "-") {
  if (timeline < 0) timeline = open((stash + "/timeline").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const std::string line =
      kind + " " + qm::EscapeName(a) + " " + qm::EscapeName(b) + " " + qm::EscapeName(c) + "\n";
  if (write(timeline, line.data(), line.size()) != ssize_t(line.size())) abort();
}

// A hard link in the stash to what `path` names, its name returned; "-" when nothing is there.
std::string Keep(const std::string& path) {
  const std::string name = "fk" + std::to_string(kept++);
  return link(path.c_str(), (stash + "/" + name).c_str()) == 0 ? name : "-";
}

// Counts a changing call; at the cut, never returns: the power is gone.
void Call() {
  if (cut_at >= 0 && calls++ >= cut_at) {
    if (write(tell, "c", 1) != 1) abort();
    for (;;) pause();
  }
}

int Result(int done) { return done < 0 ? -errno : done; }

int GetAttr(const char* path, struct stat* st, struct fuse_file_info*) { return Result(lstat(Backed(path).c_str(), st)); }

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags) {
  DIR* dir = opendir(Backed(path).c_str());
  if (!dir) return -errno;
  for (struct dirent* entry; (entry = readdir(dir)) != nullptr;) {
    struct stat st = {};
    st.st_ino = entry->d_ino;
    st.st_mode = DTTOIF(entry->d_type);
    if (fill(buffer, entry->d_name, &st, 0, fuse_fill_dir_flags(0))) break;
  }
  closedir(dir);
  return 0;
}

int Open(const char* path, struct fuse_file_info* fi) {
  if (fi->flags & (O_WRONLY | O_RDWR | O_TRUNC)) Call();
  const int fd = open(Backed(path).c_str(), fi->flags & ~O_CREAT);
  if (fd < 0) return -errno;
  fi->fh = uint64_t(fd);
  return 0;
}

int Create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  Call();
  const int fd = open(Backed(path).c_str(), fi->flags | O_CREAT, mode);
  if (fd < 0) return -errno;
  fi->fh = uint64_t(fd);
  Log("create", Backed(path));
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  return Result(int(pread(int(fi->fh), buffer, size, offset)));
}

int Write(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  Call();
  const ssize_t written = pwrite(int(fi->fh), buffer, size, offset);
  if (written < 0) return -errno;
  Log("dirty", Backed(path));
  return int(written);
}

int Truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  Call();
  const int done = fi ? ftruncate(int(fi->fh), size) : truncate(Backed(path).c_str(), size);
  if (done == 0) Log("dirty", Backed(path));
  return Result(done);
}

int Release(const char*, struct fuse_file_info* fi) { return Result(close(int(fi->fh))); }

int Fsync(const char* path, int, struct fuse_file_info* fi) {
  Call();
  if (fsync(int(fi->fh)) != 0) return -errno;
  Log("flush-data", Backed(path), "-", "1");
  return 0;
}

int OpenDir(const char* path, struct fuse_file_info* fi) {
  const int fd = open(Backed(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  fi->fh = uint64_t(fd);
  return 0;
}

int ReleaseDir(const char*, struct fuse_file_info* fi) { return Result(close(int(fi->fh))); }

int FsyncDir(const char* path, int, struct fuse_file_info* fi) {
  Call();
  if (fsync(int(fi->fh)) != 0) return -errno;
  Log("flush-folder", Backed(path));
  return 0;
}

int Rename(const char* from, const char* to, unsigned int flags) {
  Call();
  const std::string a = Backed(from), b = Backed(to);
  struct stat there;
  const bool replaces = !(flags & RENAME_NOREPLACE) && lstat(b.c_str(), &there) == 0 && !S_ISDIR(there.st_mode);
  const std::string kept_as = replaces ? Keep(b) : "-";
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), flags) != 0) {
    const int error = errno;
    if (kept_as != "-") unlink((stash + "/" + kept_as).c_str());
    return -error;
  }
  struct stat st;
  const bool folder = lstat(b.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (replaces) {
    Log("take", a, b, kept_as);  // a rename over a file: the layer's name for a new file taking an old one's name
  } else {
    Log("rename", a, b, folder ? "d" : "-");
  }
  return 0;
}

int Unlink(const char* path) {
  Call();
  const std::string b = Backed(path), kept_as = Keep(b);
  if (unlink(b.c_str()) != 0) {
    const int error = errno;
    if (kept_as != "-") unlink((stash + "/" + kept_as).c_str());
    return -error;
  }
  Log("remove", b, kept_as);
  return 0;
}

int Link(const char*, const char*) { return -EPERM; }

int MakeDir(const char* path, mode_t mode) {
  Call();
  return Result(mkdir(Backed(path).c_str(), mode));
}

int RemoveDir(const char* path) {
  Call();
  return Result(rmdir(Backed(path).c_str()));
}

int Chmod(const char* path, mode_t mode, struct fuse_file_info*) { return Result(chmod(Backed(path).c_str(), mode)); }

int Chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info*) {
  return Result(lchown(Backed(path).c_str(), uid, gid));
}

int Utimens(const char* path, const struct timespec times[2], struct fuse_file_info* fi) {
  return Result(fi ? futimens(int(fi->fh), times) : utimensat(AT_FDCWD, Backed(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int StatFs(const char* path, struct statvfs* st) { return Result(statvfs(Backed(path).c_str(), st)); }

void* Init(struct fuse_conn_info*, struct fuse_config* config) {
  // Nothing cached in the kernel: every look goes to the backing folder, as it is now.
  config->entry_timeout = config->attr_timeout = config->negative_timeout = 0;
  config->use_ino = 1;
  if (write(tell, "r", 1) != 1) abort();
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  backing = argv[1];
  stash = argv[3];
  cut_at = std::atol(argv[4]);
  tell = std::atoi(argv[5]);
  struct fuse_operations operations = {};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.create = Create;
  operations.read = Read;
  operations.write = Write;
  operations.truncate = Truncate;
  operations.release = Release;
  operations.fsync = Fsync;
  operations.opendir = OpenDir;
  operations.releasedir = ReleaseDir;
  operations.fsyncdir = FsyncDir;
  operations.rename = Rename;
  operations.unlink = Unlink;
  operations.link = Link;
  operations.mkdir = MakeDir;
  operations.rmdir = RemoveDir;
  operations.chmod = Chmod;
  operations.chown = Chown;
  operations.utimens = Utimens;
  operations.statfs = StatFs;
  operations.init = Init;
  char* args[] = {argv[0], const_cast<char*>("-f"), const_cast<char*>("-s"), argv[2], nullptr};
  return fuse_main(4, args, &operations, nullptr);
}
