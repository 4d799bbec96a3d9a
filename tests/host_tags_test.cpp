// Tags through the loaded component: files in a temporary folder read into records and
// records written back into files.
#include "host_fixture.h"
#include "platform/core/input_helpers.h"
#include "platform/sdk/file_info.h"

using namespace host_test;

namespace {
class HostTags : public host_fixture {
 protected:
  // Writes a PSF1 file with this tag text (after "[TAG]") and reads its record.
  file_info_impl read_tags(const std::string& tags, const std::string& name = "song.psf") {
    path = dir.file(name);
    write_file(path, make_psf(1, "[TAG]" + tags));
    file_info_impl info;
    input_read_info(path.c_str(), info, abort);
    return info;
  }
  // Reads the file's record, lets edit change it and writes it back; returns the new section.
  template <class F>
  std::string edit(F&& f) {
    input_edit_info(path.c_str(), abort, f);
    return tag_section(path);
  }
  std::string meta(const file_info& info, const char* name, size_t value = 0) {
    const char* v = info.meta_get(name, value);
    return v ? v : "<none>";
  }

  std::string path;
  abort_callback_dummy abort;
};

TEST_F(HostTags, GameAndYearBecomeAlbumAndDate) {
  file_info_impl info = read_tags("game=G\nyear=1999");
  EXPECT_EQ(meta(info, "album"), "G");
  EXPECT_EQ(meta(info, "date"), "1999");
  EXPECT_EQ(info.meta_find("game"), pfc_infinite);
  EXPECT_EQ(edit([](file_info&) {}), "[TAG]game=G\nyear=1999");
  EXPECT_EQ(edit([](file_info& i) { i.meta_set("album", "H"); }), "[TAG]game=H\nyear=1999");
  // A date that is not one integer keeps its own name.
  EXPECT_EQ(edit([](file_info& i) { i.meta_set("date", "1999-10-01"); }),
            "[TAG]game=H\ndate=1999-10-01");
}

TEST_F(HostTags, DateWrittenAsYearOnlyWhenOneInteger) {
  read_tags("title=T");
  struct {
    const char* date;
    const char* line;
  } cases[] = {{"1999", "year=1999"}, {" -12", "year= -12"},     {"", "year="},
               {"1999 ", "date=1999 "}, {"99a", "date=99a"},     {"+", "date=+"}};
  for (const auto& c : cases) {
    std::string section = edit([&](file_info& i) { i.meta_set("date", c.date); });
    EXPECT_EQ(section, std::string("[TAG]title=T\n") + c.line) << '"' << c.date << '"';
  }
}

TEST_F(HostTags, RepeatedKeysJoinAndSplitAgain) {
  file_info_impl info = read_tags("artist=A\nartist=B\nartist=C");
  EXPECT_EQ(info.meta_enum_value_count(info.meta_find("artist")), 1u);
  EXPECT_EQ(meta(info, "artist"), "A\r\nB\r\nC");
  EXPECT_EQ(edit([](file_info&) {}), "[TAG]artist=A\nartist=B\nartist=C");
  file_info_impl again;
  input_read_info(path.c_str(), again, abort);
  EXPECT_EQ(meta(again, "artist"), "A\r\nB\r\nC");
}

TEST_F(HostTags, ValueLinesSplitOnlyAtCrLf) {
  read_tags("title=T");
  struct {
    const char* value;
    const char* lines;
    const char* read_back;
  } cases[] = {
      {"A\r\n", "c=A", "A"},                    // nothing after the last CR LF: no empty line
      {"A\r\n\r\nB", "c=A\nc=\nc=B", "A\r\nB"},  // an empty line between is written, not read
      {"x\ry", "c=x\ry", "x\ry"},               // a lone CR does not split
      {"a\r\nb\rc\r\nd", "c=a\nc=b\rc\nc=d", "a\r\nb\rc\r\nd"},  // every CR LF splits
      {"", "c=", "<none>"},
  };
  for (const auto& c : cases) {
    std::string section = edit([&](file_info& i) { i.meta_set("c", c.value); });
    EXPECT_EQ(section, std::string("[TAG]title=T\n") + c.lines);
    file_info_impl back;
    input_read_info(path.c_str(), back, abort);
    EXPECT_EQ(meta(back, "c"), c.read_back);
  }
}

TEST_F(HostTags, AnsiSectionReadAsWindows1252) {
  file_info_impl info = read_tags("title=Caf\xE9 \x80\n_lib=\xE9.psflib");
  EXPECT_EQ(meta(info, "title"), "Caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_STREQ(info.info_get("_lib"), "\xC3\xA9.psflib");
  // Nothing changed: nothing written, the library name's bytes included.
  EXPECT_EQ(edit([](file_info&) {}), "[TAG]title=Caf\xE9 \x80\n_lib=\xE9.psflib");
  // New text the code page holds is written in it.
  EXPECT_EQ(edit([](file_info& i) { i.meta_set("title", "Th\xC3\xA9"); }), "[TAG]title=Th\xE9\n_lib=\xE9.psflib");
  // Text it cannot hold turns the section into UTF-8: the other text lines are converted, the
  // library name keeps its bytes, so that the library is still found.
  EXPECT_EQ(edit([](file_info& i) { i.meta_set("artist", "\xE6\x97\xA5"); }),
            "[TAG]utf8=1\ntitle=Th\xC3\xA9\n_lib=\xE9.psflib\nartist=\xE6\x97\xA5");
  // Marked UTF-8 now: read back unchanged, not converted twice.
  file_info_impl again;
  input_read_info(path.c_str(), again, abort);
  EXPECT_EQ(meta(again, "title"), "Th\xC3\xA9");
  EXPECT_EQ(meta(again, "artist"), "\xE6\x97\xA5");
}

TEST_F(HostTags, Utf8SectionIsNotConverted) {
  file_info_impl info = read_tags("utf8=1\ntitle=Caf\xC3\xA9");
  EXPECT_EQ(meta(info, "title"), "Caf\xC3\xA9");
  EXPECT_EQ(info.meta_find("utf8"), pfc_infinite);
}

TEST_F(HostTags, LengthAndFadeRoundTrip) {
  file_info_impl info = read_tags("length=1:02.25\nfade=8.5");
  EXPECT_STREQ(info.info_get("psf_length"), "62250");
  EXPECT_STREQ(info.info_get("psf_fade"), "8500");
  EXPECT_DOUBLE_EQ(info.get_length(), 70.75);
  EXPECT_EQ(edit([](file_info&) {}), "[TAG]length=1:02.25\nfade=8.5");
  EXPECT_EQ(edit([](file_info& i) { i.info_set("psf_length", "62500"); }), "[TAG]length=1:02.5\nfade=8.5");
}

TEST_F(HostTags, UnreadableLengthFallsBackToTheDefaults) {
  file_info_impl info = read_tags("length=abc\nfade=5");
  EXPECT_FALSE(info.info_exists("psf_length"));
  EXPECT_STREQ(info.info_get("psf_fade"), "5000");
  EXPECT_DOUBLE_EQ(info.get_length(), 180.0);  // 170 s + 10 s, the tag's fade replaced
  // A CR LF line end belongs to the line end, so the host's parser takes the length.
  info = read_tags("length=3:00\r\nfade=1\r\n");
  EXPECT_STREQ(info.info_get("psf_length"), "180000");
  EXPECT_DOUBLE_EQ(info.get_length(), 181.0);
}

TEST_F(HostTags, DefaultsFollowTheSettings) {
  cfg_var* length = host->find_setting(guid_default_length);
  cfg_var* fade = host->find_setting(guid_default_fade);
  ASSERT_TRUE(length && fade);
  std::vector<uint8_t> l = le32(100000), f = le32(2500);
  length->set_data(l.data(), l.size());
  fade->set_data(f.data(), f.size());
  file_info_impl info = read_tags("title=T");
  EXPECT_DOUBLE_EQ(info.get_length(), 102.5);
  l = le32(170000);
  f = le32(10000);
  length->set_data(l.data(), l.size());
  fade->set_data(f.data(), f.size());
}

// Stored values out of range count as the decoder takes them: negative ones as 0.
TEST_F(HostTags, DefaultsOutOfRangeAreClampedAsTheDecoderDoes) {
  cfg_var* length = host->find_setting(guid_default_length);
  cfg_var* fade = host->find_setting(guid_default_fade);
  ASSERT_TRUE(length && fade);
  const struct {
    uint32_t length, fade;
    double seconds;
  } cases[] = {
      {0xFFFFFFFF, 0, 0.0}, {0x80000000, 0x80000000, 0.0}, {0x80000000, 2500, 2.5},
      {0x7FFFFFFF, 0xFFFFFFFF, 2147483.647}, {60000, 0xFFFFFFFF, 60.0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> l = le32(c.length), f = le32(c.fade);
    length->set_data(l.data(), l.size());
    fade->set_data(f.data(), f.size());
    EXPECT_DOUBLE_EQ(read_tags("title=T").get_length(), c.seconds) << std::hex << c.length << " " << c.fade;
  }
  std::vector<uint8_t> l = le32(170000), f = le32(10000);
  length->set_data(l.data(), l.size());
  fade->set_data(f.data(), f.size());
}

TEST_F(HostTags, NoLengthLinesWithoutPsfLength) {
  read_tags("fade=5\ntitle=T");
  // A meta "length" or "fade" is never written, and a fade without a length is kept.
  EXPECT_EQ(edit([](file_info& i) { i.meta_set("length", "3:00"); i.meta_set("FADE", "1"); }),
            "[TAG]fade=5\ntitle=T");
  EXPECT_EQ(edit([](file_info& i) { i.info_set("psf_length", "180000"); i.info_set("psf_fade", "0"); }),
            "[TAG]fade=0\ntitle=T\nlength=3:00");
  // Removing the length takes the fade with it.
  EXPECT_EQ(edit([](file_info& i) { i.info_remove("psf_length"); }), "[TAG]title=T");
}

TEST_F(HostTags, LibrarySurvivesAndLinesComeInOrder) {
  file_info_impl info = read_tags(
      "title=T\n_lib=x.psflib\nartist=A\nartist=B\nfade=5\nlength=3:00\ngame=G\nyear=1999\n"
      "replaygain_track_gain=+1.5 dB\nreplaygain_track_peak=0.912345\n_refresh=50\ncomment=c\n"
      "replaygain_album_gain=-6.27 dB\nreplaygain_album_peak=1");
  EXPECT_STREQ(info.info_get("_lib"), "x.psflib");
  EXPECT_STREQ(info.info_get("_refresh"), "50");
  EXPECT_STREQ(info.info_get("codec"), "PSF");
  EXPECT_STREQ(info.info_get("samplerate"), "44100");
  EXPECT_STREQ(info.info_get("channels"), "2");
  replaygain_info rg = info.get_replaygain();
  EXPECT_FLOAT_EQ(rg.m_track_gain, 1.5f);
  EXPECT_FLOAT_EQ(rg.m_track_peak, 0.912345f);
  EXPECT_FLOAT_EQ(rg.m_album_gain, -6.27f);
  EXPECT_FLOAT_EQ(rg.m_album_peak, 1.0f);
  EXPECT_EQ(info.meta_find("replaygain_track_gain"), pfc_infinite);
  const std::string tagged = tag_section(path);
  EXPECT_EQ(edit([](file_info&) {}), tagged);
  // The same record written into a file without tags: every line in the writer's order.
  path = dir.file("bare.psf");
  write_file(path, make_psf(1, ""));
  EXPECT_EQ(edit([&](file_info& i) { i.copy(info); }),
            "[TAG]utf8=1\n_lib=x.psflib\n_refresh=50\ntitle=T\nartist=A\nartist=B\ngame=G\n"
            "year=1999\ncomment=c\nlength=3:00\nfade=5\nreplaygain_track_gain=+1.50 dB\n"
            "replaygain_track_peak=0.912345\nreplaygain_album_gain=-6.27 dB\n"
            "replaygain_album_peak=1.000000");
}

TEST_F(HostTags, WriterKeepsTheProgramAndDropsTheOldSection) {
  std::string original = make_psf(1, "[TAG]title=Old\nartist=X");
  path = dir.file("keep.minipsf");
  write_file(path, original);
  edit([](file_info& i) { i.meta_set("title", "New"); i.meta_remove_field("artist"); });
  std::string now = read_file(path);
  size_t end = program_end(original);
  EXPECT_EQ(now.substr(0, end), original.substr(0, end));
  EXPECT_EQ(now.substr(end), "[TAG]title=New");
  // Nothing is left beside it.
  EXPECT_EQ(temporaries(dir.path), "");
}

TEST_F(HostTags, EmptyRecordWritesTheMarkerLine) {
  read_tags("title=T");
  EXPECT_EQ(edit([](file_info& i) { i.meta_remove_field("title"); }), "[TAG]utf8=1\n");
}

TEST_F(HostTags, FilesWithoutTagsRead) {
  path = dir.file("bare.psf");
  write_file(path, make_psf(1, ""));
  file_info_impl info;
  input_read_info(path.c_str(), info, abort);
  EXPECT_EQ(info.meta_get_count(), 0u);
  EXPECT_DOUBLE_EQ(info.get_length(), 180.0);
  EXPECT_EQ(edit([](file_info& i) { i.meta_set("title", "T"); }), "[TAG]utf8=1\ntitle=T");
}

TEST_F(HostTags, TrackOtherThanZeroIsRefused) {
  read_tags("title=T");
  auto entry = host->services<input_entry>().at(0);
  service_ptr_t<input_info_writer> writer;
  entry->open_for_info_write(writer, {}, path.c_str(), abort);
  EXPECT_EQ(writer->get_subsong_count(), 1u);
  EXPECT_EQ(writer->get_subsong(0), 0u);
  file_info_impl info;
  EXPECT_THROW(writer->get_info(1, info, abort), exception_io_data);
  EXPECT_THROW(writer->set_info(1, info, abort), exception_io_data);
  EXPECT_NO_THROW(writer->get_info(0, info, abort));
  EXPECT_NO_THROW(writer->commit(abort));
}

TEST_F(HostTags, BadFilesRaiseDataErrors) {
  write_file(dir.file("junk.psf"), "this is no container");
  file_info_impl info;
  EXPECT_THROW(input_read_info(dir.file("junk.psf").c_str(), info, abort), exception_io_data);
  EXPECT_THROW(input_read_info(dir.file("missing.psf").c_str(), info, abort), exception_io_data);
  // A container of another version reads, but its tags are never rewritten.
  std::string psf3 = make_psf(3, "[TAG]title=Three");
  path = dir.file("three.psf");
  write_file(path, psf3);
  input_read_info(path.c_str(), info, abort);
  EXPECT_EQ(meta(info, "title"), "Three");
  EXPECT_THROW(input_edit_info(path.c_str(), abort, [](file_info& i) { i.meta_set("title", "X"); }),
               exception_io_data);
  EXPECT_EQ(read_file(path), psf3);
}

TEST_F(HostTags, OpensThroughTheHostsFile) {
  read_tags("title=T");
  service_ptr_t<file> hint;
  filesystem::g_open(hint, path.c_str(), open_mode_read, abort);
  hint->seek(7, abort);  // wherever the host left it
  auto entry = host->services<input_entry>().at(0);
  service_ptr_t<input_info_reader> reader;
  entry->open_for_info_read(reader, hint, path.c_str(), abort);
  EXPECT_EQ(reader->get_file_stats(abort).m_size, read_file(path).size());
  file_info_impl info;
  reader->get_info(0, info, abort);
  EXPECT_EQ(meta(info, "title"), "T");
}

TEST_F(HostTags, FileStatsAreTheFilesOwn) {
  read_tags("title=T");
  auto entry = host->services<input_entry>().at(0);
  service_ptr_t<input_info_reader> reader;
  entry->open_for_info_read(reader, {}, path.c_str(), abort);
  t_filestats stats = reader->get_file_stats(abort);
  EXPECT_EQ(stats.m_size, read_file(path).size());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(stats.m_timestamp, (uint64_t(st.st_mtim.tv_sec) + 11644473600u) * 10000000u +
                                   uint64_t(st.st_mtim.tv_nsec) / 100u);
}
}  // namespace
