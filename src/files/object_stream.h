// ObjectStream: the typed object stream of experiment files (type number, then the object's bytes).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/real48.h"

namespace quellaris {

inline constexpr std::uint16_t kNullObjectType = 0;
inline constexpr std::uint16_t kPointCollectionType = 50;
inline constexpr std::uint16_t kDataPointType = 630;
inline constexpr std::uint16_t kMethodItemType = 631;

// The object types a stream knows by number.
class StreamTypeRegistry {
 public:
  struct Type {
    std::uint16_t number;
    std::string_view name;
  };
  void Register(Type type);
  const Type* Find(std::uint16_t number) const;

 private:
  std::vector<Type> types_;
};

// The registry of experiment files: PointCollection (50), DataPoint (630), MethodItem (631).
const StreamTypeRegistry& ExperimentStreamTypes();

// Puts objects into a memory buffer; the file is written from it in one piece.
class ObjectStreamWriter {
 public:
  explicit ObjectStreamWriter(std::size_t expectedBytes = 0) { bytes_.resize(expectedBytes); }

  void PutTypeNumber(std::uint16_t number) { PutWord(number); }
  void PutWord(std::uint16_t word) {
    const std::uint8_t le[2] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8)};
    PutBytes(le);
  }
  void PutReal48(const Real48& value) { PutBytes(value.bytes()); }
  void PutBytes(std::span<const std::uint8_t> bytes) {
    if (bytes_.size() - at_ < bytes.size()) bytes_.resize(std::max(2 * bytes_.size(), at_ + bytes.size()));
    std::memcpy(bytes_.data() + at_, bytes.data(), bytes.size());
    at_ += bytes.size();
  }

  std::vector<std::uint8_t> Take() && {
    bytes_.resize(at_);
    return std::move(bytes_);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Gets objects from bytes read from a file. Any failure sets a sticky error state with a reason;
// once in error every further get fails.
class ObjectStreamReader {
 public:
  ObjectStreamReader(std::span<const std::uint8_t> bytes, const StreamTypeRegistry& types)
      : bytes_(bytes), types_(types) {}

  // A type number: 0 is a null object; a number the registry does not know sets the error state.
  std::optional<std::uint16_t> GetTypeNumber();
  bool GetWord(std::uint16_t& word);
  bool GetReal48(Real48& value);
  bool GetBytes(std::span<std::uint8_t> out);

  // The bytes not read yet, for readers that take many small objects at once.
  std::span<const std::uint8_t> remaining() const { return bytes_.subspan(at_); }
  void Advance(std::size_t n) { at_ += std::min(n, bytes_.size() - at_); }

  void Fail(std::string reason);
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::size_t offset() const { return at_; }

 private:
  bool Need(std::size_t n);

  std::span<const std::uint8_t> bytes_;
  const StreamTypeRegistry& types_;
  std::size_t at_ = 0;
  std::string error_;
};

}  // namespace quellaris
