/*
 * Answers with fixed values; the bundle identifier passed to resetAll is ignored.
 */
#include "Platform/Privacy.h"

namespace Platform::Privacy {
QString resetAll(const QString &) { return QStringLiteral("reset"); }
bool screenRecordingGranted() { return true; }
bool inputMonitoringGranted() { return true; }
} // namespace Platform::Privacy
