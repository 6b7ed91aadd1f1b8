// Save, load and text export of a full experiment, each beside the plain system calls it rests on.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench_scratch.h"
#include "files/experiment_file.h"
#include "files/text_export.h"
#include "platform/file_access.h"

namespace quellaris {
namespace {

constexpr int kSamples = 16001;

// A run of 160 s at 10 ms: a decaying current with a little noise, as a real cell gives.
PointCollection FullRun() {
  PointCollection points;
  std::srand(7);
  for (int k = 0; k < kSamples; ++k) {
    const long double t = k * 0.01L;
    const long double i = 2e-7L + 8e-7L / std::sqrt(t + 0.01L) + (std::rand() % 1000 - 500) * 1e-12L;
    points.Insert({*Real48::FromValue(t), *Real48::FromValue(i)});
  }
  return points;
}

struct Fixture {
  ScratchDir scratch;
  const std::string& dir = scratch.path();
  PointCollection points = FullRun();
  MethodRecord method = MethodRecord::Defaults();
  std::vector<std::uint8_t> image = EncodeExperiment(points, method);
  AxisRange time, current;

  Fixture() {
    time = *ParseTimeAxis("0", "100 s");
    current = *ParseCurrentAxis("-1", "1 uA");
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_SaveExperiment(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string path = f.dir + "/save.qls";
  for (auto _ : state) {
    if (!SaveExperiment(path, f.points, f.method).ok()) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.image.size()));
}
BENCHMARK(BM_SaveExperiment)->Unit(benchmark::kMicrosecond);

// The same bytes in one write() over the old file: fast, but a crash part-way loses the file.
void BM_BaselinePlainWrite(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string path = f.dir + "/plain.qls";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::write(fd, f.image.data(), f.image.size()) != static_cast<ssize_t>(f.image.size())) state.SkipWithError("w");
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.image.size()));
}
BENCHMARK(BM_BaselinePlainWrite)->Unit(benchmark::kMicrosecond);

// A plain temporary file flushed to disk and renamed over the target: the durability Save gives.
void BM_BaselineTempAndRename(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string path = f.dir + "/renamed.qls";
  const std::string temporary = path + ".tmp";
  for (auto _ : state) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::write(fd, f.image.data(), f.image.size()) != static_cast<ssize_t>(f.image.size())) state.SkipWithError("w");
    ::fsync(fd);
    ::close(fd);
    ::rename(temporary.c_str(), path.c_str());
    const int dirFd = ::open(f.dir.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dirFd);
    ::close(dirFd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.image.size()));
}
BENCHMARK(BM_BaselineTempAndRename)->Unit(benchmark::kMicrosecond);

void BM_LoadExperiment(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string path = f.dir + "/load.qls";
  if (!SaveExperiment(path, f.points, f.method).ok()) state.SkipWithError("save failed");
  for (auto _ : state) {
    auto loaded = LoadExperiment(path);
    if (!loaded || loaded->points.count() != kSamples) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.image.size()));
}
BENCHMARK(BM_LoadExperiment)->Unit(benchmark::kMicrosecond);

// Room for the read on a page boundary, as the loader keeps it. A plain vector of this size gets
// its own mapping from the heap once the benchmarks before have run, and starts 16 bytes past a
// page boundary: the kernel copies a file into a buffer a few bytes past a page boundary about six
// times slower, which would make the baseline, not the loader, the slow one.
struct PageAlignedBytes {
  static constexpr std::align_val_t kAlignment{4096};
  explicit PageAlignedBytes(std::size_t count) : data(new (kAlignment) std::uint8_t[count]), size(count) {}
  ~PageAlignedBytes() { ::operator delete[](data, kAlignment); }
  PageAlignedBytes(const PageAlignedBytes&) = delete;
  PageAlignedBytes& operator=(const PageAlignedBytes&) = delete;
  std::uint8_t* data;
  std::size_t size;
};

void BM_BaselinePlainRead(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string path = f.dir + "/load.qls";
  if (!SaveExperiment(path, f.points, f.method).ok()) state.SkipWithError("save failed");
  PageAlignedBytes buffer(f.image.size());
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (::read(fd, buffer.data, buffer.size) != static_cast<ssize_t>(buffer.size)) state.SkipWithError("r");
    ::close(fd);
    benchmark::DoNotOptimize(buffer.data);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.image.size()));
}
BENCHMARK(BM_BaselinePlainRead)->Unit(benchmark::kMicrosecond);

void BM_TextExport(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    std::string text = BuildTextExport(f.points.points(), f.method, f.time, f.current);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples * 2);
}
BENCHMARK(BM_TextExport)->Unit(benchmark::kMicrosecond);

// The same numbers, divided by the same unit factors, written with snprintf("%*.*f") as doubles.
void BM_BaselineSnprintf(benchmark::State& state) {
  Fixture& f = Shared();
  const long double timeFactor = f.time.unitFactor.Value();
  const long double currentFactor = f.current.unitFactor.Value();
  std::string text;
  char line[64];
  for (auto _ : state) {
    text.clear();
    text.reserve(20 * kSamples);
    for (const DataPoint& p : f.points.points()) {
      const int n = std::snprintf(line, sizeof line, "%*.*f\t%*.*f\r\n", 7, f.time.decimals,
                                  static_cast<double>(p.time.Value() / timeFactor), 10, f.current.decimals,
                                  static_cast<double>(p.current.Value() / currentFactor));
      text.append(line, static_cast<std::size_t>(n));
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples * 2);
}
BENCHMARK(BM_BaselineSnprintf)->Unit(benchmark::kMicrosecond);

void BM_ExportTextFile(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string path = f.dir + "/export.txt";
  for (auto _ : state) {
    if (!ExportText(path, f.points.points(), f.method, f.time, f.current).ok()) state.SkipWithError("export");
  }
}
BENCHMARK(BM_ExportTextFile)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quellaris
