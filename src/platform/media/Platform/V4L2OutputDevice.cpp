/*
 * Sends 4:2:0 pictures to a V4L2 output device that is looked up by its sysfs name. open() must
 * succeed before writePicture(), which sets the format when the picture size differs from the last
 * accepted one, packs the planes into one reused buffer and hands that over in a single write.
 * System calls go through the shared VideoOutputOps object, with RealOps as the kernel-backed
 * version. The descriptor and the last accepted size are the state that ties the calls together.
 */
#include "Platform/V4L2OutputDevice.h"

#include "Platform/Log.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Platform {

// Chroma sizes round up, so odd pictures keep their last column and row: 5x3 gives 3x2 chroma
// planes and 15 + 2 * 6 = 27 bytes.
void packYu12(const YuvPlanes &p, std::vector<std::uint8_t> &out)
{
    const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
    out.resize(static_cast<std::size_t>(p.width) * p.height + 2 * static_cast<std::size_t>(cw) * ch);
    std::uint8_t *dst = out.data();
    // dst moves on by the visible width while the source moves by its stride, which drops the row
    // padding and puts Y, U and V back to back.
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane == 0 ? p.width : cw, h = plane == 0 ? p.height : ch;
        for (int row = 0; row < h; ++row, dst += w)
            std::memcpy(dst, p.data[plane] + static_cast<std::ptrdiff_t>(row) * p.stride[plane],
                        static_cast<std::size_t>(w));
    }
}

namespace {

class RealOps : public VideoOutputOps {
public:
    int open(const std::string &path) override { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC); }
    bool setFormat(int fd, int width, int height) override
    {
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        format.fmt.pix.width = static_cast<__u32>(width);
        format.fmt.pix.height = static_cast<__u32>(height);
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUV420;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        format.fmt.pix.bytesperline = static_cast<__u32>(width);
        // Must equal the size packYu12 produces, since that whole buffer goes out as one picture.
        format.fmt.pix.sizeimage = static_cast<__u32>(width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2));
        format.fmt.pix.colorspace = V4L2_COLORSPACE_REC709;
        return ::ioctl(fd, VIDIOC_S_FMT, &format) == 0;
    }
    bool write(int fd, const std::uint8_t *data, std::size_t length) override
    {
        // A write interrupted by a signal is repeated from the start; any other error or a short
        // count is reported as failure.
        for (;;) {
            const ssize_t n = ::write(fd, data, length);
            if (n < 0 && errno == EINTR)
                continue;
            // The driver takes a picture whole or not at all.
            return n == static_cast<ssize_t>(length);
        }
    }
    void close(int fd) override { ::close(fd); }
};

} // namespace

std::shared_ptr<VideoOutputOps> realVideoOutputOps() { return std::make_shared<RealOps>(); }

std::string findVideoDeviceByName(const std::string &name, const std::string &sysfsRoot, const std::string &devRoot)
{
    std::error_code ec;
    const fs::path folder = fs::path(sysfsRoot) / "class" / "video4linux";
    // With the error code, a folder that cannot be opened gives an empty loop and so "", not an
    // exception. The first match wins, in no particular order.
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        std::ifstream in(entry.path() / "name");
        std::string text;
        std::getline(in, text);
        if (text == name)
            return (fs::path(devRoot) / entry.path().filename()).string();
    }
    return {};
}

V4L2OutputDevice::V4L2OutputDevice(std::shared_ptr<VideoOutputOps> ops, std::string name, std::string sysfsRoot,
                                   std::string devRoot)
    : m_ops(std::move(ops)), m_name(std::move(name)), m_sysfsRoot(std::move(sysfsRoot)), m_devRoot(std::move(devRoot))
{
}

V4L2OutputDevice::~V4L2OutputDevice() { close(); }

bool V4L2OutputDevice::open()
{
    if (m_fd >= 0)
        return true;
    m_path = findVideoDeviceByName(m_name, m_sysfsRoot, m_devRoot);
    if (m_path.empty()) {
        LogInfo("no video output device named \"{}\"", m_name);
        return false;
    }
    m_fd = m_ops->open(m_path);
    if (m_fd < 0) {
        LogError("cannot open the video output device {}: {}", m_path, std::strerror(errno));
        return false;
    }
    // A newly opened descriptor has no format set by this object yet; the zero size never matches
    // a valid picture and so forces setFormat on the first one.
    m_width = m_height = 0;
    return true;
}

// Can be called repeatedly, and the destructor relies on it; m_path keeps its last value.
void V4L2OutputDevice::close()
{
    if (m_fd >= 0)
        m_ops->close(m_fd);
    m_fd = -1;
}

bool V4L2OutputDevice::writePicture(const YuvPlanes &picture)
{
    if (m_fd < 0 || picture.width <= 0 || picture.height <= 0)
        return false;
    if (picture.width != m_width || picture.height != m_height) {
        if (!m_ops->setFormat(m_fd, picture.width, picture.height)) {
            LogError("video output device {} refused {}x{} YU12", m_path, picture.width, picture.height);
            return false;
        }
        // Stored only after the device accepted the format, so a refused size is tried again with
        // the next picture.
        m_width = picture.width;
        m_height = picture.height;
    }
    packYu12(picture, m_buffer);
    return m_ops->write(m_fd, m_buffer.data(), m_buffer.size());
}

} // namespace Platform
