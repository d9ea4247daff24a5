#pragma once
// File sharing of one connection: the session's file server (listening only
// from the first shared file on), the control connection of its own to the
// receiver (TCP 8121) with "auth" naming the server's port, and "Openfile"
// with the chosen file's announced path and MIME type. The file panel and the
// shared file's label are the view's, the label reached through the hook.
//
// Thread rule: main thread.

#include "Platform/AsyncSocket.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class FileShareServer;

class FileShareController {
public:
    struct Options {
        QString host;
        int fileServerPort = 56000; // 0: any free port
        bool publish = true;        // the file server's DNS-SD publication
        int controlPort = 8121;
    };
    struct Hooks {
        // The shared file's name under the file-share button; empty hides it.
        std::function<void(const QString &fileName)> showSharedFile;
    };

    // The delegate of the control connection (its answers are not read).
    FileShareController(Options options, Hooks hooks, Platform::AsyncSocketDelegate *socketDelegate);
    ~FileShareController();

    // The file panel opened: the control connection and "auth".
    void panelOpened();
    // The user chose this file: announced, served, "Openfile" sent.
    void fileChosen(const QString &path);
    // The end of the connection (once): the server withdrawn and stopped (its
    // port free again at once), the control connection dropped, the label hidden.
    void end();
    bool ended() const { return m_ended; }

    // The MIME type of a file URL's extension, "*/*" when the table has none.
    QString mimeTypeOf(const QString &url) const;
    const QStringList &fileTypes() const { return m_fileTypes; }
    FileShareServer *server() const { return m_server.get(); }

private:
    Options m_options;
    Hooks m_hooks;
    Platform::AsyncSocketDelegate *m_socketDelegate;
    std::unique_ptr<FileShareServer> m_server;
    std::shared_ptr<Platform::AsyncSocket> m_controlSocket_8121;
    QString m_filzAdoveCommand;
    QStringList m_fileTypes;
    QMap<QString, QString> m_allMimeTypes;
    bool m_ended = false;
};
