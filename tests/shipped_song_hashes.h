#pragma once
// The golden SHA-256 of the shipped song: of its module, and of the WAV file
// the renderer writes. Pinned when the song and the machines were final; a
// deliberate change of the sound updates them.
namespace kzt::test {

inline constexpr char kShippedModuleSha256[] = "e3e196bd664658821a6bc4498d5833734e21f25ce9b81f726c918ecac3984d17";
inline constexpr char kShippedWavSha256[] = "f65646e8cdf166540a1435d3930487c4116d3dbba53b6a9ab9a1c16f0e654e8f";

}  // namespace kzt::test
