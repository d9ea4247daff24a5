# Precompiled headers: Qt, fmt, gtest and the standard library are most of
# every translation unit's front-end time (3 to 8 s of user time; with a
# precompiled header 1.4 to 2.5 s). One header set per kind of target;
# targets of the same kind and flags reuse one precompiled header
# (target_precompile_headers REUSE_FROM) instead of making their own.
#
# Off by default: in the test configuration (debug information and
# sanitizers) these headers precompile to 80-260 MB, and loading them costs
# each translation unit 2-7 s of system time, more than the front end saves;
# a clean build of build-test took 2634 s of CPU without them and 3149 s with
# them. -DVEMORA_PCH=ON turns them on.
option(VEMORA_PCH "Use precompiled headers" OFF)

# vemora_pch(<target> PRIVATE <headers...> | REUSE_FROM <target>)
function(vemora_pch)
  if(VEMORA_PCH)
    target_precompile_headers(${ARGN})
  endif()
endfunction()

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
