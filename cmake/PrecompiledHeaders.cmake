# Precompiled headers: Qt, fmt, gtest and the standard library are most of
# every translation unit's front-end time. One header set per kind of target;
# targets of the same kind and flags reuse one precompiled header
# (target_precompile_headers REUSE_FROM) instead of making their own.
set(VEMORA_PCH_STD
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque> <functional>
  <map> <memory> <mutex> <optional> <string> <string_view> <thread> <utility> <vector>)
set(VEMORA_PCH_QTCORE ${VEMORA_PCH_STD}
  <QByteArray> <QDateTime> <QJsonObject> <QList> <QMap> <QObject> <QPointer> <QString> <QStringList>
  <QTimer> <QVariant> <QVariantMap> <fmt/format.h>)
set(VEMORA_PCH_QTWIDGETS ${VEMORA_PCH_QTCORE}
  <QApplication> <QHBoxLayout> <QLabel> <QLineEdit> <QMouseEvent> <QPainter> <QPushButton> <QVBoxLayout>
  <QWidget>)
set(VEMORA_PCH_TESTS ${VEMORA_PCH_QTWIDGETS} <gtest/gtest.h> <gmock/gmock.h>)
set(VEMORA_PCH_TESTS_NO_QT ${VEMORA_PCH_STD} <gtest/gtest.h> <gmock/gmock.h>)
