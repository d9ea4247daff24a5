/*
 * Accepts the player calls and does nothing with them.
 */
#include "HostPreview/VECAudioStreamPlayer.h"

VECAudioStreamPlayer::VECAudioStreamPlayer(double, unsigned, unsigned, unsigned, unsigned, unsigned) {}
void VECAudioStreamPlayer::play(const QByteArray &) {}
void VECAudioStreamPlayer::stop() {}
