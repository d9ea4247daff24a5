#pragma once
// The mirror receiver's installation settings: its 6-byte hardware address
// ("mirrorHardwareAddress", "xx:xx:xx:xx:xx:xx") and its private key (a PEM
// file named by "mirrorPrivateKeyFile"). A value that cannot be used is
// logged as an error and the default serves instead, so the receiver always
// listens; the user's own setting is left as it is.
//
// Thread rule: main thread (user defaults).

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace MirrorRxSettings {

// Six hexadecimal parts of one or two digits each, separated by ':'.
std::optional<std::array<std::uint8_t, 6>> parseHardwareAddress(const QString &text);

// A locally administered unicast address derived from the machine's id, the
// same at every launch (random when the machine has no id).
std::array<std::uint8_t, 6> defaultHardwareAddress();

// The configured address; without a setting the default is stored as the
// setting; a setting that does not parse gives the default.
std::array<std::uint8_t, 6> hardwareAddress();

// "<config folder>/mirror-key.pem".
QString defaultKeyFile();

// The PEM text of the receiver's key. The configured file is made when
// missing; when it cannot be read, made or holds no key, the key at the
// default place serves (made there when missing; a default file without a key
// is moved aside to "<name>.unusable" and made anew). Empty only when no key
// can be made at all.
std::string privateKeyPem();

} // namespace MirrorRxSettings
