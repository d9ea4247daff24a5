#pragma once
// Writes 4:2:0 pictures to a YUV4MPEG2 (.y4m) file, which ffmpeg and ffprobe
// read as they are: a header with the first picture's size, then one
// "FRAME" record per picture. Pictures of another size than the first are
// skipped (logged once).
//
// Thread rule: one thread at a time.

#include "Platform/V4L2OutputDevice.h"

#include <QString>

#include <cstdio>
#include <vector>

namespace Platform {

class Y4mFileWriter {
public:
    explicit Y4mFileWriter(QString path, int frameRate = 30);
    ~Y4mFileWriter();
    Y4mFileWriter(const Y4mFileWriter &) = delete;
    Y4mFileWriter &operator=(const Y4mFileWriter &) = delete;

    bool writePicture(const YuvPlanes &picture);
    void close();
    long long picturesWritten() const { return m_written; }

private:
    QString m_path;
    int m_frameRate;
    std::FILE *m_file = nullptr;
    int m_width = 0, m_height = 0;
    bool m_failed = false, m_sizeWarned = false;
    long long m_written = 0;
    std::vector<std::uint8_t> m_buffer;
};

} // namespace Platform
