// The tag writer: the new section beside or in place of the old one, under the file's lock.
#include <cstring>
#include <string>

#include "host/psf_tag_edit.h"
#include "host/psf_tags.h"
#include "platform/sdk/filesystem.h"
#include "psf/psf_container.h"

namespace {
constexpr uint64_t section_limit = uint64_t(1) << 20;  // larger tag sections are refused

uint64_t le32_at(const uint8_t* p) {
  return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24;
}

// The old file's first keep bytes, then the new section, into a new file beside it, which
// then takes its place. False (nothing changed, nothing left behind) when the folder does not
// let us make the new file or give it the old one's owner; true once replaced.
bool replace_whole(const std::string& target, file& old_file, uint64_t keep,
                   const std::string& section, const t_file_identity& identity,
                   abort_callback& abort) {
  service_ptr_t<file> temp;
  std::string temp_path;
  try {
    temp_path = filesystem::g_create_temporary(target.c_str(), temp, abort);
  } catch (const exception_io_denied&) {
    return false;  // a folder we cannot write
  }
  abort_callback_dummy no_abort;
  auto remove_temp = [&] {
    temp.release();
    try {
      filesystem::g_remove(temp_path.c_str(), no_abort);
    } catch (const std::exception&) {
    }
  };
  try {
    const t_file_identity made = temp->get_identity(abort);
    if (made.owner != identity.owner || made.group != identity.group) {
      try {
        temp->set_owner(identity.owner, identity.group, abort);
      } catch (const exception_io_denied&) {
        remove_temp();  // the file would change its owner
        return false;
      }
    }
    old_file.seek(0, abort);
    std::string buffer(1 << 16, '\0');
    for (uint64_t left = keep; left > 0;) {
      size_t n = left < buffer.size() ? size_t(left) : buffer.size();
      old_file.read_object(buffer.data(), n, abort);
      temp->write(buffer.data(), n, abort);
      left -= n;
    }
    temp->write(section.data(), section.size(), abort);
    temp.release();
    filesystem::g_replace_file(temp_path.c_str(), target.c_str(), abort);
  } catch (...) {
    remove_temp();
    throw;
  }
  return true;
}

// Only the tag section changes, then the file is cut at its new end; a failure puts the
// old section back.
void rewrite_in_place(file& f, uint64_t keep, const std::string& old_section,
                      const std::string& section, abort_callback& abort) {
  try {
    f.seek(keep, abort);
    f.write(section.data(), section.size(), abort);
    f.set_eof(abort);
  } catch (...) {
    abort_callback_dummy no_abort;
    try {
      f.seek(keep, no_abort);
      f.write(old_section.data(), old_section.size(), no_abort);
      f.set_eof(no_abort);
    } catch (const std::exception&) {
    }
    throw;
  }
}
}  // namespace

void psf_tag_writer(const char* path, const file_info& base, const file_info& edited,
                    abort_callback& abort) {
  const std::string target = filesystem::g_resolve_links(path, abort);
  service_ptr_t<file> f;
  filesystem::g_open(f, target.c_str(), open_mode_write_existing, abort);
  f->lock_exclusive(abort);  // held until f is released, after the file has its new section

  uint8_t header[psf_header_size];
  if (f->read(header, sizeof header, abort) != sizeof header || std::memcmp(header, "PSF", 3) != 0 ||
      (header[3] != 0x01 && header[3] != 0x02))
    throw exception_io_data("not a PSF1 or PSF2 file; its tags are not rewritten");
  const uint64_t keep = psf_header_size + le32_at(header + 4) + le32_at(header + 8);
  const uint64_t size = f->get_size(abort);
  if (keep > size) throw exception_io_data("the program area runs past the end of the file");
  if (size - keep > section_limit) throw exception_io_data("the tag section is larger than 1 MiB");
  std::string old_section(size_t(size - keep), '\0');
  f->seek(keep, abort);
  f->read_object(old_section.data(), old_section.size(), abort);

  const std::string section = psf_tag_section_edit(old_section, base, edited);
  if (section == old_section) return;  // nothing to write: bytes and times stay

  const t_file_identity identity = f->get_identity(abort);
  // A second name would be split off by a replace; the file is then rewritten in place.
  if (identity.links <= 1 && replace_whole(target, *f, keep, section, identity, abort)) return;
  rewrite_in_place(*f, keep, old_section, section, abort);
}
