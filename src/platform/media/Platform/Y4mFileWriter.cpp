/*
 * Opens the file with the first picture rather than in the constructor, because the header needs
 * that picture's size. Each further picture is packed into a reused buffer and appended.
 */
#include "Platform/Y4mFileWriter.h"

#include "Platform/Log.h"

#include <sys/stat.h>

namespace Platform {

Y4mFileWriter::Y4mFileWriter(QString path, int frameRate) : m_path(std::move(path)), m_frameRate(frameRate) {}

Y4mFileWriter::~Y4mFileWriter() { close(); }

void Y4mFileWriter::close()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
}

bool Y4mFileWriter::writePicture(const YuvPlanes &picture)
{
    if (m_failed || picture.width <= 0 || picture.height <= 0)
        return false;
    if (!m_file) {
        m_file = std::fopen(m_path.toLocal8Bit().constData(), "wb");
        if (!m_file) {
            LogError("cannot write the camera file {}", m_path);
            // A failed open is remembered, so later pictures return at once instead of trying and
            // logging again.
            m_failed = true;
            return false;
        }
        ::fchmod(fileno(m_file), 0600);
        m_width = picture.width;
        m_height = picture.height;
        // For 640x480 at 30 this begins "YUV4MPEG2 W640 H480 F30:1"; the rate is written as a
        // ratio over 1.
        std::fprintf(m_file, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", m_width, m_height, m_frameRate);
    }
    if (picture.width != m_width || picture.height != m_height) {
        if (!m_sizeWarned)
            LogWarn("camera file {}: picture size {}x{} differs from {}x{}, skipped", m_path, picture.width,
                    picture.height, m_width, m_height);
        m_sizeWarned = true;
        return false;
    }
    packYu12(picture, m_buffer);
    std::fputs("FRAME\n", m_file);
    std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file);
    // Pushes each picture out of the stdio buffer, so a reader sees it while the file is still
    // open.
    std::fflush(m_file);
    ++m_written;
    return true;
}

} // namespace Platform
