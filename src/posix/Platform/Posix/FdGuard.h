#pragma once
// Qt-free POSIX helpers shared by the socket code of the client, the mirror
// receiver and the room-camera engines. Link the target `vemora_posix`.
//
// FdGuard: the one owner type for a file descriptor. Closes on destruction,
// on reset() and on close(); a negative value means "none". Closing keeps the
// caller's errno, so a guard going out of scope on an error path does not
// overwrite the error being reported. Not thread-safe: one owner at a time
// (move it to hand it on).

namespace Posix {

class FdGuard {
public:
    FdGuard() = default;
    explicit FdGuard(int fd) : m_fd(fd) {}
    ~FdGuard() { reset(); }
    FdGuard(FdGuard &&other) noexcept : m_fd(other.release()) {}
    FdGuard &operator=(FdGuard &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FdGuard(const FdGuard &) = delete;
    FdGuard &operator=(const FdGuard &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the held descriptor (if any) and holds `fd` instead.
    void reset(int fd = -1);
    // Closes now; false when close(2) reported an error (for a file: written
    // data may not have reached it). errno then tells why.
    bool close();

private:
    int m_fd = -1;
};

} // namespace Posix
