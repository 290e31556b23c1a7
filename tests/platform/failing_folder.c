// A file system in user space whose root folder holds `count` files and fails to be read after `good` entries
// ("." and ".." among them), the way a folder on a failing disk lists part of its names and then reports an
// I/O error. Usage: failing_folder MOUNT_POINT COUNT GOOD (runs in the foreground until unmounted).
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static long count, good;

static int Index(const char* path) {  // "/f10000" -> 0, or -1
  char* end;
  if (strncmp(path, "/f", 2) != 0) return -1;
  const long n = strtol(path + 2, &end, 10) - 10000;
  return *end == '\0' && n >= 0 && n < count ? (int)n : -1;
}

static int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (Index(path) < 0) return -ENOENT;
  st->st_mode = S_IFREG | 0644;
  st->st_nlink = 1;
  return 0;
}

static int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                   enum fuse_readdir_flags flags) {
  (void)fi;
  (void)flags;
  if (strcmp(path, "/") != 0) return -ENOTDIR;
  if (offset >= good) return -EIO;  // the failing part of the disk
  for (off_t i = offset; i < count + 2; ++i) {
    if (i >= good) return 0;  // hand out what was read; the next request fails
    char name[32];
    snprintf(name, sizeof name, "%s", i == 0 ? "." : "..");
    if (i >= 2) snprintf(name, sizeof name, "f%ld", 10000 + (long)i - 2);
    struct stat st = {0};
    st.st_mode = i < 2 ? S_IFDIR : S_IFREG;
    if (fill(buffer, name, &st, i + 1, 0)) return 0;  // the request is full
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  count = atol(argv[2]);
  good = atol(argv[3]);
  static const struct fuse_operations operations = {.getattr = GetAttr, .readdir = ReadDir};
  char* args[] = {argv[0], "-f", "-s", argv[1], NULL};
  return fuse_main(4, args, &operations, NULL);
}
