/*
 * Reads a typed byte stream and checks it against a table of known type numbers. Byte gets go
 * through Need, so each either has all its bytes and moves at_ past them, or leaves at_ alone and
 * puts the reader in its lasting error state. Callers can therefore chain gets and look at the
 * error once.
 */
#include "files/object_stream.h"

#include <algorithm>
#include <cstring>

namespace quellaris {

void StreamTypeRegistry::Register(Type type) {
  auto found = std::find_if(types_.begin(), types_.end(), [&](const Type& t) { return t.number == type.number; });
  if (found != types_.end()) {
    *found = type;
  } else {
    types_.push_back(type);
  }
}

// The pointer holds only until the next Register, which may move the entries.
const StreamTypeRegistry::Type* StreamTypeRegistry::Find(std::uint16_t number) const {
  for (const Type& t : types_) {
    if (t.number == number) return &t;
  }
  return nullptr;
}

const StreamTypeRegistry& ExperimentStreamTypes() {
  static const StreamTypeRegistry registry = [] {
    StreamTypeRegistry r;
    r.Register({kPointCollectionType, "PointCollection"});
    r.Register({kDataPointType, "DataPoint"});
    r.Register({kMethodItemType, "MethodItem"});
    return r;
  }();
  return registry;
}

bool ObjectStreamReader::Need(std::size_t n) {
  if (!ok()) return false;
  // at_ never passes the end, so the subtraction cannot wrap, whereas at_ + n could for a huge n.
  if (bytes_.size() - at_ < n) {
    Fail("the file ends at byte " + std::to_string(bytes_.size()) + " in the middle of an object");
    return false;
  }
  return true;
}

std::optional<std::uint16_t> ObjectStreamReader::GetTypeNumber() {
  // Taken before GetWord moves at_, so the message names where the number starts.
  const std::size_t where = at_;
  std::uint16_t number = 0;
  if (!GetWord(number)) return std::nullopt;
  if (number != kNullObjectType && types_.Find(number) == nullptr) {
    Fail("unknown object type number " + std::to_string(number) + " at byte " + std::to_string(where));
    return std::nullopt;
  }
  return number;
}

bool ObjectStreamReader::GetWord(std::uint16_t& word) {
  if (!Need(2)) return false;
  // Low byte first: 0x76 0x02 gives 118 + 2 * 256 = 630.
  word = static_cast<std::uint16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
  at_ += 2;
  return true;
}

bool ObjectStreamReader::GetReal48(Real48& value) {
  Real48::Bytes raw;
  if (!GetBytes(raw)) return false;
  value = Real48::FromBytes(raw);
  return true;
}

bool ObjectStreamReader::GetBytes(std::span<std::uint8_t> out) {
  if (!Need(out.size())) return false;
  std::memcpy(out.data(), bytes_.data() + at_, out.size());
  at_ += out.size();
  return true;
}

void ObjectStreamReader::Fail(std::string reason) {
  if (ok()) error_ = std::move(reason);
}

}  // namespace quellaris
