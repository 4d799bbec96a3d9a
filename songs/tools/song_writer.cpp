/*
 * Appends song commands to per-track byte streams and packs a finished song definition into one
 * image of header, instrument table and track streams. The track methods only append, so call
 * order is playback order, and note and rest also keep the running tick count. song_image lays out
 * the offsets first, then allocates the image once and copies each part to its place.
 */
#include "songs/tools/song_writer.h"

#include <cstring>

void track_writer::instrument(uint8_t index) { bytes.insert(bytes.end(), {CMD_INSTRUMENT, index}); }

void track_writer::volume(uint8_t left, uint8_t right) { bytes.insert(bytes.end(), {CMD_VOLUME, left, right}); }

void track_writer::note(uint8_t n, uint16_t gate, uint16_t wait) {
  // The top bit of the note byte is cleared, and gate and wait follow low byte first, so a wait of
  // 300 is stored as 0x2C, 0x01.
  bytes.insert(bytes.end(), {uint8_t(n & 0x7F), uint8_t(gate), uint8_t(gate >> 8), uint8_t(wait), uint8_t(wait >> 8)});
  ticks += wait;
}

void track_writer::rest(uint32_t wait) {
  // One command holds 16 bits of wait, so 70000 ticks become rests of 65535 and 4465. A wait of 0
  // writes nothing.
  while (wait > 0) {
    uint16_t w = uint16_t(wait > 0xFFFF ? 0xFFFF : wait);
    bytes.insert(bytes.end(), {CMD_REST, uint8_t(w), uint8_t(w >> 8)});
    ticks += w;
    wait -= w;
  }
}

void track_writer::mark() { bytes.push_back(CMD_LOOP_MARK); }
void track_writer::jump() { bytes.push_back(CMD_LOOP_JUMP); }
void track_writer::end() { bytes.push_back(CMD_END); }

std::vector<uint8_t> song_image(const song_definition& song) {
  song_header header{};
  header.magic = SONG_MAGIC;
  header.pacing = song.pacing;
  header.tick_target = song.tick_target;
  header.reverb = song.reverb;
  header.reverb_volume = song.reverb_volume;
  header.track_count = uint16_t(song.tracks.size());
  header.instrument_count = uint16_t(song.instruments.size());
  uint32_t offset = (sizeof header + 3) & ~3u;
  header.instruments = offset;
  offset += uint32_t(song.instruments.size() * sizeof(song_instrument));
  for (size_t i = 0; i < song.tracks.size() && i < SONG_MAX_TRACKS; ++i) {
    header.tracks[i] = offset;
    header.track_voice[i] = song.tracks[i].voice;
    offset += uint32_t(song.tracks[i].commands.bytes.size());
  }
  std::vector<uint8_t> image(offset, 0);
  std::memcpy(image.data(), &header, sizeof header);
  if (!song.instruments.empty())
    std::memcpy(&image[header.instruments], song.instruments.data(), song.instruments.size() * sizeof(song_instrument));
  for (size_t i = 0; i < song.tracks.size() && i < SONG_MAX_TRACKS; ++i) {
    const std::vector<uint8_t>& b = song.tracks[i].commands.bytes;
    if (!b.empty()) std::memcpy(&image[header.tracks[i]], b.data(), b.size());
  }
  return image;
}
