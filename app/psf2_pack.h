// `kelvo pack` for PSF2: a directory tree as the reserved area, each file in zlib blocks.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

constexpr uint32_t psf2_pack_default_block_size = 0x20000;

// The reserved area for the tree under dir: every regular file split into blocks of
// block_size bytes, entries sorted by name. Empty with error set when a name is longer than
// 35 bytes, a file exceeds 16 MiB, a directory is reached through a link, the tree nests
// deeper, holds more entries, files or bytes than the reader keeps, or the area would not
// fit 32-bit offsets.
std::vector<uint8_t> psf2_pack_tree(const std::filesystem::path& dir, uint32_t block_size,
                                    std::string& error);

// True when the top of the tree under dir holds the module image psf2.irx (any letter case).
bool psf2_pack_has_module(const std::filesystem::path& dir);

// True for the PSF2 kinds: psf2, minipsf2, psf2lib.
bool psf2_pack_kind(const std::string& kind);

// Packs the tree under tree_dir with the tags (texts "key=value" and tags files) into
// output as the given PSF2 kind. A one-line error and 1 on failure, 0 on success.
int psf2_pack_command(const std::string& kind, const std::string& tree_dir,
                      const std::string& output, uint32_t block_size,
                      const std::vector<std::string>& tag_texts,
                      const std::vector<std::string>& tag_files);
