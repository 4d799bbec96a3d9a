// File-information records: meta fields (several values each), info fields (one value
// each), replay-gain data and a duration in seconds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct replaygain_info {
  static constexpr float gain_invalid = -1000.0f;
  static constexpr float peak_invalid = -1.0f;
  float m_album_gain = gain_invalid;
  float m_track_gain = gain_invalid;
  float m_album_peak = peak_invalid;
  float m_track_peak = peak_invalid;

  bool is_album_gain_present() const { return m_album_gain != gain_invalid; }
  bool is_track_gain_present() const { return m_track_gain != gain_invalid; }
  bool is_album_peak_present() const { return m_album_peak != peak_invalid; }
  bool is_track_peak_present() const { return m_track_peak != peak_invalid; }
  // The parser: "replaygain_track_gain" and the three others (any letter case), with a
  // value such as "+1.50 dB" or "0.912345". False when the name is not one of the four or
  // the value is not a number; the item is left alone then.
  bool set_from_meta(const char* name, const char* value);
};

constexpr size_t pfc_infinite = ~size_t(0);

class file_info {
 public:
  virtual ~file_info() = default;

  // Meta fields, names compared without regard to case (UTF-8 aware).
  virtual size_t meta_get_count() const = 0;
  virtual const char* meta_enum_name(size_t index) const = 0;
  virtual size_t meta_enum_value_count(size_t index) const = 0;
  virtual const char* meta_enum_value(size_t index, size_t value) const = 0;
  virtual size_t meta_find(const char* name) const = 0;  // pfc_infinite when absent
  // Replaces every value of the field with this one.
  virtual void meta_set(const char* name, const char* value) = 0;
  // Adds a value (a new field when absent).
  virtual void meta_add(const char* name, const char* value) = 0;
  virtual void meta_modify_value(size_t index, size_t value, const char* text) = 0;
  virtual void meta_remove_index(size_t index) = 0;

  // Info fields, names compared without regard to ASCII case.
  virtual size_t info_get_count() const = 0;
  virtual const char* info_enum_name(size_t index) const = 0;
  virtual const char* info_enum_value(size_t index) const = 0;
  virtual size_t info_find(const char* name) const = 0;  // pfc_infinite when absent
  virtual void info_set(const char* name, const char* value) = 0;
  virtual void info_remove_index(size_t index) = 0;

  virtual replaygain_info get_replaygain() const = 0;
  virtual void set_replaygain(const replaygain_info& info) = 0;
  virtual double get_length() const = 0;
  virtual void set_length(double seconds) = 0;

  // Helpers over the above.
  const char* meta_get(const char* name, size_t value) const;  // null when absent
  bool meta_remove_field(const char* name);
  const char* info_get(const char* name) const;  // null when absent
  bool info_exists(const char* name) const { return info_find(name) != pfc_infinite; }
  void info_set_int(const char* name, int64_t value);
  bool info_remove(const char* name);
  // Hands the pair to the replay-gain parser; true when it set an item.
  bool info_set_replaygain(const char* name, const char* value);
  void reset();
  void copy(const file_info& source);
};

// Plain storage of a record, in insertion order.
class file_info_impl final : public file_info {
 public:
  file_info_impl() = default;
  file_info_impl(const file_info_impl& other) : file_info() { copy(other); }
  file_info_impl& operator=(const file_info_impl& other) {
    if (this != &other) copy(other);
    return *this;
  }

  size_t meta_get_count() const override { return meta_.size(); }
  const char* meta_enum_name(size_t index) const override;
  size_t meta_enum_value_count(size_t index) const override;
  const char* meta_enum_value(size_t index, size_t value) const override;
  size_t meta_find(const char* name) const override;
  void meta_set(const char* name, const char* value) override;
  void meta_add(const char* name, const char* value) override;
  void meta_modify_value(size_t index, size_t value, const char* text) override;
  void meta_remove_index(size_t index) override;

  size_t info_get_count() const override { return info_.size(); }
  const char* info_enum_name(size_t index) const override;
  const char* info_enum_value(size_t index) const override;
  size_t info_find(const char* name) const override;
  void info_set(const char* name, const char* value) override;
  void info_remove_index(size_t index) override;

  replaygain_info get_replaygain() const override { return replaygain_; }
  void set_replaygain(const replaygain_info& info) override { replaygain_ = info; }
  double get_length() const override { return length_; }
  void set_length(double seconds) override { length_ = seconds; }

 private:
  struct meta_field {
    std::string name;
    std::vector<std::string> values;
  };
  struct info_field {
    std::string name, value;
  };
  std::vector<meta_field> meta_;
  std::vector<info_field> info_;
  replaygain_info replaygain_;
  double length_ = 0;
};
