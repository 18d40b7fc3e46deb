#pragma once
// The golden SHA-256 of the shipped song: of its module, and of the WAV file
// the renderer writes. Pinned when the song and the machines were final; a
// deliberate change of the sound updates them.
namespace kzt::test {

inline constexpr char kShippedModuleSha256[] = "eaa183229a2e407e9e607ce6e25e70e2de19edb774017a1d4d5ca1fb3f254fef";
inline constexpr char kShippedWavSha256[] = "cb2968c06bce1bfd47cd7603152686d036af78d40a3d1e3fb17a34f8e012af8f";

}  // namespace kzt::test
