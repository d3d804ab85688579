/*
 * Turns the command line into an Options and derives the names that go with it. parse goes through
 * the arguments once, left to right, and returns at the first fault; checks that need the whole
 * line, such as the number of images, wait until the loop is over. The naming functions work on
 * the text of a path alone, split at '/', and never touch the disk.
 */
#include "pic/options.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "tap/records.h"

namespace pic {

namespace {

constexpr std::size_t NAME_MAX_LENGTH = 16;

// Accepts digits only, so signs and spaces fail. The limit of 12 characters keeps strtoll from
// overflowing. A number out of range is still stored in value, so callers use it only after true.
bool parse_int(const std::string &text, long long low, long long high, long long &value) {
  if (text.empty() || text.size() > 12) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  value = std::strtoll(text.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

// Bytes above '~' fail whether char is signed or not: as negative values they are below ' '. An
// empty name passes, so parse tests for that itself.
bool printable(const std::string &name) {
  for (char c : name)
    if (c < ' ' || c > '~') return false;
  return true;
}

// The slash test stops a dot in a folder from counting: in shots.png/out the last dot has a '/'
// after it, so there is no extension.
bool is_picture_name(const std::string &path) {
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string ext;
  for (char c : path.substr(dot + 1)) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "png" || ext == "jpg" || ext == "jpeg";
}

}  // namespace

const char *help_text() {
  return "Usage: klimp-pic [OPTIONS] IMAGE... OUTPUT.tap\n"
         "Converts PNG and JPEG pictures into Oric HIRES screens and writes them to\n"
         "OUTPUT.tap, one plain screen record each (#A000-#BF3F, type $80, no auto-run)\n"
         "for klimp to compress. Prints one line per picture.\n"
         "\n"
         "Shape (the Oric's pixels are about 1.11 times as wide as tall):\n"
         "  --fit              the whole picture, black around it (default)\n"
         "  --fill             the screen full, the picture's excess cut off\n"
         "  --stretch          the whole picture onto the whole screen\n"
         "Mode:\n"
         "  (default)          colour: serial attributes change ink and paper where\n"
         "                     that lowers the error, inverse video included\n"
         "  --mono             white pixels on black only\n"
         "  --alt INK,INK      even lines in the first ink, odd lines in the second\n"
         "                     (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta,\n"
         "                     6 cyan, 7 white), on black\n"
         "Size and speed:\n"
         "  --max-bytes N      the least error among the screens that klimp compresses\n"
         "                     to N bytes at most (its \"compressed from 8000 bytes to N\")\n"
         "  --fast             a quicker, rougher search (for previews)\n"
         "Output:\n"
         "  --name NAME        loading name, 1 to 16 characters (one picture only);\n"
         "                     default: the file name without extension, upper case\n"
         "  --preview FILE.png the screen as the Oric shows it on a television, at its\n"
         "                     pixel shape (800x600)\n"
         "  --square-pixels    the preview one pixel per Oric pixel (240x200)\n"
         "  --raw FILE         the 8000 bytes of the screen alone\n"
         "                     With several pictures, --preview and --raw number their\n"
         "                     files before the extension: p.png gives p-01.png,\n"
         "                     p-02.png, ...; r.bin gives r-01.bin, r-02.bin, ...\n"
         "  -q, --quiet        no line per picture\n"
         "  -h, --help         this text\n"
         "  --version          the version\n"
         "\n"
         "The quality figure is the mean CIEDE2000 difference between the picture and\n"
         "the screen, both blurred (Gaussian, sigma 1 pixel): lower is better.\n"
         "No output may be an input or another output. Each output appears only once\n"
         "it is complete. Lines per picture go to standard output, errors to standard\n"
         "error.\n"
         "Exit status: 0 done; 1 no screen fits --max-bytes; 2 bad command line or an\n"
         "image that cannot be used; 3 an output that cannot be written; 128+N the\n"
         "signal N.\n";
}

// art/Cat.v2.png becomes Cat.v2.png, then Cat.v2, then CAT.V2. A dot at the very start begins no
// extension, so .png stays whole and gives .PNG.
std::string default_name(const std::string &path) {
  std::string base = path;
  const std::size_t slash = base.find_last_of('/');
  if (slash != std::string::npos) base = base.substr(slash + 1);
  const std::size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  std::string name;
  for (char c : base) {
    if (name.size() == NAME_MAX_LENGTH) break;
    name += c < ' ' || c > '~' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name.empty() ? "PICTURE" : name;
}

std::string numbered(const std::string &path, int index, int count) {
  if (count <= 1) return path;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "-%02d", index + 1);
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // The suffix goes at the end when the name has no extension: no dot, a dot in a folder only
  // (out.d/p gives out.d/p-01) or a dot that begins the name (.raw gives .raw-01).
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == (slash == std::string::npos ? 0 : slash + 1))
    return path + suffix;
  return path.substr(0, dot) + suffix + path.substr(dot);
}

// Fills o as it goes, so after an error it is partly set. It relies on the defaults of a fresh
// Options: a name left from before would trip the check for one image.
std::string parse(const std::vector<std::string> &args, Options &o) {
  std::vector<std::string> files;
  // Needed because o.shape cannot show whether an option set it: --fit stores what is already the
  // default. The same option given twice is refused too.
  bool shape_given = false, mode_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // Takes the next argument whatever it looks like, so --name --fast names the screen --fast.
    // Moving i makes the loop skip it; a still refers to the option.
    auto value = [&](std::string &out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    // Returns before the file names are stored or checked, so callers look at help and version
    // before using images and output.
    if (a == "-h" || a == "--help") {
      o.help = true;
      return "";
    }
    if (a == "--version") {
      o.version = true;
      return "";
    }
    if (a == "--fit" || a == "--fill" || a == "--stretch") {
      if (shape_given) return "give one of --fit, --fill and --stretch";
      shape_given = true;
      o.shape = a == "--fit" ? picture::Shape::fit : a == "--fill" ? picture::Shape::fill : picture::Shape::stretch;
    } else if (a == "--mono") {
      if (mode_given) return "give one of --mono and --alt";
      mode_given = true;
      o.settings.mode = picture::Mode::mono;
    } else if (a == "--alt") {
      if (mode_given) return "give one of --mono and --alt";
      mode_given = true;
      std::string v;
      if (!value(v)) return "--alt needs two inks, such as --alt 3,6";
      const std::size_t comma = v.find(',');
      long long even, odd;
      // Without the test for npos, comma + 1 would wrap to 0 and a lone 5 would pass as 5,5. In
      // 1,2,3 the second part is 2,3, which parse_int refuses for its comma.
      if (comma == std::string::npos || !parse_int(v.substr(0, comma), 0, 7, even) ||
          !parse_int(v.substr(comma + 1), 0, 7, odd))
        return "--alt needs two inks from 0 to 7, such as --alt 3,6 (not " + tap::quoted_name(v) + ")";
      o.settings.mode = picture::Mode::alternate;
      o.settings.inks[0] = static_cast<int>(even);
      o.settings.inks[1] = static_cast<int>(odd);
    } else if (a == "--max-bytes") {
      std::string v;
      long long n;
      // The range starts at 1 because 0 in max_bytes means no budget, and its top fits an int.
      if (!value(v) || !parse_int(v, 1, 1000000, n)) return "--max-bytes needs a number of bytes, such as --max-bytes 4000";
      o.max_bytes = static_cast<int>(n);
    } else if (a == "--fast") {
      o.fast = true;
    } else if (a == "--name") {
      if (!value(o.name)) return "--name needs a name";
      if (o.name.empty() || o.name.size() > NAME_MAX_LENGTH || !printable(o.name))
        return "--name needs 1 to 16 printable characters (not " + tap::quoted_name(o.name) + ")";
    } else if (a == "--preview") {
      if (!value(o.preview) || o.preview.empty()) return "--preview needs a file name";
    } else if (a == "--square-pixels") {
      o.square_pixels = true;
    } else if (a == "--raw") {
      if (!value(o.raw) || o.raw.empty()) return "--raw needs a file name";
    } else if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (a.size() > 1 && a[0] == '-') {
      // A single dash counts as a file name. No -- ends the options, so a file that starts with a
      // dash is given as ./-a.png.
      return "unknown option " + a;
    } else {
      files.push_back(a);
    }
  }
  if (files.size() < 2) return files.empty() ? "no image and no output file given" : "no output file given";
  o.output = files.back();
  files.pop_back();
  if (is_picture_name(o.output))
    return o.output + ": the output name is missing (the last name is a picture, not the OUTPUT.tap to write)";
  o.images = files;
  // Tested after the loop because options and file names may come in any order.
  if (!o.name.empty() && o.images.size() > 1) return "--name needs exactly one image";
  if (o.square_pixels && o.preview.empty()) return "--square-pixels is for --preview";
  return "";
}

}  // namespace pic
