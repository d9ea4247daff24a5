#pragma once
// A V4L2 video output device (as v4l2loopback makes them): found by its name
// through sysfs, fed planar 4:2:0 pictures (YU12), one write per picture.
// Every video-call application on Linux can open such a device as a camera.
//
// The device operations sit behind VideoOutputOps so the road can be tested
// without the kernel module; the sysfs and /dev roots are parameters.
//
// Thread rule: one thread at a time per device.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

// A 4:2:0 planar picture in memory (Y, U, V), not owned.
struct YuvPlanes {
    int width = 0;
    int height = 0;
    const std::uint8_t *data[3] = {nullptr, nullptr, nullptr};
    int stride[3] = {0, 0, 0};
};

// Copies the planes into one contiguous YU12 buffer (no row padding).
void packYu12(const YuvPlanes &picture, std::vector<std::uint8_t> &out);

class VideoOutputOps {
public:
    virtual ~VideoOutputOps() = default;
    virtual int open(const std::string &path) = 0; // -1 on failure
    // Output format: YU12, the size, no row padding.
    virtual bool setFormat(int fd, int width, int height) = 0;
    virtual bool write(int fd, const std::uint8_t *data, std::size_t length) = 0;
    virtual void close(int fd) = 0;
};
std::shared_ptr<VideoOutputOps> realVideoOutputOps();

// The device node (/dev/videoN) whose name in sysfs
// (<sysfsRoot>/class/video4linux/videoN/name) equals `name`; "" when none.
std::string findVideoDeviceByName(const std::string &name, const std::string &sysfsRoot = "/sys",
                                  const std::string &devRoot = "/dev");

class V4L2OutputDevice {
public:
    V4L2OutputDevice(std::shared_ptr<VideoOutputOps> ops, std::string name, std::string sysfsRoot = "/sys",
                     std::string devRoot = "/dev");
    ~V4L2OutputDevice();

    // Finds and opens the device; false when it is absent or cannot be opened.
    bool open();
    void close();
    bool isOpen() const { return m_fd >= 0; }
    const std::string &path() const { return m_path; }
    // Sets the format at the first picture and whenever the size changes.
    bool writePicture(const YuvPlanes &picture);

private:
    std::shared_ptr<VideoOutputOps> m_ops;
    std::string m_name, m_sysfsRoot, m_devRoot, m_path;
    int m_fd = -1;
    int m_width = 0, m_height = 0;
    std::vector<std::uint8_t> m_buffer;
};

} // namespace Platform
