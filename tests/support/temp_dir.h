// TempDir: a fresh directory for one test, removed with everything in it afterwards.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace quellaris::testing {

// Gives a test a directory under the system's temporary path that is deleted with the object, and
// free functions that read or write whole files as raw bytes or build a path below
// QUELLARIS_FIXTURES.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "quellaris-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // A test may have taken away its own rights to the directory, and remove_all could then not
    // empty it. Errors are dropped, as a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string Fixture(const std::string& name) { return std::string(QUELLARIS_FIXTURES) + "/" + name; }

}  // namespace quellaris::testing
