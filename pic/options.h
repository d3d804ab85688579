// klimp-pic's command line.
#pragma once

#include <string>
#include <vector>

#include "picture/fit.h"
#include "picture/search.h"

namespace pic {

struct Options {
  std::vector<std::string> images;
  std::string output;          // the TAP file
  std::string name;            // --name, empty: from the image's file name
  picture::Shape shape = picture::Shape::fit;
  picture::Settings settings;  // mode, inks, search effort
  bool fast = false;
  int max_bytes = 0;           // 0: no budget
  std::string preview;         // --preview FILE.png
  bool square_pixels = false;  // --square-pixels: the preview one pixel per Oric pixel
  std::string raw;             // --raw FILE
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. Returns an empty text when
// they make sense, else what is wrong with them (one line, starting with
// the name it is about when there is one: "e.png: ..."). A last name that
// is a picture (.png, .jpg, .jpeg) is taken for a forgotten output name.
std::string parse(const std::vector<std::string> &args, Options &options);

// The help text, as --help prints it.
const char *help_text();

// The loading name for an image file: its name without folders and
// extension, upper case, characters outside ' '..'~' as '_', at most 16.
std::string default_name(const std::string &path);

// The file for picture `index` (from 0) of `count` when --preview or --raw
// names `path`: the path itself for one picture, else with -01, -02... put
// before its extension.
std::string numbered(const std::string &path, int index, int count);

}  // namespace pic
