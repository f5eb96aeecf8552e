// One record of the record set packed into one string, so that a collection of tens of
// thousands of records costs little more than its text:
//
//   [flags][null mask, one bit per column][end offset per column][the values, back to back]
//
// The end offsets are 16-bit while a record's values total at most 65,535 bytes, else 32-bit
// (flag kWideEnds). Reading a value costs two offset loads; nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tarnova {

class PackedRecordCodec {
 public:
  explicit PackedRecordCodec(size_t columns = 0)
      : columns_(columns), mask_bytes_((columns + 7) / 8) {}

  size_t columns() const { return columns_; }

  // A record whose column c holds value_of(c) (nullopt: Null), for c below columns(). The values
  // are copied once, into a string of exactly the record's size. Values totalling more than
  // 4 GiB throw tarnova::Error 6.
  template <typename ValueOf>
  std::string Pack(const ValueOf& value_of) const;

  // Column `column` of a record that Pack() made: nullopt for Null. The view lies in `packed`.
  std::optional<std::string_view> Value(std::string_view packed, size_t column) const {
    if (static_cast<unsigned char>(packed[1 + column / 8]) & (1u << (column % 8))) {
      return std::nullopt;
    }
    const size_t width = (static_cast<unsigned char>(packed[0]) & kWideEnds) ? 4 : 2;
    const char* ends = packed.data() + 1 + mask_bytes_;
    auto end_of = [&](size_t c) -> size_t {
      if (width == 2) {
        uint16_t v;
        std::memcpy(&v, ends + c * 2, 2);
        return v;
      }
      uint32_t v;
      std::memcpy(&v, ends + c * 4, 4);
      return v;
    };
    const size_t begin = column == 0 ? 0 : end_of(column - 1);
    const size_t text = 1 + mask_bytes_ + columns_ * width;
    return packed.substr(text + begin, end_of(column) - begin);
  }

 private:
  static constexpr unsigned char kWideEnds = 1;
  [[noreturn]] static void FailTooLarge();

  size_t columns_;
  size_t mask_bytes_;
};

template <typename ValueOf>
std::string PackedRecordCodec::Pack(const ValueOf& value_of) const {
  uint64_t total = 0;
  for (size_t c = 0; c < columns_; ++c) {
    if (const std::optional<std::string_view> value = value_of(c)) total += value->size();
  }
  if (total > std::numeric_limits<uint32_t>::max()) FailTooLarge();
  const bool wide = total > std::numeric_limits<uint16_t>::max();
  const size_t width = wide ? 4 : 2;
  const size_t ends = 1 + mask_bytes_;
  const size_t text = ends + columns_ * width;
  std::string out;
  out.reserve(text + static_cast<size_t>(total));
  out.resize(text, '\0');
  out[0] = static_cast<char>(wide ? kWideEnds : 0);
  size_t end = 0;
  for (size_t c = 0; c < columns_; ++c) {
    if (const std::optional<std::string_view> value = value_of(c)) {
      out.append(*value);
      end += value->size();
    } else {
      out[1 + c / 8] = static_cast<char>(out[1 + c / 8] | (1 << (c % 8)));
    }
    if (wide) {
      const auto end32 = static_cast<uint32_t>(end);
      std::memcpy(out.data() + ends + c * 4, &end32, 4);
    } else {
      const auto end16 = static_cast<uint16_t>(end);
      std::memcpy(out.data() + ends + c * 2, &end16, 2);
    }
  }
  return out;
}

}  // namespace tarnova
