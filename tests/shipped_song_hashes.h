#pragma once
// The golden SHA-256 of the shipped song: of its module, and of the WAV file
// the renderer writes. Pinned when the song and the machines were final; a
// deliberate change of the sound updates them.
namespace kzt::test {

inline constexpr char kShippedModuleSha256[] = "50da1582a9651367ef17134e35b1b582355df7772a9ca3dfb18771fc12722345";
inline constexpr char kShippedWavSha256[] = "c037af5cceefec583f4b4673b234eb002cca5e58317fe64a9418507a437313f7";

}  // namespace kzt::test
