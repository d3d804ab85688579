// What the page's files are, from their first bytes, before the browser
// decodes anything: a picture and the size it declares, a TAP file, a WAV
// file or another sound. Over bytes alone; the fuzz target web_files_fuzz
// reads anything through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace web {

// The pixel size a picture file declares in its first bytes (PNG, JPEG,
// GIF, WebP, BMP), read before anything is decoded. Returns an empty text
// and sets `width`, `height`, `format` ("PNG", ...), or why the bytes are
// no picture of these kinds.
std::string declared_size(const std::uint8_t *bytes, std::size_t size, long long &width, long long &height,
                          std::string &format);

// What a file's first bytes say it is: "picture" (declared_size() reads
// it), "tap" (it starts with a lead-in byte), "wav" (RIFF WAVE), "sound"
// (FLAC, Ogg, MP3: for the browser to decode) or "" (none of these).
std::string kind_of(const std::uint8_t *bytes, std::size_t size);

// Whether a declared size may be decoded: an empty text, or the refusal
// (more pixels than klimp-pic accepts), in klimp-pic's words.
std::string size_refusal(long long width, long long height);

}  // namespace web
