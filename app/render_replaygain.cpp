/*
 * Adds text fields to the tag of a finished FLAC, MP3 or Ogg file: a new head is built in memory
 * and written to a temporary, the rest of the old file follows, and the temporary is renamed over
 * the path. Each head builder reads the old head and leaves the stream just behind it, so copying
 * goes on from there without a seek. When a builder returns false, the file stays as it is and
 * success is reported. Ogg needs more than a byte copy, since its later pages carry numbers and
 * checksums.
 */
#include "app/render_replaygain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/errors.h"

namespace {

using field_list = std::vector<std::pair<std::string, std::string>>;

bool read_exact(FILE* f, std::string& out, size_t n) {
  out.resize(n);
  return n == 0 || std::fread(out.data(), 1, n, f) == n;
}

uint32_t be24(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 16 | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2]));
}
uint32_t le32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}
void put_le32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s += char(uint8_t(v >> (8 * i)));
}
void put_be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; i--) s += char(uint8_t(v >> (8 * i)));
}

// FLAC: the metadata blocks with the comments added to the VORBIS_COMMENT block (one is made
// when there is none). head: the bytes up to the first audio frame. False: not a FLAC file we
// can read.
bool flac_head(FILE* f, const field_list& fields, std::string& head) {
  std::string magic;
  if (!read_exact(f, magic, 4) || magic != "fLaC") return false;
  std::vector<std::pair<uint8_t, std::string>> blocks;  // type, body
  for (bool last = false; !last;) {
    std::string h, body;
    if (!read_exact(f, h, 4)) return false;
    // The top bit marks the last block. It is cut off the stored type and set anew on writing,
    // since an inserted block may become the last one.
    last = (uint8_t(h[0]) & 0x80) != 0;
    if (!read_exact(f, body, be24(h, 1))) return false;
    blocks.emplace_back(uint8_t(h[0]) & 0x7F, body);
  }
  bool found = false;
  for (auto& [type, body] : blocks) {
    if (type != 4 || found) continue;
    found = true;
    if (body.size() < 8) return false;
    uint32_t vendor = le32(body, 0);
    if (vendor > body.size() - 8) return false;
    size_t count_at = 4 + vendor;
    uint32_t count = le32(body, count_at);
    std::string rest = body.substr(count_at + 4);
    std::string out = body.substr(0, count_at);
    put_le32(out, count + uint32_t(fields.size()));
    out += rest;
    for (const auto& [k, v] : fields) {
      // The length covers name, equals sign and value: REPLAYGAIN_TRACK_GAIN with -6.27 dB gives
      // 21 + 1 + 8 = 30.
      put_le32(out, uint32_t(k.size() + 1 + v.size()));
      out += k + "=" + v;
    }
    body = out;
  }
  if (!found) {
    std::string body;
    put_le32(body, 5);
    body += "kelvo";
    put_le32(body, uint32_t(fields.size()));
    for (const auto& [k, v] : fields) {
      put_le32(body, uint32_t(k.size() + 1 + v.size()));
      body += k + "=" + v;
    }
    // STREAMINFO has to stay first, so the new block goes second; the loop above has read at least
    // one.
    blocks.insert(blocks.begin() + 1, {uint8_t(4), body});
  }
  head = "fLaC";
  for (size_t i = 0; i < blocks.size(); i++) {
    if (blocks[i].second.size() >= (1u << 24)) return false;
    uint32_t size = uint32_t(blocks[i].second.size());
    head += char(blocks[i].first | (i + 1 == blocks.size() ? 0x80 : 0));
    head += char(uint8_t(size >> 16));
    head += char(uint8_t(size >> 8));
    head += char(uint8_t(size));
    head += blocks[i].second;
  }
  return true;
}

// Four bytes of 7 bits each, the top bits ignored: 00 00 02 2C is 2 * 128 + 44 = 300.
uint32_t syncsafe(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at]) & 0x7F) << 21 | uint32_t(uint8_t(s[at + 1]) & 0x7F) << 14 |
         uint32_t(uint8_t(s[at + 2]) & 0x7F) << 7 | uint32_t(uint8_t(s[at + 3]) & 0x7F);
}

// MP3: the ID3v2.3 tag at the start with TXXX frames added (its padding dropped). False: no
// such tag, or one whose flags we do not rewrite.
bool id3_head(FILE* f, const field_list& fields, std::string& head) {
  std::string h, tag;
  if (!read_exact(f, h, 10) || h.compare(0, 3, "ID3") != 0 || h[3] != 3 || h[5] != 0) return false;
  if (!read_exact(f, tag, syncsafe(h, 6))) return false;
  size_t end = 0;  // frames end where padding (a zero byte) starts
  while (tag.size() - end >= 10 && tag[end] != '\0') {
    // Frame sizes in ID3v2.3 are plain 32-bit big-endian numbers, unlike the 7-bit bytes of the
    // tag's own size.
    uint32_t size = uint32_t(uint8_t(tag[end + 4])) << 24 | be24(tag, end + 5);
    if (size > tag.size() - end - 10) return false;
    end += 10 + size;
  }
  std::string frames = tag.substr(0, end);
  for (const auto& [k, v] : fields) {
    // The first zero byte gives the encoding, the second ends the description; the value runs to
    // the frame's end. With 21 and 8 characters the body is 31 bytes and the frame 41.
    std::string body = std::string(1, '\0') + k + '\0' + v;  // Latin-1 description and value
    frames += "TXXX";
    put_be32(frames, uint32_t(body.size()));
    frames += std::string(2, '\0');
    frames += body;
  }
  if (frames.size() >= (1u << 28)) return false;
  auto n = uint32_t(frames.size());
  // The old tag was read with its padding, so the stream now stands at the sound. The new size
  // counts the frames only, without the 10 header bytes.
  head = h.substr(0, 6);
  for (int shift : {21, 14, 7, 0}) head += char((n >> shift) & 0x7F);
  head += frames;
  return true;
}


// ---- Ogg (Vorbis, Opus): the comment packet rewritten and the header pages laid out again;
// later pages are renumbered with new checksums, their contents unchanged.

uint32_t ogg_crc(const std::string& page) {
  // Ogg's CRC takes the high bit first, starts from 0 and has no final inversion, so zlib's crc32
  // gives other values. The table is built once, on the first call.
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; k++) r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  uint32_t crc = 0;
  for (char c : page) crc = (crc << 8) ^ table[((crc >> 24) ^ uint8_t(c)) & 0xFF];
  return crc;
}

// Offsets in head used below: 5 flags, 6 granule position (8 bytes), then 4 bytes each at 14
// stream serial, 18 page number and 22 checksum; 26 is the number of lacing values, which follow
// from 27.
struct ogg_page {
  std::string head;  // 27 bytes and the lacing values
  std::string body;
};

bool read_page(FILE* f, ogg_page& p) {
  if (!read_exact(f, p.head, 27) || p.head.compare(0, 4, "OggS") != 0) return false;
  std::string lacing;
  if (!read_exact(f, lacing, uint8_t(p.head[26]))) return false;
  p.head += lacing;
  size_t size = 0;
  for (char c : lacing) size += uint8_t(c);
  return read_exact(f, p.body, size);
}

void set_le32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s[at + i] = char(uint8_t(v >> (8 * i)));
}

// The checksum covers the whole page with its own field at zero, so that field is cleared first
// and filled in last.
std::string sealed(ogg_page p) {
  set_le32(p.head, 22, 0);
  std::string whole = p.head + p.body;
  set_le32(whole, 22, ogg_crc(whole));
  return whole;
}

// The comment packet with the fields added after its comments; false when it does not parse.
bool add_comments(std::string& packet, size_t start, const field_list& fields) {
  if (packet.size() < start + 8) return false;
  size_t at = start;
  uint32_t vendor = le32(packet, at);
  if (vendor > packet.size() - at - 8) return false;
  at += 4 + vendor;
  size_t count_at = at;
  uint32_t count = le32(packet, at);
  at += 4;
  // The comments are walked because bytes may follow the last one, such as Vorbis's framing bit;
  // the new ones must go in before those, not at the packet's end.
  for (uint32_t i = 0; i < count; i++) {
    if (packet.size() - at < 4) return false;
    uint32_t n = le32(packet, at);
    if (n > packet.size() - at - 4) return false;
    at += 4 + n;
  }
  std::string added;
  for (const auto& [k, v] : fields) {
    put_le32(added, uint32_t(k.size() + 1 + v.size()));
    added += k + "=" + v;
  }
  set_le32(packet, count_at, count + uint32_t(fields.size()));
  packet.insert(at, added);
  return true;
}

// The pages of the rewritten file up to the first audio page, and how many old pages they
// replace; then the caller copies the rest with copy_ogg_pages.
bool ogg_head(FILE* f, const field_list& fields, std::string& head, uint32_t& first_audio_seq, int32_t& delta) {
  ogg_page first;
  if (!read_page(f, first)) return false;
  // wanted: header packets after the first, two for Vorbis (comments, setup) and one for Opus.
  // comment_start: the signature bytes before the vendor length.
  int wanted;
  size_t comment_start;
  if (first.body.compare(0, 7, "\x01vorbis") == 0) {
    wanted = 2, comment_start = 7;
  } else if (first.body.compare(0, 8, "OpusHead") == 0) {
    wanted = 1, comment_start = 8;
  } else {
    return false;
  }
  std::vector<std::string> packets(1);
  ogg_page p;
  uint32_t pages = 0;
  std::string serial = first.head.substr(14, 4);
  // The last entry of packets is the one still being filled, so more than wanted entries means
  // wanted complete packets.
  while (int(packets.size()) <= wanted) {
    if (!read_page(f, p) || p.head.compare(14, 4, serial) != 0) return false;
    pages++;
    size_t at = 0;
    for (size_t i = 27; i < p.head.size(); i++) {
      size_t n = uint8_t(p.head[i]);
      packets.back() += p.body.substr(at, n);
      at += n;
      // A lacing value below 255 ends a packet: 600 bytes are 255, 255, 90, and 510 bytes are 255,
      // 255, 0. The writing loop below must add that closing zero too, or a reader would join the
      // next packet on.
      if (n < 255) packets.emplace_back();
    }
  }
  // The headers must end with a page; the audio starts on a page of its own.
  if (int(packets.size()) != wanted + 1 || !packets.back().empty()) return false;
  packets.pop_back();
  if (!add_comments(packets[0], comment_start, fields)) return false;
  head = sealed(first);
  uint32_t seq = 1;
  ogg_page out;
  out.head = first.head.substr(0, 27);
  out.head[5] = 0;  // flags
  std::string lacing, body;
  bool ends = false, continued = false;
  auto flush = [&] {
    ogg_page page{out.head + lacing, body};
    page.head[5] = char(continued ? 1 : 0);
    for (int i = 0; i < 8; i++) page.head[6 + i] = char(ends ? 0 : 0xFF);  // granule 0, or none ends here
    set_le32(page.head, 18, seq++);
    page.head[26] = char(lacing.size());
    head += sealed(page);
    lacing.clear();
    body.clear();
    ends = false;
  };
  for (const std::string& packet : packets) {
    size_t at = 0;
    for (;;) {
      size_t n = std::min<size_t>(255, packet.size() - at);
      if (lacing.size() == 255) {
        flush();
        continued = true;
      }
      lacing += char(n);
      body += packet.substr(at, n);
      at += n;
      if (n < 255) break;
    }
    ends = true;
    continued = false;
  }
  flush();
  first_audio_seq = pages + 1;
  // With two old header pages behind the first, audio began at page 3; if three are written now,
  // seq is 4 and delta 1. Fewer new pages give a negative delta, which the unsigned addition in
  // copy_ogg_pages wraps to the right number.
  delta = int32_t(seq) - int32_t(first_audio_seq);
  return true;
}

bool copy_ogg_pages(FILE* in, FILE* out, int32_t delta) {
  ogg_page p;
  while (read_page(in, p)) {
    set_le32(p.head, 18, uint32_t(le32(p.head, 18) + uint32_t(delta)));
    std::string page = sealed(p);
    if (std::fwrite(page.data(), 1, page.size(), out) != page.size()) return false;
  }
  return std::feof(in) && !std::ferror(in);
}
}  // namespace

bool replaygain_fields_supported(audio_format format) {
  return format != audio_format::wav;
}

bool add_replaygain_fields(const std::string& path, audio_format format, const field_list& fields,
                           std::string* error) {
  if (fields.empty() || !replaygain_fields_supported(format)) return true;
  auto fail = [&](int err) {
    *error = failure_text(failure::cannot_write, std::strerror(err));
    return false;
  };
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return fail(errno);
  std::string head;
  uint32_t first_audio = 0;
  int32_t delta = 0;
  bool ogg = format == audio_format::vorbis || format == audio_format::opus;
  bool ok = format == audio_format::flac ? flac_head(in, fields, head)
            : ogg                        ? ogg_head(in, fields, head, first_audio, delta)
                                         : id3_head(in, fields, head);
  if (!ok) {
    std::fclose(in);
    return true;  // a layout we do not rewrite: the file stays as libsndfile wrote it
  }
  // The temporary lies beside the file, so the rename stays within one file system and swaps the
  // file in one step.
  std::string pattern = path + ".XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) {
    int e = errno;
    std::fclose(in);
    return fail(e);
  }
  struct stat st {};
  // mkstemp creates files for the owner alone; the new file gets the old one's permissions.
  if (fstat(fileno(in), &st) == 0) fchmod(fd, st.st_mode & 07777);
  FILE* out = fdopen(fd, "wb");
  bool good = out && std::fwrite(head.data(), 1, head.size(), out) == head.size();
  std::vector<char> buf(1 << 20);
  if (ogg) good = good && copy_ogg_pages(in, out, delta);
  for (size_t n; good && !ogg && (n = std::fread(buf.data(), 1, buf.size(), in)) > 0;)
    good = std::fwrite(buf.data(), 1, n, out) == n;
  // Stdio's buffer has to reach the kernel before fsync can put it on disk, and both come before
  // the rename, so that a crash does not leave the name on lost data.
  good = good && !std::ferror(in) && std::fflush(out) == 0 && fsync(fd) == 0;
  int err = errno ? errno : EIO;
  std::fclose(in);
  // fclose stands first so that it runs even when good is already false. It also closes fd, which
  // needs its own close only when fdopen failed.
  if (out) good = std::fclose(out) == 0 && good;
  else close(fd);
  if (!good || std::rename(pattern.c_str(), path.c_str()) != 0) {
    if (good) err = errno;
    unlink(pattern.c_str());
    return fail(err);
  }
  return true;
}
