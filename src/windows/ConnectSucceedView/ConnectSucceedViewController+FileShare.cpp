// The connected view's file sharing: the file panel and the shared file's
// label, around its FileShareController (the file server, the control
// connection, the announcement), and letting go of the receive prompt (and
// with it the session's received-file downloads) at the end.
//
// Thread rule: main thread.
#include "ConnectSucceedView/ConnectSucceedViewController.h"

#include "App/WindowGlobals.h"
#include "ConnectSucceedView/FileShareController.h"
#include "FileExchange/ReceiveFileWindowController.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"

#include <QDir>
#include <QFileDialog>

void ConnectSucceedViewController::initHttpServer()
{
    FileShareController::Hooks hooks;
    hooks.showSharedFile = [this](const QString &fileName) { showSharedFile(fileName); };
    m_fileShare = std::make_unique<FileShareController>(FileShareController::Options{m_host, m_options.fileServerPort,
                                                                                     m_options.publishFileServer,
                                                                                     m_options.controlPort},
                                                        std::move(hooks), this);
}

FileShareServer *ConnectSucceedViewController::httpServer() const
{
    return m_fileShare ? m_fileShare->server() : nullptr;
}

QFileDialog *ConnectSucceedViewController::shareFilePanel() const { return m_shareFilePanel.data(); }

bool ConnectSucceedViewController::isShareFilePanelVisible() const
{
    QFileDialog *panel = shareFilePanel();
    return panel && panel->isVisible();
}

QString ConnectSucceedViewController::getMimeTypeByURL(const QString &url) const
{
    return m_fileShare ? m_fileShare->mimeTypeOf(url) : QStringLiteral("*/*");
}

void ConnectSucceedViewController::shareFileItemsPack()
{
    if (!m_fileShare || m_fileShare->ended())
        return;
    if (isShareFilePanelVisible()) {
        m_shareFilePanel->raise();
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
    for (const QString &type : m_fileShare->fileTypes())
        patterns << QStringLiteral("*.") + type;
    patterns.removeDuplicates();
    panel->setNameFilter(QStringLiteral("%1 (%2)").arg(Localized("ShareFile_SupportedFiles"), patterns.join(' ')));
    panel->setDirectory(QDir::homePath());
    m_shareFilePanel = panel;
    Platform::LogInfo("Share items be clicked!!!");

    m_fileShare->panelOpened();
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
    if (accepted)
        m_fileShare->fileChosen(path);
    WindowGlobals::setIgnoreWindowMouseEvent(false);
    if (m_shareFilePanel)
        m_shareFilePanel->close();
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
    if (!m_fileShare || m_fileShare->ended())
        return;
    if (QFileDialog *panel = m_shareFilePanel) {
        panel->disconnect(this);
        panel->close();
    }
    m_fileShare->end();
    // Letting go of the prompt ends what this session started there: its
    // offer closes and its downloads stop, their part files removed.
    ReceiveFileWindowController *prompt = ReceiveFileWindowController::sharedReceiveFileWindow();
    if (prompt->delegate() == this)
        prompt->setDelegate(nullptr);
}
