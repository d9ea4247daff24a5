// The connected view's file sharing: the file server of the session, the file
// panel, the announcement of the chosen file with "Openfile" on a control
// connection of its own, and letting go of the receive prompt (and with it
// the session's received-file downloads) at the end.
//
// Thread rule: main thread.
#include "ConnectSucceedView/ConnectSucceedViewController.h"

#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "App/WindowGlobals.h"
#include "FileExchange/FileShareServer.h"
#include "FileExchange/ReceiveFileWindowController.h"
#include "FileExchange/SharePath.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

struct ConnectSucceedFileShare {
    std::unique_ptr<FileShareServer> httpServer;
    QPointer<QFileDialog> shareFilePanel;
    AsyncSocketPtr controlSocket_8121;
    QString filzAdoveCommand;
    QStringList fileTypes;
    QMap<QString, QString> allMimeTypes;
    bool ended = false;
};

void ConnectSucceedViewController::initHttpServer()
{
    if (!m_fileShare)
        m_fileShare = std::make_shared<ConnectSucceedFileShare>();
    ConnectSucceedFileShare &fs = *m_fileShare;
    fs.fileTypes = VemoraGlobal::getSupportedShareFileTypes();
    FileShareServer::Options options;
    options.port = m_options.fileServerPort;
    options.publish = m_options.publishFileServer;
    options.receiverAddress = m_host.toStdString();
    // Made here, listening only from the first shared file on (nothing to
    // serve before, and a port open all session only invites strangers).
    fs.httpServer = std::make_unique<FileShareServer>(options);
    fs.allMimeTypes = VemoraGlobal::getAllMimeType();
}

FileShareServer *ConnectSucceedViewController::httpServer() const
{
    return m_fileShare ? m_fileShare->httpServer.get() : nullptr;
}

QFileDialog *ConnectSucceedViewController::shareFilePanel() const
{
    return m_fileShare ? m_fileShare->shareFilePanel.data() : nullptr;
}

bool ConnectSucceedViewController::isShareFilePanelVisible() const
{
    QFileDialog *panel = shareFilePanel();
    return panel && panel->isVisible();
}

QString ConnectSucceedViewController::getMimeTypeByURL(const QString &url) const
{
    const int dot = url.lastIndexOf('.');
    if (dot < 0 || !m_fileShare)
        return QStringLiteral("*/*");
    return m_fileShare->allMimeTypes.value(url.mid(dot), QStringLiteral("*/*"));
}

void ConnectSucceedViewController::shareFileItemsPack()
{
    if (!m_fileShare || m_fileShare->ended)
        return;
    ConnectSucceedFileShare &fs = *m_fileShare;
    if (isShareFilePanelVisible()) {
        fs.shareFilePanel->raise();
        return;
    }
    auto *panel = new QFileDialog(nullptr, Localized("ShareFile_PanelTitle"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // Our own dialog, so it can be kept above the other windows and closed
    // at the end of the connection.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setWindowFlag(Qt::WindowStaysOnTopHint);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    QStringList patterns;
    for (const QString &type : fs.fileTypes)
        patterns << QStringLiteral("*.") + type;
    patterns.removeDuplicates();
    panel->setNameFilter(QStringLiteral("%1 (%2)").arg(Localized("ShareFile_SupportedFiles"), patterns.join(' ')));
    panel->setDirectory(QDir::homePath());
    fs.shareFilePanel = panel;
    Platform::LogInfo("Share items be clicked!!!");

    fs.controlSocket_8121 = SessionGlobals::CreateSocket(m_host, m_options.controlPort, this);
    SessionGlobals::auth(fs.httpServer && fs.httpServer->isRunning() ? fs.httpServer->port()
                                                                     : m_options.fileServerPort);
    WindowGlobals::setIgnoreWindowMouseEvent(true);

    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        const QStringList files = panel->selectedFiles();
        shareFilePanelEnded(result == QDialog::Accepted && !files.isEmpty(), files.value(0));
    });
    panel->setModal(false);
    panel->show();
    panel->raise();
}

void ConnectSucceedViewController::shareFilePanelEnded(bool accepted, const QString &path)
{
    ConnectSucceedFileShare &fs = *m_fileShare;
    if (accepted) {
        const QFileInfo info(path);
        const QString absolute = info.absoluteFilePath();
        const QString announced = SharePath::announcedPath(absolute, SharePath::volumeFor(absolute));
        VemoraGlobal::setSharedFilePath(announced);
        const QString mime = getMimeTypeByURL(QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded));
        if (fs.httpServer) {
            const QString real = info.canonicalFilePath();
            fs.httpServer->announce(announced, real.isEmpty() ? absolute : real, mime);
            std::string error;
            if (!fs.httpServer->start(&error))
                Platform::LogError("Httpserver start error..... ({})", error);
        }
        fs.filzAdoveCommand = QStringLiteral("Openfile\r\nOpen %1 %2\r\n\r\n").arg(announced, mime);
        // The command waits in the socket's queue while it still connects;
        // answers are not read.
        if (fs.controlSocket_8121) {
            fs.controlSocket_8121->writeData(fs.filzAdoveCommand.toUtf8(), -1, 0);
            fs.controlSocket_8121->readData(-1, 0);
        }
        Platform::LogInfo("file share command: {}", fs.filzAdoveCommand.simplified().toStdString());
        showSharedFile(info.fileName());
    }
    WindowGlobals::setIgnoreWindowMouseEvent(false);
    if (fs.shareFilePanel)
        fs.shareFilePanel->close();
}

void ConnectSucceedViewController::showSharedFile(const QString &fileName)
{
    if (!connectSucceed_sharedFileLabel)
        return;
    if (fileName.isEmpty()) {
        connectSucceed_sharedFileLabel->hide();
        connectSucceed_sharedFileLabel->setFullText(QString());
        return;
    }
    connectSucceed_sharedFileLabel->setFullText(Localized("ShareFile_Sharing").replace("%@", fileName));
    connectSucceed_sharedFileLabel->show();
}

void ConnectSucceedViewController::endFileShare()
{
    if (!m_fileShare || m_fileShare->ended)
        return;
    ConnectSucceedFileShare &fs = *m_fileShare;
    fs.ended = true;
    if (QFileDialog *panel = fs.shareFilePanel) {
        panel->disconnect(this);
        panel->close();
    }
    // Sharing ends with the session: the port is free again for the next
    // session at once.
    if (fs.httpServer) {
        fs.httpServer->withdraw();
        fs.httpServer->stop();
    }
    fs.controlSocket_8121.reset();
    showSharedFile(QString());
    // Letting go of the prompt ends what this session started there: its
    // offer closes and its downloads stop, their part files removed.
    ReceiveFileWindowController *prompt = ReceiveFileWindowController::sharedReceiveFileWindow();
    if (prompt->delegate() == this)
        prompt->setDelegate(nullptr);
}
