#pragma once
// What the file system under the tests' folders (TempDir::Root) can hold, found out once by trying it there.
// tests/platform/mounted_file_systems.sh runs the tests on real mounted file systems and names each one in
// QM_TEST_FILE_SYSTEM; without it, the kind is read from the system.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/temp_dir.h"

namespace qm::testing {

struct TestFileSystem {
  std::string kind;             // "ext4", "tmpfs", "vfat", "exfat", "exfat-fuse", "ntfs-3g", … or "other"
  bool keeps_modes = false;     // chmod takes effect
  bool keeps_owners = false;    // chown takes effect (as root)
  bool fifos = false;           // mkfifo works
  bool hard_links = false;      // link() works
  bool symlinks = false;        // symlink() works
  bool no_replace_flag = false;  // renameat2(RENAME_NOREPLACE) is accepted
  bool ignores_case = false;    // "ABC" finds "abc"
};

inline const TestFileSystem& CurrentTestFileSystem() {
  static const TestFileSystem probed = [] {
    TestFileSystem fs;
    const TempDir dir;
    const std::string a = dir.str() + "/probe", b = dir.str() + "/PROBE";
    close(open(a.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    struct stat st;
    fs.ignores_case = lstat(b.c_str(), &st) == 0;
    fs.keeps_modes = chmod(a.c_str(), 0604) == 0 && stat(a.c_str(), &st) == 0 && (st.st_mode & 0777) == 0604;
    fs.keeps_owners = chown(a.c_str(), 65534, 65534) == 0 && stat(a.c_str(), &st) == 0 && st.st_uid == 65534;
    fs.fifos = mkfifo((dir.str() + "/fifo").c_str(), 0644) == 0;
    fs.hard_links = link(a.c_str(), (dir.str() + "/hard").c_str()) == 0;
    fs.symlinks = symlink("probe", (dir.str() + "/soft").c_str()) == 0;
    fs.no_replace_flag = renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, (dir.str() + "/moved").c_str(), RENAME_NOREPLACE) == 0;
    if (const char* kind = std::getenv("QM_TEST_FILE_SYSTEM"); kind && *kind) {
      fs.kind = kind;
    } else {
      struct statfs sfs;
      fs.kind = "other";
      if (statfs(dir.str().c_str(), &sfs) == 0) {
        if (sfs.f_type == 0xEF53) fs.kind = "ext4";  // ext2, ext3 and ext4 share the number
        if (sfs.f_type == 0x01021994) fs.kind = "tmpfs";
        if (sfs.f_type == 0x9123683E) fs.kind = "btrfs";
        if (sfs.f_type == 0x58465342) fs.kind = "xfs";
      }
    }
    std::cout << "[ FILE SYS ] tests run on " << fs.kind << " in " << TempDir::Root().string()
              << (fs.keeps_modes ? "" : "; it keeps no permission bits")
              << (fs.keeps_owners ? "" : "; it keeps no owners (or the tests do not run as root)")
              << (fs.fifos ? "" : "; it holds no FIFOs")
              << (fs.hard_links ? "" : "; it has no hard links") << (fs.symlinks ? "" : "; it has no symbolic links")
              << (fs.no_replace_flag ? "" : "; it refuses the no-replace rename flag")
              << (fs.ignores_case ? "; it ignores letter case" : "") << std::endl;
    return fs;
  }();
  return probed;
}

}  // namespace qm::testing

/// Ends the current test with a line saying what the file system under test cannot hold, when it cannot.
#define QM_NEEDS(capability, what)                                                                        \
  do {                                                                                                    \
    if (!::qm::testing::CurrentTestFileSystem().capability)                                               \
      GTEST_SKIP() << ::qm::testing::CurrentTestFileSystem().kind << " has no " << (what) << ": not shown here"; \
  } while (0)
