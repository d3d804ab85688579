/*
 * Creates one special folder entry per call and later checks it by its type, plus the target of a
 * symbolic link or the number of a device. make and still_there switch on the same kinds, so a new
 * kind needs a case in both; a value without one ends in false.
 */
#include "tests/support/scratch_entries.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace scratchentries {

bool make(const runklimp::Scratch &s, const Entry &e) {
  const std::string path = s.path(e.name);
  switch (e.kind) {
    case Kind::link: return symlink(e.target.c_str(), path.c_str()) == 0;
    // Unlike a symbolic link's target, which is stored as given, this one is resolved inside the
    // scratch folder.
    case Kind::hard_link: return link(s.path(e.target).c_str(), path.c_str()) == 0;
    case Kind::null_device: return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case Kind::full_device: return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    case Kind::fifo: return mkfifo(path.c_str(), 0644) == 0;
    case Kind::folder: return mkdir(path.c_str(), 0755) == 0;
  }
  return false;
}

bool still_there(const runklimp::Scratch &s, const Entry &e) {
  const std::string path = s.path(e.name);
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link that leads nowhere still counts as
  // present.
  if (lstat(path.c_str(), &st) != 0) return false;
  switch (e.kind) {
    case Kind::link: {
      char target[4096];
      // readlink adds no terminating zero, hence the string built from its returned length.
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      return n >= 0 && std::string(target, static_cast<size_t>(n)) == e.target;
    }
    case Kind::hard_link: return S_ISREG(st.st_mode);
    case Kind::null_device: return S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
    case Kind::full_device: return S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 7);
    case Kind::fifo: return S_ISFIFO(st.st_mode);
    case Kind::folder: return S_ISDIR(st.st_mode);
  }
  return false;
}

bool needs_root(const std::vector<Entry> &entries) {
  for (const Entry &e : entries)
    if (e.kind == Kind::null_device || e.kind == Kind::full_device) return true;
  return false;
}

}  // namespace scratchentries
