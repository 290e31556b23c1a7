// A read-only file system in user space whose root folder holds the files named on the command line, each
// holding its own name and a line break. Opening the first of them is held back: the file system writes "held"
// on its standard output and answers the open only once a line (or the end) arrives on its standard input. A
// test thereby stops a copy batch at a file of its choice for as long as it needs, and looks at the window then,
// without guessing how long a batch takes. Other requests are answered meanwhile, each on a thread of its own.
// Usage: held_folder MOUNT_POINT NAME... (runs in the foreground until unmounted).
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

static char** names;
static int count;
static pthread_mutex_t holding = PTHREAD_MUTEX_INITIALIZER;  // one open waits for the line at a time
static int released;  // the held file was let through: it opens at once from then on

static int Index(const char* path) {
  if (path[0] != '/') return -1;
  for (int i = 0; i < count; ++i)
    if (strcmp(path + 1, names[i]) == 0) return i;
  return -1;
}

static int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
    return 0;
  }
  const int i = Index(path);
  if (i < 0) return -ENOENT;
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_ino = (ino_t)i + 2;
  st->st_size = (off_t)strlen(names[i]) + 1;
  return 0;
}

static int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                   enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  if (strcmp(path, "/") != 0) return -ENOTDIR;
  fill(buffer, ".", NULL, 0, 0);
  fill(buffer, "..", NULL, 0, 0);
  for (int i = 0; i < count; ++i) fill(buffer, names[i], NULL, 0, 0);
  return 0;
}

static int Open(const char* path, struct fuse_file_info* fi) {
  const int i = Index(path);
  if (i < 0) return -ENOENT;
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  if (i == 0) {
    pthread_mutex_lock(&holding);
    if (!released) {
      printf("held\n");
      fflush(stdout);
      char line[16];
      while (fgets(line, sizeof line, stdin) == NULL && ferror(stdin) && errno == EINTR) clearerr(stdin);
      released = 1;
    }
    pthread_mutex_unlock(&holding);
  }
  return 0;
}

static int Read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  (void)fi;
  const int i = Index(path);
  if (i < 0) return -ENOENT;
  const size_t length = strlen(names[i]) + 1;
  if ((size_t)offset >= length) return 0;
  if (size > length - (size_t)offset) size = length - (size_t)offset;
  for (size_t k = 0; k < size; ++k) {
    const size_t at = (size_t)offset + k;
    buffer[k] = at + 1 == length ? '\n' : names[i][at];
  }
  return (int)size;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  names = argv + 2;
  count = argc - 2;
  static const struct fuse_operations operations = {
      .getattr = GetAttr, .readdir = ReadDir, .open = Open, .read = Read};
  char* args[] = {argv[0], "-f", argv[1], NULL};
  return fuse_main(3, args, &operations, NULL);
}
