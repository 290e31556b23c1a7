#pragma once
// The Linux file system, with the choices that tests and benchmarks need to reach every path of it.
#include <memory>

#include "platform/file_primitives.h"
#include "platform/file_system.h"

namespace qm {

struct PosixFileSystemOptions {
  /// Rename with renameat2(RENAME_NOREPLACE). When false, or where the file system refuses that flag, rename
  /// with link() then unlink(), which never replaces either; where that is refused too, check that the new name
  /// is free, then rename.
  bool use_renameat2 = true;
  /// Write new files unnamed (O_TMPFILE) and link them in when complete. When false, or where the file system
  /// has no unnamed files, write them under a temporary name in the same folder.
  bool use_tmpfile = true;
  /// Copy with copy_file_range. When false, or where the kernel refuses it for the two files, copy with reads
  /// and writes.
  bool use_copy_file_range = true;
  /// Copy only the data of a file with holes, found with lseek(SEEK_DATA, SEEK_HOLE), so that its holes stay
  /// holes. When false, or where the file system cannot tell, copy every byte.
  bool use_seek_data = true;
  /// Send a copy to the disk as it is written with sync_file_range. When false, or where the file system refuses
  /// it (FUSE), with fdatasync.
  bool use_sync_file_range = true;
};

std::unique_ptr<FileSystem> MakePosixFileSystem(PosixFileSystemOptions options = {});

/// The primitives under MakePosixFileSystem, for a test to wrap (FileSystemOver).
std::unique_ptr<FilePrimitives> MakePosixPrimitives(PosixFileSystemOptions options = {});

}  // namespace qm
