// CommaLocale: a German locale (decimal comma) current for one test, the "C" locale again afterwards.
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quellaris::testing {

// Builds the locale with localedef into the test's own directory when the system has none installed.
class CommaLocale {
 public:
  CommaLocale() {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {
      ok_ = true;
      return;
    }
    const std::string target = dir_.File("de_DE.UTF-8");
    // localedef exits non-zero for mere warnings, so judge by what it left behind.
    (void)std::system(("localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1").c_str());
    if (!std::filesystem::exists(target + "/LC_NUMERIC")) return;
    locpath_.emplace("LOCPATH", dir_.path().c_str());
    ok_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;
  bool ok() const { return ok_; }

 private:
  TempDir dir_;
  std::optional<ScopedEnv> locpath_;
  bool ok_ = false;
};

}  // namespace quellaris::testing
