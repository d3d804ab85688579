#include "wav/sound_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace wav {

namespace {

constexpr std::size_t BLOCK_FRAMES = 1 << 16;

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
  path_ = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::string("cannot open: ") + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::string("cannot open: ") + std::strerror(EISDIR);
  info_ = SF_INFO{};
  file_ = sf_open(path.c_str(), SFM_READ, &info_);
  if (file_ == nullptr) return "not a sound file (" + reason(nullptr) + ")";
  if (info_.channels < 1 || info_.samplerate < 1) return "not a sound file (no channel or no sample rate)";
  frames_.resize(BLOCK_FRAMES * static_cast<std::size_t>(info_.channels));
  if (info_.channels == 1) return "";
  // The louder channel of the whole recording.
  std::vector<double> energy(static_cast<std::size_t>(info_.channels), 0.0);
  sf_count_t got;
  while ((got = sf_readf_float(file_, frames_.data(), static_cast<sf_count_t>(BLOCK_FRAMES))) > 0)
    for (sf_count_t i = 0; i < got; ++i)
      for (int c = 0; c < info_.channels; ++c) {
        const double v = frames_[static_cast<std::size_t>(i * info_.channels + c)];
        energy[static_cast<std::size_t>(c)] += v * v;
      }
  if (sf_error(file_) != SF_ERR_NO_ERROR) return "cannot read: " + reason(file_);
  for (int c = 1; c < info_.channels; ++c)
    if (energy[static_cast<std::size_t>(c)] > energy[static_cast<std::size_t>(channel_)]) channel_ = c;
  if (sf_seek(file_, 0, SEEK_SET) != 0) {
    // Some files read only forwards: open them again.
    sf_close(file_);
    info_ = SF_INFO{};
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (file_ == nullptr) return "cannot read it again (" + reason(nullptr) + ")";
  }
  return "";
}

std::size_t SoundIn::read(float *out, std::size_t max) {
  if (file_ == nullptr) return 0;
  const std::size_t want = max < BLOCK_FRAMES ? max : BLOCK_FRAMES;
  if (info_.channels == 1) {
    const sf_count_t got = sf_read_float(file_, out, static_cast<sf_count_t>(want));
    if (got <= 0 && sf_error(file_) != SF_ERR_NO_ERROR) error_ = "cannot read: " + reason(file_);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  const sf_count_t got = sf_readf_float(file_, frames_.data(), static_cast<sf_count_t>(want));
  if (got <= 0) {
    if (sf_error(file_) != SF_ERR_NO_ERROR) error_ = "cannot read: " + reason(file_);
    return 0;
  }
  for (sf_count_t i = 0; i < got; ++i) out[i] = frames_[static_cast<std::size_t>(i * info_.channels + channel_)];
  return static_cast<std::size_t>(got);
}

SoundOut::~SoundOut() {
  if (file_ != nullptr) sf_close(file_);
}

std::string SoundOut::open(int fd, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (file_ == nullptr) return reason(nullptr);
  return "";
}

bool SoundOut::write(const float *samples, std::size_t count) {
  if (!error_.empty() || file_ == nullptr) return false;
  if (sf_write_float(file_, samples, static_cast<sf_count_t>(count)) != static_cast<sf_count_t>(count)) {
    error_ = reason(file_);
    return false;
  }
  return true;
}

std::string SoundOut::close() {
  if (file_ == nullptr) return error_;
  sf_write_sync(file_);
  const int status = sf_close(file_);
  file_ = nullptr;
  if (error_.empty() && status != 0) error_ = sf_error_number(status);
  return error_;
}

}  // namespace wav
