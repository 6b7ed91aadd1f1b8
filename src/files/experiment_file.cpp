#include "files/experiment_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>

#include "files/method_item.h"
#include "files/object_stream.h"

namespace quellaris {

// The type number of a sample as the two bytes read on this little-endian machine.
constexpr std::uint16_t kDataPointTypeLE = kDataPointType;
static_assert(std::endian::native == std::endian::little, "the sample reader compares little-endian words");

static_assert(sizeof(DataPoint) == 12 && std::is_trivially_copyable_v<DataPoint>,
              "a DataPoint must be its two 6-byte images and nothing else");

std::string WriteError::Text() const {
  if (diskFull) return io.path + ": Cannot write. Full disk.";
  return io.Text();
}

std::vector<std::uint8_t> EncodeExperiment(const PointCollection& points, const MethodRecord& method) {
  ObjectStreamWriter out(8 + 14 * points.count() + 753);
  out.PutTypeNumber(kPointCollectionType);
  out.PutWord(static_cast<std::uint16_t>(points.count() + 1));
  out.PutWord(static_cast<std::uint16_t>(points.limit()));
  out.PutWord(static_cast<std::uint16_t>(points.delta()));
  for (const DataPoint& p : points.points()) {
    out.PutTypeNumber(kDataPointType);
    out.PutReal48(p.time);
    out.PutReal48(p.current);
  }
  out.PutTypeNumber(kMethodItemType);
  MethodItem{method}.Store(out);
  return std::move(out).Take();
}

Result<Experiment, std::string> DecodeExperiment(std::span<const std::uint8_t> bytes) {
  ObjectStreamReader in(bytes, ExperimentStreamTypes());
  const auto type = in.GetTypeNumber();
  if (!type) return Failure{in.error()};
  if (*type == kNullObjectType) return Failure{std::string("the file holds a null object")};
  if (*type != kPointCollectionType) {
    return Failure{"the file holds a " + std::string(ExperimentStreamTypes().Find(*type)->name) +
                   ", not a collection of samples"};
  }

  std::uint16_t rawCount = 0, rawLimit = 0, rawDelta = 0;
  in.GetWord(rawCount);
  in.GetWord(rawLimit);
  in.GetWord(rawDelta);
  if (!in.ok()) return Failure{in.error()};
  const int count = static_cast<std::int16_t>(rawCount);
  const int limit = static_cast<std::int16_t>(rawLimit);
  const int delta = static_cast<std::int16_t>(rawDelta);
  if (count <= 0) return Failure{std::string("the collection is empty")};
  if (count > PointCollection::kMaxCapacity) {
    return Failure{"the collection holds " + std::to_string(count) + " items, more than 16380"};
  }

  // The samples are read straight from the bytes while they are well-formed samples; the first
  // item that is not one goes through the stream, which says what is wrong with it.
  const std::size_t samples = static_cast<std::size_t>(count - 1);
  std::vector<DataPoint> points(samples);
  constexpr std::size_t kItem = 2 + 12;
  const std::span<const std::uint8_t> rest = in.remaining();
  const std::size_t whole = std::min(samples, rest.size() / kItem);
  const std::uint8_t* item = rest.data();
  std::size_t k = 0;
  for (; k < whole; ++k, item += kItem) {
    std::uint16_t type;
    std::memcpy(&type, item, 2);
    if (type != kDataPointTypeLE) break;
    // A sample is stored as its time image then its current image, which is exactly the object
    // representation of DataPoint (checked above), so one copy takes both.
    std::memcpy(&points[k], item + 2, sizeof(DataPoint));
  }
  in.Advance(k * kItem);
  if (k < samples) {
    const auto itemType = in.GetTypeNumber();
    if (!itemType) return Failure{in.error()};
    if (*itemType == kDataPointType) {
      in.Fail("the file ends inside sample " + std::to_string(k));
      return Failure{in.error()};
    }
    return Failure{"item " + std::to_string(k) + " of " + std::to_string(count) + " is " +
                   (*itemType == kNullObjectType ? std::string("a null object")
                                                 : "a " + std::string(ExperimentStreamTypes().Find(*itemType)->name)) +
                   ", not a sample"};
  }
  Experiment experiment{PointCollection(std::max(limit, count), delta, std::move(points)), MethodRecord{}};

  const auto lastType = in.GetTypeNumber();
  if (!lastType) return Failure{in.error()};
  if (*lastType != kMethodItemType) return Failure{std::string("the last item of the collection is not a method")};
  MethodItem methodItem;
  if (!MethodItem::Load(in, methodItem)) return Failure{in.error()};
  experiment.method = methodItem.method;
  return experiment;
}

namespace {

struct PageAlignedBuffer {
  static constexpr std::align_val_t kAlignment{4096};
  std::uint8_t* data = new (kAlignment) std::uint8_t[kLongestExperiment];
  PageAlignedBuffer() = default;
  PageAlignedBuffer(const PageAlignedBuffer&) = delete;
  PageAlignedBuffer& operator=(const PageAlignedBuffer&) = delete;
  ~PageAlignedBuffer() { ::operator delete[](data, kAlignment); }
};

}  // namespace

Result<Experiment, LoadError> LoadExperiment(const std::string& path) {
  // One buffer per thread, kept between loads, so a full experiment is read in one call without
  // asking the system for fresh memory each time. It starts on a page boundary: the kernel copies
  // a file into a buffer that is not cache-line aligned several times slower.
  static thread_local PageAlignedBuffer buffer;
  auto read = ReadFileInto(path, std::span(buffer.data, kLongestExperiment));
  if (!read) return Failure{LoadError{path, "cannot be read: " + read.error().detail}};
  auto decoded = DecodeExperiment(std::span<const std::uint8_t>(buffer.data, *read));
  if (!decoded) return Failure{LoadError{path, decoded.error()}};
  return std::move(decoded).value();
}

Result<Done, WriteError> CheckRoomFor(const std::string& path, std::uint64_t needed, const FreeSpaceProbe& freeSpace) {
  auto target = ResolveWriteTarget(path);
  if (!target) return Failure{WriteError{false, target.error()}};
  const auto free = freeSpace ? freeSpace(DirectoryOf(*target)) : std::nullopt;
  if (free && *free < needed) return Failure{WriteError{true, MakeIoError(IoStep::Write, 0, path)}};
  return Done{};
}

Result<Done, WriteError> SaveExperiment(const std::string& path, const PointCollection& points,
                                        const MethodRecord& method, const FreeSpaceProbe& freeSpace) {
  if (auto room = CheckRoomFor(path, kExperimentFreeSpaceNeeded, freeSpace); !room) return room;
  if (points.count() + 1 > static_cast<std::size_t>(PointCollection::kMaxCapacity)) {
    // The file could never be opened again; refuse rather than write it.
    IoError tooMany = MakeIoError(IoStep::Write, 0, path);
    tooMany.detail = "more than 16379 samples cannot be stored in one experiment file";
    return Failure{WriteError{false, tooMany}};
  }
  const auto image = EncodeExperiment(points, method);
  auto written = WriteFileAtomically(path, std::span<const std::uint8_t>(image));
  if (!written) return Failure{WriteError{false, written.error()}};
  return Done{};
}

}  // namespace quellaris
