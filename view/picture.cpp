#include "view/picture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "guard/output_guard.h"
#include "image/png_write.h"

namespace view {

namespace {

// The mode open() would give a new file: read once, as umask() can only be
// read by setting it.
mode_t new_file_mode() {
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

std::string write_png(const std::string &dir, const std::string &name, const hires::Picture &picture) {
  const std::string path = dir + "/" + name;
  // A dot name, so that a listing of DIR taken meanwhile does not show it
  // as a picture. Guarded until it is renamed, so that a stopping signal
  // meanwhile takes it away.
  std::string temp = dir + "/." + name + ".XXXXXX";
  const int fd = guard::create_temporary(temp);
  if (fd < 0) return std::strerror(errno);
  std::string why;
  std::FILE *f = fdopen(fd, "wb");
  if (f == nullptr) {
    why = std::strerror(errno);
    close(fd);
  } else {
    why = image::write_png(f, picture.width, picture.height, picture.rgb);
    if (why.empty() && fchmod(fileno(f), new_file_mode()) != 0) why = std::strerror(errno);
    if (std::fclose(f) != 0 && why.empty()) why = std::strerror(errno);
  }
  if (why.empty() && std::rename(temp.c_str(), path.c_str()) != 0) why = std::strerror(errno);
  if (why.empty()) guard::release_output();
  else guard::remove_output();
  return why;
}

}  // namespace view
