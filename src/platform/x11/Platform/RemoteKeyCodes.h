#pragma once
// The receiver's key codes (the virtual key codes of the Mac keyboard, 0 to
// 127) and the X keysym of the same key. Codes outside the table, and codes of
// keys a PC keyboard does not have, map to nothing and are ignored.

#include <cstdint>
#include <optional>

namespace Platform {

inline constexpr std::uint32_t kRemoteKeyCodeCount = 128;

// The keysym for a receiver key code; nothing for an unknown code.
std::optional<std::uint32_t> remoteKeyCodeToKeysym(std::int64_t code);

} // namespace Platform
