# Every third-party library the client links, found once for all targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network DBus)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)

# FFmpeg in three parts: what both codec modules use, what only the encoding
# module uses (beside libx264), what only the decoding module uses.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavutil libswscale)
pkg_check_modules(FFMPEG_RESAMPLE REQUIRED IMPORTED_TARGET libswresample)
pkg_check_modules(FFMPEG_CODEC REQUIRED IMPORTED_TARGET libavcodec)
pkg_check_modules(X264 REQUIRED IMPORTED_TARGET x264)
pkg_check_modules(FDKAAC REQUIRED IMPORTED_TARGET fdk-aac)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse libpulse-simple)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xext xdamage xfixes xrandr xtst xi)
pkg_check_modules(XKB REQUIRED IMPORTED_TARGET xkbcommon)
