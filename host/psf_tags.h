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
// The "[TAG]" section that stands for info.
std::string psf_tag_section(const file_info& info);
// Rewrites path's tag section from info. The file is replaced as a whole: a failure at any
// point leaves the old file in place. exception_io_data when path is not a PSF1 file.
void psf_tag_writer(const char* path, const file_info& info, abort_callback& abort);
