// The virtual camera's roads without the kernel module: the V4L2 output
// device against fake device operations and a fake sysfs, the y4m file
// sink, and the local camera service with test clients; the installer with
// a fake command runner.
#include "BYOM/Camera/CameraDrvInstaller/CastCamDrvInstaller.h"
#include "BYOM/Camera/Decoder/VECamExModel.h"
#include "BYOM/Camera/Decoder/VEDALMachServer.h"
#include "Platform/UserDefaults.h"
#include "Platform/V4L2OutputDevice.h"
#include "Platform/Y4mFileWriter.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace Platform;

namespace {

// Checks the virtual camera code from outside, through its public calls and the traces it leaves.
// FakeOps records each device call and makeSysfs builds the folder tree the name lookup reads, so
// the device tests compare what the model opened, formatted, wrote and closed. TestPicture
// supplies padded planes along with the packed bytes expected after the padding is stripped,
// whichever road the picture took. The service tests run a server on its own thread and talk to it
// over a Unix socket, so they must wait for it to run before connecting and destroy it before
// joining the thread.
class FakeOps : public VideoOutputOps {
public:
    int open(const std::string &path) override
    {
        // The path is noted before the answer is chosen, so refused attempts are counted too.
        opened.push_back(path);
        return refuseOpen ? -1 : 42;
    }
    bool setFormat(int fd, int width, int height) override
    {
        formats.emplace_back(width, height);
        return true;
    }
    bool write(int fd, const std::uint8_t *data, std::size_t length) override
    {
        // The bytes are copied because the caller's buffer is only borrowed for the call. One
        // entry is added per call, so the size of the list is the number of device writes.
        writes.emplace_back(data, data + length);
        return true;
    }
    void close(int fd) override { ++closes; }

    bool refuseOpen = false;
    std::vector<std::string> opened;
    std::vector<std::pair<int, int>> formats;
    std::vector<std::vector<std::uint8_t>> writes;
    int closes = 0;
};

// A fake sysfs with video devices of these names (video0, video1, ...).
QString makeSysfs(const QTemporaryDir &dir, const QStringList &names)
{
    // The tree lives inside the caller's temporary directory and goes with it, so that directory
    // must outlive every lookup. With no names the loop makes nothing, and the returned root does
    // not exist on disk.
    const QString root = dir.filePath("sys");
    for (int i = 0; i < names.size(); ++i) {
        const QString folder = root + QString("/class/video4linux/video%1").arg(i);
        QDir().mkpath(folder);
        QFile f(folder + "/name");
        f.open(QIODevice::WriteOnly);
        // The name ends in a newline, as in the real sysfs, so a lookup has to disregard it to
        // match.
        f.write(names[i].toUtf8() + "\n");
    }
    return root;
}

// A picture whose rows carry padding beyond the width, filled so every byte
// tells its plane, row and column.
struct TestPicture {
    TestPicture(int w, int h) : width(w), height(h)
    {
        for (int p = 0; p < 3; ++p) {
            // Planes 1 and 2 have half the size in both directions, rounded up: a width of 5 gives
            // 3 columns.
            const int pw = p == 0 ? w : (w + 1) / 2, ph = p == 0 ? h : (h + 1) / 2;
            // Five spare bytes per row make the stride differ from the width. At 6 by 4 the first
            // plane has a stride of 11 and the other two 8, so code that copies stride times
            // height gives wrong bytes.
            stride[p] = pw + 5;
            // Padding is filled with 0xEE, a value no pixel takes in the small pictures whose
            // bytes are compared. At 6 by 4 the largest pixel is 160 + 7 + 2 = 169, so leaked
            // padding shows up in a comparison.
            planes[p].assign(static_cast<std::size_t>(stride[p] * ph), 0xEE);
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x)
                    planes[p][static_cast<std::size_t>(y * stride[p] + x)] =
                        static_cast<std::uint8_t>(p * 80 + y * 7 + x);
        }
    }
    // The view only points into this picture's planes, so the picture must stay alive while the
    // view is in use.
    YuvPlanes view() const
    {
        YuvPlanes v;
        v.width = width;
        v.height = height;
        for (int p = 0; p < 3; ++p) {
            v.data[p] = planes[p].data();
            v.stride[p] = stride[p];
        }
        return v;
    }
    // Builds the expected output: the three planes one after another, each row cut to its visible
    // width. A 6 by 4 picture gives 24 + 6 + 6 = 36 bytes.
    std::vector<std::uint8_t> packed() const
    {
        std::vector<std::uint8_t> out;
        for (int p = 0; p < 3; ++p) {
            const int pw = p == 0 ? width : (width + 1) / 2, ph = p == 0 ? height : (height + 1) / 2;
            for (int y = 0; y < ph; ++y)
                out.insert(out.end(), planes[p].begin() + y * stride[p], planes[p].begin() + y * stride[p] + pw);
        }
        return out;
    }
    int width, height;
    std::vector<std::uint8_t> planes[3];
    int stride[3];
};

} // namespace

TEST(VirtualCameraDevice, FoundByItsNameInSysfs)
{
    QTemporaryDir dir;
    struct Case {
        QStringList names;
        std::string expected;
    };
    // The third case holds only the beginning of the wanted name and must not match. The last has
    // no class folder at all, and the answer is still an empty string rather than a failure.
    const std::vector<Case> cases = {
        {{"Integrated Camera", "Dave Zureruv Uduvav"}, "/dev/video1"},
        {{"Dave Zureruv Uduvav"}, "/dev/video0"},
        {{"Integrated Camera", "Dave Zureruv"}, ""},
        {{}, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each case gets its own directory, since folders left by a case with more devices would
        // otherwise be found by the next.
        QTemporaryDir caseDir;
        const QString root = makeSysfs(caseDir, cases[i].names);
        EXPECT_EQ(findVideoDeviceByName("Dave Zureruv Uduvav", root.toStdString()), cases[i].expected) << "case " << i;
    }
}

TEST(VirtualCameraDevice, OneWritePerPictureFormatSetPerSizeAndClosedAtTeardown)
{
    QTemporaryDir dir;
    const QString root = makeSysfs(dir, {"Integrated Camera", "Dave Zureruv Uduvav"});
    auto ops = std::make_shared<FakeOps>();
    // The test keeps its own share of ops, so the records can still be read after the model has
    // closed the device.
    VECamExModel model(ops, root.toStdString(), "/dev");
    const TestPicture early(6, 4);
    model.sendPicture(early.view()); // before the set-up: dropped
    EXPECT_TRUE(ops->writes.empty());

    model.setupCamExModel();
    ASSERT_TRUE(model.isAlreadySetupModel());
    model.setupCamExModel(); // a second set-up changes nothing
    EXPECT_EQ(ops->opened, (std::vector<std::string>{"/dev/video1"}));

    const TestPicture a(6, 4), b(6, 4), c(10, 6);
    model.sendPicture(a.view());
    model.sendPicture(b.view());
    model.sendPicture(c.view());
    // Pictures a and b have the same size and share one format call; c differs and causes the
    // second.
    EXPECT_EQ(ops->formats, (std::vector<std::pair<int, int>>{{6, 4}, {10, 6}}));
    ASSERT_EQ(ops->writes.size(), 3u);
    EXPECT_EQ(ops->writes[0], a.packed());
    EXPECT_EQ(ops->writes[0].size(), 6u * 4 + 2 * 3 * 2);
    EXPECT_EQ(ops->writes[2], c.packed());

    model.teardownCamExModel();
    EXPECT_FALSE(model.isAlreadySetupModel());
    EXPECT_EQ(ops->closes, 1);
    // After the teardown a picture is dropped just as before the set-up, so the count of writes
    // stays at three.
    model.sendPicture(a.view());
    EXPECT_EQ(ops->writes.size(), 3u);
}

TEST(VirtualCameraDevice, AbsentDeviceLeavesTheModelNotSetUp)
{
    QTemporaryDir dir;
    const QString root = makeSysfs(dir, {"Integrated Camera"});
    auto ops = std::make_shared<FakeOps>();
    VECamExModel model(ops, root.toStdString(), "/dev");
    model.setupCamExModel();
    EXPECT_FALSE(model.isAlreadySetupModel());
    EXPECT_TRUE(ops->opened.empty());
}

// The real device, where the module is loaded with the camera's name (a
// machine with v4l2loopback; skipped elsewhere).
TEST(VirtualCameraDevice, RealDeviceTakesPictures)
{
    // No roots are passed here, so the lookup uses its defaults and the outcome depends on the
    // machine running the test.
    const std::string path = findVideoDeviceByName(VECamExModel::kDeviceName);
    if (path.empty())
        GTEST_SKIP() << "no video device named \"" << VECamExModel::kDeviceName << "\" (v4l2loopback not loaded)";
    V4L2OutputDevice device(realVideoOutputOps(), VECamExModel::kDeviceName);
    ASSERT_TRUE(device.open()) << path;
    const TestPicture picture(1280, 720);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(device.writePicture(picture.view()));
}

TEST(VirtualCameraFile, Y4mHeaderAndFrames)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("camera.y4m");
    const TestPicture a(4, 2), other(8, 2);
    {
        // The inner scope destroys the writer before the file is read back, so nothing is still
        // held in a buffer when the contents are compared.
        Y4mFileWriter writer(path);
        EXPECT_TRUE(writer.writePicture(a.view()));
        EXPECT_FALSE(writer.writePicture(other.view())); // another size is skipped
        EXPECT_TRUE(writer.writePicture(a.view()));
        // The skipped picture is not counted, and it does not stop later ones of the first size.
        EXPECT_EQ(writer.picturesWritten(), 2);
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // A 4 by 2 picture packs to 8 + 2 + 2 = 12 bytes after the frame marker. The length is given
    // explicitly because the data starts with a zero byte, which would otherwise end the string.
    const QByteArray frame =
        QByteArray("FRAME\n") + QByteArray(reinterpret_cast<const char *>(a.packed().data()), int(a.packed().size()));
    EXPECT_EQ(f.readAll(), QByteArray("YUV4MPEG2 W4 H2 F30:1 Ip A1:1 C420jpeg\n") + frame + frame);
}

// ---- The local camera service --------------------------------------------------

namespace {

// A minimal client of the service. The socket is of the SOCK_SEQPACKET kind, which keeps message
// boundaries, so one receive gives exactly one message and no reassembly is needed.
class ServiceClient {
public:
    explicit ServiceClient(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // Copying at most one byte less than the array leaves the zero from the initialisation as
        // terminator. A longer path is cut, and the connection then fails.
        std::strncpy(a.sun_path, path.toLocal8Bit().constData(), sizeof a.sun_path - 1);
        connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~ServiceClient() { ::close(m_fd); }
    void send(std::uint32_t id)
    {
        // Only the id carries meaning in what a client sends here. MSG_NOSIGNAL turns a write to a
        // closed connection into an error; without it SIGPIPE would end the whole test program.
        CameraServiceMessage m{id, 0, 0, 0, 0, 0, 0};
        ::send(m_fd, &m, sizeof m, MSG_NOSIGNAL);
    }
    // One message within the time-out; the passed descriptor in *fd (-1 when none).
    bool receive(CameraServiceMessage *m, int *fd, int timeoutMs = 3000)
    {
        // A time-out and a poll error both give false, and *fd then keeps its old value.
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        iovec iov{m, sizeof *m};
        // Room for one descriptor, aligned as a control header because the kernel writes one at
        // its start.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // A closed connection reads as length 0, so it also ends here as false, as does a message
        // of any other size.
        if (::recvmsg(m_fd, &msg, MSG_CMSG_CLOEXEC) != static_cast<ssize_t>(sizeof *m))
            return false;
        *fd = -1;
        // The received descriptor is a new one in this process, and the caller has to close it. It
        // is copied bytewise because the control data need not be aligned for an int.
        if (cmsghdr *c = CMSG_FIRSTHDR(&msg); c && c->cmsg_type == SCM_RIGHTS)
            std::memcpy(fd, CMSG_DATA(c), sizeof(int));
        return true;
    }
    bool connected = false;

private:
    int m_fd = -1;
};

// Joining is handled on the serving thread, so the count lags behind a client's send and has to be
// polled for.
bool waitClients(VEDALMachServer &server, std::size_t n)
{
    return testsupport::waitUntil([&] { return server.clientCount() == n; }, std::chrono::seconds(5));
}

} // namespace

TEST(VirtualCameraService, ClientsJoinGetPicturesAsSealedMemoryAndTheStop)
{
    QTemporaryDir dir;
    // Held by pointer so the test can destroy the server at a chosen moment while the other thread
    // is still inside run(). The reference below must not be used after that.
    auto owned = std::make_unique<VEDALMachServer>(dir.filePath("camera.sock"));
    VEDALMachServer &server = *owned;
    std::thread serving([&] { server.run(); });
    // Connecting before the service listens would fail, so the clients are made only after this
    // wait.
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.isRunning(); }, std::chrono::seconds(5)));
    server.run(); // already running: returns at once

    // No client: nothing to do.
    const TestPicture picture(6, 4);
    server.sendPixelBuffer(picture.view(), 1, 20, 20);

    ServiceClient good(server.socketPath()), odd(server.socketPath());
    ASSERT_TRUE(good.connected && odd.connected);
    good.send(1);
    odd.send(7); // refused, logged
    ASSERT_TRUE(waitClients(server, 1));
    EXPECT_EQ(::access(server.socketPath().toLocal8Bit().constData(), F_OK), 0);
    struct stat st {};
    ::stat(server.socketPath().toLocal8Bit().constData(), &st);
    // The mask 077 picks the permission bits of group and others, all of which must be clear.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the service is the user's own";

    server.sendPixelBuffer(picture.view(), 123456789, 20, 20);
    CameraServiceMessage m{};
    int fd = -1;
    ASSERT_TRUE(good.receive(&m, &fd));
    EXPECT_EQ(m.id, 2u);
    EXPECT_EQ(m.width, 6u);
    EXPECT_EQ(m.height, 4u);
    EXPECT_EQ(m.timestamp, 123456789u);
    EXPECT_EQ(m.fpsNumerator, 20u);
    EXPECT_EQ(m.fpsDenominator, 20u);
    ASSERT_GE(fd, 0);
    const std::vector<std::uint8_t> expected = picture.packed();
    // One byte more than expected is asked for, so memory longer than the 36 bytes of the picture
    // would show in the returned count.
    std::vector<std::uint8_t> got(expected.size() + 1);
    EXPECT_EQ(::pread(fd, got.data(), got.size(), 0), static_cast<ssize_t>(expected.size()));
    got.resize(expected.size());
    EXPECT_EQ(got, expected);
    EXPECT_NE(::fcntl(fd, F_GET_SEALS) & F_SEAL_WRITE, 0) << "a client cannot change the picture";
    EXPECT_LT(::pwrite(fd, "x", 1, 0), 0);
    ::close(fd);

    server.stop();
    ASSERT_TRUE(good.receive(&m, &fd));
    EXPECT_EQ(m.id, 3u);
    // A stop message carries no descriptor; receive() has reset the variable, so the closed number
    // from the picture is not seen again.
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(server.clientCount(), 1u) << "a stop keeps the clients";

    // Destroying the server makes run() return. Joining first would wait for ever, since nothing
    // else here ends the loop.
    owned.reset(); // ends the service
    serving.join();
}

TEST(VirtualCameraService, AClientThatStopsReadingIsDroppedAfterASecond)
{
    QTemporaryDir dir;
    auto owned = std::make_unique<VEDALMachServer>(dir.filePath("camera.sock"));
    VEDALMachServer &server = *owned;
    std::thread serving([&] { server.run(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.isRunning(); }, std::chrono::seconds(5)));
    // Both clients join, but the second never calls receive(), so its socket queue fills up while
    // the first is drained by its own thread.
    ServiceClient reader(server.socketPath()), stalled(server.socketPath());
    reader.send(1);
    stalled.send(1);
    ASSERT_TRUE(waitClients(server, 2));
    std::atomic<bool> quit{false};
    std::atomic<int> received{0};
    std::thread readLoop([&] {
        CameraServiceMessage m{};
        int fd = -1;
        while (!quit) {
            // The short time-out lets the loop look at quit about every 50 ms even when no picture
            // comes.
            if (reader.receive(&m, &fd, 50)) {
                ++received;
                // Each picture brings a new descriptor; left open, thousands of sends could
                // exhaust the process's limit.
                if (fd >= 0)
                    ::close(fd);
            }
        }
    });
    const TestPicture picture(16, 16);
    long long slowest = 0;
    int sent = 0;
    // How many messages fit in the queue depends on the system, so pictures are sent until a
    // client is dropped, with 5000 as the bound that keeps a failing run finite.
    for (; sent < 5000 && server.clientCount() == 2; ++sent) {
        const auto before = std::chrono::steady_clock::now();
        server.sendPixelBuffer(picture.view(), sent, 20, 20);
        // Only the longest single send matters: it is the one that waited on the full queue.
        slowest = std::max<long long>(
            slowest,
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count());
    }
    EXPECT_EQ(server.clientCount(), 1u);
    // The bound lies a little under 1000 ms to allow for rounding and timer differences.
    EXPECT_GE(slowest, 900) << "the stalled client had its second";
    const int before = received.load();
    server.sendPixelBuffer(picture.view(), 1, 20, 20);
    EXPECT_TRUE(testsupport::waitUntil([&] { return received.load() > before; }, std::chrono::seconds(3)));
    // The flag must be set before the join, or the reading thread would never leave its loop.
    quit = true;
    readLoop.join();
    owned.reset(); // ends the service
    serving.join();
}

// ---- The installer ---------------------------------------------------------------

TEST(VirtualCameraInstaller, LoadsTheModuleOnlyWhenPresentAndTheDeviceAbsentWithAFixedArgumentList)
{
    struct Case {
        const char *name;
        bool devicePresent;
        bool modulePresent;
        bool refusedBefore;
        int runnerStatus; // what the runner gives
        bool expectRun;
        int expectResult;
        bool expectRefusedAfter;
    };
    // Status 126 is the only one that sets the refusal mark, and a mark already set prevents the
    // run altogether. Statuses 127 and -1 leave it clear, so a later launch may try again.
    const std::vector<Case> cases = {
        {"device present", true, true, false, 0, false, 1, false},
        {"module absent", false, false, false, 0, false, 1, false},
        {"refused at an earlier launch", false, true, true, 0, false, 1, true},
        {"loaded", false, true, false, 0, true, 0, false},
        {"user refuses the prompt", false, true, false, 126, true, kPrivilegedCancelled, true},
        {"not authorised to run it", false, true, false, 127, true, kPrivilegedUnavailable, false},
        {"no pkexec", false, true, false, -1, true, kPrivilegedUnavailable, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempXdg xdg;
        QTemporaryDir dir;
        const QString sysfs =
            makeSysfs(dir, c.devicePresent ? QStringList{"Dave Zureruv Uduvav"} : QStringList{"Other"});
        const QString dep = dir.filePath("modules.dep");
        {
            QFile f(dep);
            f.open(QIODevice::WriteOnly);
            // This unrelated line is present in every case, so a file that merely exists and is
            // not empty does not count as having the module.
            f.write("kernel/drivers/media/v4l2-core/videodev.ko:\n");
            if (c.modulePresent)
                f.write("updates/dkms/v4l2loopback.ko.xz: kernel/drivers/media/v4l2-core/videodev.ko\n");
        }
        UserDefaults::standard().setBool(RodoRavAdInstaller::kRefusedKey, c.refusedBefore);
        std::vector<std::pair<QString, QStringList>> runs;
        RodoRavAdInstaller::Options o;
        o.sysfsRoot = sysfs.toStdString();
        o.modulesDep = dep.toStdString();
        // The runner captures the list and the case by reference; both outlive the installer,
        // which is made later in the same pass.
        o.runner = [&](const QString &program, const QStringList &args) {
            runs.emplace_back(program, args);
            return c.runnerStatus;
        };
        RodoRavAdInstaller installer(o);
        installer.installCamDrv();
        // An assertion rather than an expectation, because runs[0] is read below and must exist.
        ASSERT_EQ(runs.size(), c.expectRun ? 1u : 0u);
        if (c.expectRun) {
            EXPECT_EQ(runs[0].first, "pkexec");
            // The label contains spaces yet is a single list element, so it reaches the program
            // whole without any quoting.
            EXPECT_EQ(runs[0].second, (QStringList{"/usr/sbin/modprobe", "v4l2loopback",
                                                   "card_label=Dave Zureruv Uduvav", "exclusive_caps=1", "devices=1"}));
        }
        EXPECT_EQ(installer.lastResult(), c.expectResult);
        // The answer follows the device in sysfs, not the runner's status: in the "loaded" case it
        // stays false because the fake runner creates no device.
        EXPECT_EQ(installer.isInstalled(), c.devicePresent);
        EXPECT_EQ(UserDefaults::standard().boolForKey(RodoRavAdInstaller::kRefusedKey), c.expectRefusedAfter);
    }
}
