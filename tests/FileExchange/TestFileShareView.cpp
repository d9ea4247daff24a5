// The connected view's file sharing against a fake control peer: "auth" with
// the server's real port, the panel and its guard, "Openfile" with the
// announced path and MIME type for a name with blanks and non-ASCII letters,
// the file then served to curl, and everything let go at the end.
#include "ConnectedViewTest.h"
#include "ScriptedHttpServer.h"

#include "App/MainWindow.h"
#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "ConnectSucceedView/ConnectSucceedOperator.h"
#include "ConnectSucceedView/ConnectSucceedViewController.h"
#include "Discovery/Device.h"
#include "FileExchange/FileShareServer.h"
#include "FileExchange/ReceiveFileWindowController.h"
#include "Others/ElidedLabel.h"
#include "Others/IgnoreMouseView.h"
#include "FileExchange/VESessionDownloader.h"
#include "Platform/AsyncSocket.h"
#include "Platform/SessionBackends.h"
#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

class FileShareViewTest : public testsupport::ConnectedViewTest {
protected:
    void SetUp() override { makeView(0); }
    void makeView(std::int64_t features)
    {
        ConnectedViewTest::SetUp();
        Platform::UserDefaults::standard().setString("controlAuthWord", "abcdefg");
        chooseReceiver(features);
        ConnectSucceedOptions options = sessionOptions();
        options.controlPort = control.port();
        options.fileServerPort = fileServerPort;
        view = std::make_unique<ConnectSucceedViewController>(nullptr, options);
        show(*view);
    }
    // A port nobody listens on: the server is started only once a file is
    // shared, and "auth" names its port before that.
    static int freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::Any, 0);
        return probe.serverPort();
    }
    void TearDown() override
    {
        ReceiveFileWindowController::sharedReceiveFileWindow()->setSavePanelRunner(nullptr);
        ReceiveFileWindowController::sharedReceiveFileWindow()->close();
        view.reset();
        ConnectedViewTest::TearDown();
    }
    // Types the file's path into the open panel and confirms, as a user would.
    void choose(const QString &path)
    {
        QFileDialog *panel = view->shareFilePanel();
        ASSERT_TRUE(panel);
        auto *edit = panel->findChild<QLineEdit *>("fileNameEdit");
        ASSERT_TRUE(edit);
        edit->setText(path);
        static_cast<QDialog *>(panel)->accept();
    }

    testsupport::RoomLinePort control; // records the raw control commands
    const int fileServerPort = freePort();
    std::unique_ptr<ConnectSucceedViewController> view;
    QTemporaryDir dir;
};

} // namespace

TEST_F(FileShareViewTest, AuthThenOpenfileAndTheFileIsServed)
{
    ASSERT_TRUE(view->httpServer());
    // Nothing shared: nothing listens.
    EXPECT_FALSE(view->httpServer()->isRunning());
    const int port = fileServerPort;
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(port));
    EXPECT_FALSE(probe.waitForConnected(2000));
    EXPECT_EQ(ReceiveFileWindowController::sharedReceiveFileWindow()->delegate(), view.get());

    const QString path = dir.filePath(QString::fromUtf8("Présentation équipe Q3.pdf"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 test body");
    }
    view->shareFileItemsPack();
    ASSERT_TRUE(view->isShareFilePanelVisible());
    EXPECT_TRUE(view->shareFilePanel()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(view->shareFilePanel()->isModal());
    EXPECT_TRUE(view->shareFilePanel()->nameFilters().join(' ').contains("*.pptx"));
    const QByteArray auth = "auth\r\nsdcard " + QByteArray::number(port) + " abcdefg\r\n\r\n";
    ASSERT_TRUE(waitFor([&] { return control.received() == auth; })) << control.received().toStdString();

    // The guard: the share button does nothing while the panel is up.
    view->connectSucceed_filzAdoveButtonClickAction();
    QCoreApplication::processEvents();
    EXPECT_EQ(control.connections(), 1);

    choose(path);
    EXPECT_FALSE(view->isShareFilePanelVisible());
    ASSERT_TRUE(view->httpServer()->isRunning());
    EXPECT_EQ(view->httpServer()->port(), port);
    const QString announced = VemoraGlobal::getSharedFilePath();
    EXPECT_TRUE(announced.endsWith("Pr%C3%A9sentation%20%C3%A9quipe%20Q3.pdf")) << announced.toStdString();
    const QByteArray openfile = "Openfile\r\nOpen " + announced.toUtf8() + " application/pdf\r\n\r\n";
    ASSERT_TRUE(waitFor([&] { return control.received() == auth + openfile; })) << control.received().toStdString();

    QProcess curl;
    curl.start("curl", {"-sS", "--noproxy", "*", "--path-as-is", "-o", "-",
                        QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(announced)});
    ASSERT_TRUE(curl.waitForFinished(10000));
    EXPECT_EQ(curl.readAllStandardOutput(), "%PDF-1.4 test body");

    // Cancelling the panel later sends nothing and keeps the announcement.
    view->shareFileItemsPack();
    ASSERT_TRUE(waitFor([&] { return control.received().endsWith(auth); }));
    const QByteArray before = control.received();
    view->shareFilePanel()->reject();
    QCoreApplication::processEvents();
    // A command would cross the control socket on its own thread: a wall-clock wait.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(control.received(), before);
    EXPECT_EQ(VemoraGlobal::getSharedFilePath(), announced);
}

TEST_F(FileShareViewTest, MimeTypesFromTheTableElseAnyType)
{
    const std::vector<std::pair<const char *, const char *>> rows = {
        {"file:///home/a/talk.pdf", "application/pdf"},
        {"file:///home/a/list.m3u8", "audio/x-mpegurl"},
        {"file:///home/a/clip.mp2", "audio/x-mpeg"},
        {"file:///home/a/data.xyz", "*/*"},
        {"file:///home/a/README", "*/*"},
        {"file:///home/a.b/README", "*/*"},
    };
    for (const auto &[url, mime] : rows)
        EXPECT_EQ(view->getMimeTypeByURL(url), mime) << url;
}

TEST_F(FileShareViewTest, TheEndClosesThePanelStopsTheServerAndLetsThePromptGo)
{
    const int port = fileServerPort;
    const QString path = dir.filePath("notes.txt");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("notes");
    }
    view->shareFileItemsPack();
    choose(path);
    ASSERT_TRUE(view->httpServer()->isRunning());
    view->shareFileItemsPack();
    ASSERT_TRUE(view->isShareFilePanelVisible());
    view->cast_disConnectOperator();
    EXPECT_EQ(delegate.ends, 1);
    EXPECT_FALSE(view->isShareFilePanelVisible());
    EXPECT_FALSE(view->httpServer()->isRunning());
    EXPECT_EQ(ReceiveFileWindowController::sharedReceiveFileWindow()->delegate(), nullptr);
    // The next session can bind the port at once.
    QTcpServer next;
    EXPECT_TRUE(next.listen(QHostAddress::Any, quint16(port))) << next.errorString().toStdString();
}

// The receiver offers a file on master control; the user saves it: the
// receiver hears "replyShareFile" 1, then "shareFileStatus" 1, and the file is
// on disk whole.
TEST_F(FileShareViewTest, OfferedFileIsSavedAndBothAnswersReachTheReceiver)
{
    view.reset();
    QCoreApplication::processEvents();
    makeView(std::int64_t(1) << 20);
    ASSERT_TRUE(waitFor([&] { return master.connections() == 1; }));
    QByteArray data(300000, 'q');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i % 251);
    ScriptedHttpServer files([&](const ScriptedRequest &r) { return ScriptedReply::file(data, r); });
    const QString saved = dir.filePath("saved.bin");
    ReceiveFileWindowController *prompt = ReceiveFileWindowController::sharedReceiveFileWindow();
    prompt->setSavePanelRunner([&](const QString &, std::function<void(std::optional<QString>)> done) { done(saved); });

    if (auto socket = SessionGlobals::getMasterConSocket())
        socket->readData(-1, 0);
    master.send(QStringLiteral(R"({"requestShareFile":"http://127.0.0.1:%1/f.bin","name":"../f.bin","mime":"*/*"})"
                               "\n")
                    .arg(files.port())
                    .toUtf8());
    ASSERT_TRUE(waitFor([&] { return prompt->isVisible() && prompt->fileName() == "../f.bin"; }));
    prompt->saveBtnClickAction();
    ASSERT_TRUE(waitFor([&] { return master.count("shareFileStatus") == 1; }, 10000));
    const QList<QJsonObject> lines = master.jsonLines();
    int reply = -1, status = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].contains("replyShareFile"))
            reply = i;
        if (lines[i].contains("shareFileStatus"))
            status = i;
    }
    ASSERT_GE(reply, 0);
    EXPECT_LT(reply, status);
    EXPECT_EQ(lines[reply].value("replyShareFile").toInt(), 1);
    EXPECT_EQ(lines[status].value("shareFileStatus").toInt(), 1);
    QFile f(saved);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), data);
}

// While the chooser is open the window keeps its look (the overlay that
// blocks clicks draws nothing); the chosen file's name then stays in view,
// shortened, until the session ends.
TEST_F(FileShareViewTest, TheWindowKeepsItsLookUnderTheChooserAndTheSharedFileIsShown)
{
    window->resize(760, 520);
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
    QWidget *content = window->centralWidget();
    ASSERT_TRUE(content);
    const QImage before = content->grab().toImage();
    EXPECT_FALSE(view->connectSucceed_sharedFileLabel->isVisible());

    view->shareFileItemsPack();
    ASSERT_TRUE(view->isShareFilePanelVisible());
    auto *overlay = content->findChild<IgnoreMouseView *>();
    ASSERT_TRUE(overlay && overlay->isVisible());
    const QImage during = content->grab().toImage();
    testsupport::screenshot("file-chooser-open");
    ASSERT_EQ(during.size(), before.size());
    qsizetype changed = 0;
    for (int y = 0; y < during.height(); ++y)
        for (int x = 0; x < during.width(); ++x)
            changed += during.pixel(x, y) != before.pixel(x, y);
    EXPECT_LT(changed, during.width() * during.height() / 100) << "pixels changed under the overlay: " << changed;

    const QString name = QStringLiteral("Quarterly results of the northern region, final version for the board.pdf");
    const QString path = dir.filePath(name);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4");
    }
    choose(path);
    EXPECT_FALSE(overlay->isVisible());
    ElidedLabel *shared = view->connectSucceed_sharedFileLabel;
    // Shortened to the room the layout gives it, the whole name in its tooltip.
    EXPECT_TRUE(waitFor([&] { return shared->isVisible() && shared->text().endsWith(QChar(0x2026)); }))
        << shared->text().toStdString();
    EXPECT_TRUE(shared->fullText().contains(name)) << shared->fullText().toStdString();
    EXPECT_EQ(shared->toolTip(), shared->fullText());
    EXPECT_LE(shared->geometry().right(), view->connectSucceed_filzAdoveButton->geometry().left());
    testsupport::screenshot("shared-file-shown");

    view->cast_disConnectOperator();
    EXPECT_FALSE(shared->isVisible());
}

// The end of the session stops a received file on its way: the connected
// view lets go of the prompt, the download's connection closes and its part
// file is gone.
TEST_F(FileShareViewTest, SessionEndStopsAReceivedFileOnItsWay)
{
    view.reset();
    QCoreApplication::processEvents();
    makeView(std::int64_t(1) << 20);
    ASSERT_TRUE(waitFor([&] { return master.connections() == 1; }));
    ScriptedHttpServer files([](const ScriptedRequest &) {
        ScriptedReply reply;
        reply.head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000000";
        reply.endless = QByteArray(1000, 'x');
        reply.chunkDelayMs = 10;
        return reply;
    });
    const QString saved = dir.filePath("late.bin");
    ReceiveFileWindowController *prompt = ReceiveFileWindowController::sharedReceiveFileWindow();
    prompt->setSavePanelRunner([&](const QString &, std::function<void(std::optional<QString>)> done) { done(saved); });
    if (auto socket = SessionGlobals::getMasterConSocket())
        socket->readData(-1, 0);
    master.send(QStringLiteral(R"({"requestShareFile":"http://127.0.0.1:%1/late.bin","name":"late.bin","mime":"*/*"})"
                               "\n")
                    .arg(files.port())
                    .toUtf8());
    ASSERT_TRUE(waitFor([&] { return prompt->isVisible() && prompt->fileName() == "late.bin"; }));
    prompt->saveBtnClickAction();
    ASSERT_TRUE(waitFor([&] { return files.lastReplyBytes() > 5000; }));
    ASSERT_EQ(prompt->runningDownloads(), 1);

    view.reset();
    EXPECT_EQ(prompt->runningDownloads(), 0);
    EXPECT_FALSE(QFile::exists(VESessionDownloader::partialPath(saved)));
    EXPECT_TRUE(waitFor([&] { return files.closedByClient() == 1; }, 2000));
}
