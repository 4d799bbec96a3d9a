// Between a song's tag section and the host's information record: "game" is the album,
// "year" the date, length and fade are the info fields psf_length and psf_fade (ms), and
// keys beginning with "_" are info fields kept as they are.
#pragma once
#include <string>

#include "platform/sdk/abort_callback.h"
#include "platform/sdk/file_info.h"

struct psf_metadata;

// Fills info from the song's tag lines; never fails.
void psf_tag_reader(const psf_metadata* metadata, file_info& info);
// Applies the change from base (the record read when the file was opened) to edited to the
// file's tag section, keeping every byte the change does not touch; writes nothing when the
// section stays the same. Symbolic links are followed; the file keeps its identity (links,
// owner, permissions): it is replaced as a whole through a temporary beside it, or, where
// that would split its links, change its owner or is impossible in its folder, its tag
// section is rewritten in place (restored when that fails). Writers of one file are
// serialised by a lock on it. exception_io_data when path is not a PSF1 or PSF2 file or the
// edit cannot be carried; the file is then left as it was.
void psf_tag_writer(const char* path, const file_info& base, const file_info& edited,
                    abort_callback& abort);
