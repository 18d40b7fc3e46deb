#pragma once
// The golden SHA-256 of the shipped song: of its module, and of the WAV file
// the renderer writes. Pinned when the song and the machines were final; a
// deliberate change of the sound updates them.
namespace kzt::test {

inline constexpr char kShippedModuleSha256[] = "dcde861f8478c784d1f3c295645245da780d385beb9ed3237fe1b2f6632a9fe1";
inline constexpr char kShippedWavSha256[] = "01c786c95d40cbdda3860f52287d72942ab68ac18be7fc99933dcd0d8ae6a63a";

}  // namespace kzt::test
