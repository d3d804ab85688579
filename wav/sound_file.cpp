#include "wav/sound_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wav {

namespace {

// A block of frames holds at most this many bytes, one channel or 1024.
constexpr std::size_t BLOCK_BYTES = 1 << 18;

// libsndfile's message without its closing full stop.
std::string reason(SNDFILE *f) {
  std::string why = sf_strerror(f);
  while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
  return why;
}

}  // namespace

SoundIn::~SoundIn() {
  if (file_ != nullptr) sf_close(file_);
}

std::string SoundIn::open(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::string("cannot open: ") + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::string("cannot open: ") + std::strerror(EISDIR);
  info_ = SF_INFO{};
  file_ = sf_open(path.c_str(), SFM_READ, &info_);
  if (file_ == nullptr) return "not a sound file (" + reason(nullptr) + ")";
  if (info_.channels < 1 || info_.samplerate < 1) return "not a sound file (no channel or no sample rate)";
  return "";
}

std::size_t SoundIn::block_frames() const {
  const std::size_t frame = sizeof(float) * static_cast<std::size_t>(std::max(info_.channels, 1));
  return std::max<std::size_t>(1, BLOCK_BYTES / frame);
}

bool SoundIn::pcm16() const {
  if (file_ == nullptr || (info_.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) return false;
  // Containers whose samples libsndfile reads as plain integers; in others
  // (FLAC, ...) a codec of its own makes them.
  switch (info_.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_W64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU:
    case SF_FORMAT_CAF:
      return true;
    default:
      return false;
  }
}

template <class Sample, class Read>
std::size_t SoundIn::read_with(Sample *frames, std::size_t max_frames, Read read) {
  if (file_ == nullptr) return 0;
  const std::size_t want = std::min(max_frames, block_frames());
  const sf_count_t got = read(file_, frames, static_cast<sf_count_t>(want));
  if (got <= 0) {
    if (sf_error(file_) != SF_ERR_NO_ERROR) error_ = "cannot read: " + reason(file_);
    return 0;
  }
  return static_cast<std::size_t>(got);
}

std::size_t SoundIn::read(float *frames, std::size_t max_frames) { return read_with(frames, max_frames, sf_readf_float); }

std::size_t SoundIn::read(std::int16_t *frames, std::size_t max_frames) {
  return read_with(frames, max_frames, sf_readf_short);
}

// libsndfile writes the header first, the samples after it, and the header
// again at the end once the length is known. Into a file that is plain
// writes at their places. Into a pipe or a device nothing can be written
// twice: the final header is learned beforehand by a dry run of the same
// length (libsndfile writing nowhere), and sent in place of the first one.
struct SoundOut::Sink {
  int fd = -1;
  bool stream = false;
  bool dry = false;  // nothing written: the last header is kept
  std::vector<unsigned char> header;
  bool header_sent = false;
  sf_count_t pos = 0, len = 0;
  std::string why;  // the first failure, in plain words

  sf_count_t put(const unsigned char *p, sf_count_t n) {
    if (!why.empty()) return 0;
    if (dry) {
      if (pos == 0) header.assign(p, p + n);
    } else if (!stream) {
      if (!put_all(p, n, pos)) return 0;
    } else if (pos == 0) {
      // The header, written again while the file is opened and once more at
      // the end: the final one goes first, and the last one must be it.
      if (static_cast<std::size_t>(n) != header.size()) return broke();
      if (!header_sent && !put_all(header.data(), n, -1)) return 0;
      if (header_sent && len > n && std::memcmp(p, header.data(), header.size()) != 0) return broke();
      header_sent = true;
    } else if (pos == len && header_sent) {
      if (!put_all(p, n, -1)) return 0;
    } else {
      return broke();
    }
    pos += n;
    len = std::max(len, pos);
    return n;
  }

  // At `at`, or where the descriptor stands when negative.
  bool put_all(const unsigned char *p, sf_count_t n, sf_count_t at) {
    while (n > 0) {
      const ssize_t done = at < 0 ? ::write(fd, p, static_cast<std::size_t>(n))
                                  : ::pwrite(fd, p, static_cast<std::size_t>(n), static_cast<off_t>(at));
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        why = std::strerror(done < 0 ? errno : EIO);
        return false;
      }
      p += done;
      n -= done;
      if (at >= 0) at += done;
    }
    return true;
  }

  sf_count_t broke() {
    why = "the sound did not come out at the length its header gives";
    return 0;
  }
};

namespace {

using Sink = SoundOut::Sink;

sf_count_t sink_length(void *user) { return static_cast<Sink *>(user)->len; }
sf_count_t sink_seek(sf_count_t offset, int whence, void *user) {
  Sink &s = *static_cast<Sink *>(user);
  const sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s.pos + offset : s.len + offset;
  if (to < 0) return -1;
  s.pos = to;
  return to;
}
sf_count_t sink_read(void *, sf_count_t, void *) { return 0; }
sf_count_t sink_write(const void *p, sf_count_t n, void *user) {
  return static_cast<Sink *>(user)->put(static_cast<const unsigned char *>(p), n);
}
sf_count_t sink_tell(void *user) { return static_cast<Sink *>(user)->pos; }
SF_VIRTUAL_IO sink_io = {sink_length, sink_seek, sink_read, sink_write, sink_tell};

SF_INFO mono16(int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  return info;
}

// The header a file of `frames` frames ends with.
std::string final_header(Sink &s, int rate, long long frames) {
  s.dry = true;
  SF_INFO info = mono16(rate);
  SNDFILE *f = sf_open_virtual(&sink_io, SFM_WRITE, &info, &s);
  if (f == nullptr) return reason(nullptr);
  const std::vector<short> zeros(4096, 0);
  for (long long left = frames; left > 0;) {
    const sf_count_t n = static_cast<sf_count_t>(std::min<long long>(left, static_cast<long long>(zeros.size())));
    if (sf_write_short(f, zeros.data(), n) != n) break;
    left -= n;
  }
  sf_close(f);
  s.dry = false;
  s.pos = s.len = 0;
  return s.header.empty() ? "no header came out" : "";
}

}  // namespace

SoundOut::SoundOut() = default;

SoundOut::~SoundOut() {
  if (file_ != nullptr) sf_close(file_);
}

std::string SoundOut::open(int fd, int rate, bool stream, long long frames) {
  sink_ = std::make_unique<Sink>();
  sink_->fd = fd;
  sink_->stream = stream;
  if (stream) {
    error_ = final_header(*sink_, rate, frames);
    if (!error_.empty()) return error_;
  }
  SF_INFO info = mono16(rate);
  file_ = sf_open_virtual(&sink_io, SFM_WRITE, &info, sink_.get());
  if (file_ == nullptr) error_ = sink_->why.empty() ? reason(nullptr) : sink_->why;
  return error_;
}

bool SoundOut::write(const float *samples, std::size_t count) {
  if (!error_.empty() || file_ == nullptr) return false;
  if (sf_write_float(file_, samples, static_cast<sf_count_t>(count)) != static_cast<sf_count_t>(count)) {
    error_ = sink_->why.empty() ? reason(file_) : sink_->why;
    return false;
  }
  return true;
}

std::string SoundOut::close() {
  if (file_ == nullptr) return error_;
  const int status = sf_close(file_);
  file_ = nullptr;
  if (error_.empty() && !sink_->why.empty()) error_ = sink_->why;
  if (error_.empty() && status != 0) error_ = sf_error_number(status);
  return error_;
}

}  // namespace wav
