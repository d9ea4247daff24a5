#pragma once
// Pieces shared by the update tests: a throw-away PKI made with the openssl
// tool (a test CA and a server certificate for 127.0.0.1), Ed25519 signing
// keys, a fake HTTPS update service that records what it receives, and a
// writer of .tar.gz packages with any entries (hostile ones included).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace updatetest {

// Runs a program, returns its exit status (-1 when it cannot start); output
// goes to *out when given.
int run(const QString &program, const QStringList &arguments, QByteArray *out = nullptr, const QByteArray &input = {});

// A test CA and a server certificate signed by it for 127.0.0.1/localhost,
// plus a second, unrelated CA.
struct TestPki {
    TestPki();
    bool ok = false;
    QTemporaryDir dir;
    QString caCert, serverCert, serverKey, otherCaCert;
};

// An Ed25519 key pair made by openssl.
struct SigningKey {
    explicit SigningKey(const QString &folder, const QString &name);
    bool ok = false;
    QString privatePem, publicPem;
    QByteArray rawPublic; // the 32 raw bytes
    QString base64Public() const { return QString::fromLatin1(rawPublic.toBase64()); }
    // openssl pkeyutl -sign -rawin; the 64-byte signature.
    QByteArray sign(const QString &file) const;
    // openssl pkeyutl -verify -rawin: openssl's own verdict.
    bool opensslVerifies(const QString &file, const QByteArray &signature) const;
};

struct RecordedRequest {
    std::string method, path, body;
    std::multimap<std::string, std::string> headers;
    std::string header(const std::string &name) const;
    // The body's pairs in their order.
    std::vector<std::pair<std::string, std::string>> formPairs() const;
};

// A fake update service over HTTPS (or plain HTTP) on a free loopback port.
class FakeUpdateService {
public:
    struct Answer {
        int status = 200;
        std::string contentType = "application/json";
        std::string body;
    };
    // https with the given certificate and key; plain http when both are empty.
    FakeUpdateService(const QString &cert, const QString &key);
    ~FakeUpdateService();
    bool ok() const { return m_port > 0; }
    int port() const { return m_port; }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString url(const QString &path) const;

    // The answer to POST /app_update.php.
    void setAnswer(const Answer &a);
    // A file served at GET <path> (with an optional Content-Disposition name).
    void serve(const std::string &path, const QByteArray &content, const std::string &dispositionName = {});
    void serveStatus(const std::string &path, int status);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> posts() const;

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    Answer m_answer;
    struct File {
        QByteArray content;
        std::string disposition;
        int status = 200;
    };
    std::map<std::string, File> m_files;
    std::vector<RecordedRequest> m_requests;
};

// One entry of a test package.
struct TarEntry {
    enum Type { File, Dir, Symlink, Hardlink, CharDevice, Fifo } type = File;
    std::string name;
    std::string content; // files
    std::string target;  // links
    int mode = 0644;
};
bool writeTarGz(const QString &path, const std::vector<TarEntry> &entries);
// A complete install tree under `top` (client and tool as executable files).
std::vector<TarEntry> installTree(const std::string &top, const std::string &clientContent = "#!/bin/sh\n");

} // namespace updatetest
