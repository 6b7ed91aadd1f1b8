// The physical constants the simulated cell and the analyses share (CODATA 2018).
#pragma once

namespace quellaris {

inline constexpr double kFaraday = 96485.33212;     // C/mol
inline constexpr double kGasConstant = 8.314462618;  // J/(mol K)

}  // namespace quellaris
