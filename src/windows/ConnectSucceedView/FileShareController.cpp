#include "ConnectSucceedView/FileShareController.h"

#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "FileExchange/FileShareServer.h"
#include "FileExchange/SharePath.h"
#include "Platform/Log.h"

#include <QFileInfo>
#include <QUrl>

FileShareController::FileShareController(Options options, Hooks hooks, Platform::AsyncSocketDelegate *socketDelegate)
    : m_options(std::move(options)), m_hooks(std::move(hooks)), m_socketDelegate(socketDelegate)
{
    m_fileTypes = VemoraGlobal::getSupportedShareFileTypes();
    FileShareServer::Options server;
    server.port = m_options.fileServerPort;
    server.publish = m_options.publish;
    server.receiverAddress = m_options.host.toStdString();
    // Made here, listening only from the first shared file on (nothing to
    // serve before, and a port open all session only invites strangers).
    m_server = std::make_unique<FileShareServer>(server);
    m_allMimeTypes = VemoraGlobal::getAllMimeType();
}

FileShareController::~FileShareController() = default;

QString FileShareController::mimeTypeOf(const QString &url) const
{
    const int dot = url.lastIndexOf('.');
    if (dot < 0)
        return QStringLiteral("*/*");
    return m_allMimeTypes.value(url.mid(dot), QStringLiteral("*/*"));
}

void FileShareController::panelOpened()
{
    m_controlSocket_8121 = SessionGlobals::CreateSocket(m_options.host, m_options.controlPort, m_socketDelegate);
    SessionGlobals::auth(m_server && m_server->isRunning() ? m_server->port() : m_options.fileServerPort);
}

void FileShareController::fileChosen(const QString &path)
{
    const QFileInfo info(path);
    const QString absolute = info.absoluteFilePath();
    const QString announced = SharePath::announcedPath(absolute, SharePath::volumeFor(absolute));
    VemoraGlobal::setSharedFilePath(announced);
    const QString mime = mimeTypeOf(QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded));
    if (m_server) {
        const QString real = info.canonicalFilePath();
        m_server->announce(announced, real.isEmpty() ? absolute : real, mime);
        std::string error;
        if (!m_server->start(&error))
            Platform::LogError("Httpserver start error..... ({})", error);
    }
    m_filzAdoveCommand = QStringLiteral("Openfile\r\nOpen %1 %2\r\n\r\n").arg(announced, mime);
    // The command waits in the socket's queue while it still connects;
    // answers are not read.
    if (m_controlSocket_8121) {
        m_controlSocket_8121->writeData(m_filzAdoveCommand.toUtf8(), -1, 0);
        m_controlSocket_8121->readData(-1, 0);
    }
    Platform::LogInfo("file share command: {}", m_filzAdoveCommand.simplified().toStdString());
    m_hooks.showSharedFile(info.fileName());
}

void FileShareController::end()
{
    if (m_ended)
        return;
    m_ended = true;
    // Sharing ends with the session: the port is free again for the next
    // session at once.
    if (m_server) {
        m_server->withdraw();
        m_server->stop();
    }
    m_controlSocket_8121.reset();
    m_hooks.showSharedFile(QString());
}
