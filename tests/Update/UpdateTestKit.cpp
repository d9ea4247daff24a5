/*
 * Backs the update tests with keys, certificates and packages made by real tools, and with a local
 * server that answers and records requests. The key and certificate types do their work in the
 * constructor by running openssl as a child process, and set their ok flag only at the last step,
 * so it has to be checked before their paths are used. The fake service answers from other
 * threads, so what a test sets and what the handlers record meet behind one mutex.
 */
#include "UpdateTestKit.h"

#include "ProcessRunner.h"

#include <httplib.h>

#include <QDir>
#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <string>
#include <vector>

namespace updatetest {

int run(const QString &program, const QStringList &arguments, QByteArray *out, const QByteArray &input)
{
    // The shared runner rather than QProcess: Qt starts its children with a clone
    // the thread checker does not see, after which it no longer follows this
    // thread's locks and reports races with the fake service's threads that are
    // not there.
    std::vector<std::string> argv{program.toStdString()};
    for (const QString &a : arguments)
        argv.push_back(a.toStdString());
    testsupport::ProcessOptions options;
    options.timeoutMs = 60000;
    options.input = input.toStdString();
    const testsupport::ProcessResult r = testsupport::runProcess(argv, options);
    // Standard error follows standard output in the same buffer, so a caller that reads binary
    // data, as SigningKey does with the DER form, relies on the program printing no messages.
    if (out)
        *out = QByteArray::fromStdString(r.out + r.err);
    return r.started ? r.exitCode : -1;
}

namespace {
// Both paths are filled in before openssl runs, so they are set even when the result is false.
// -nodes leaves the key unencrypted, which keeps openssl from asking for a passphrase.
bool makeCa(const QString &dir, const QString &name, QString *cert, QString *key)
{
    *cert = dir + "/" + name + ".pem";
    *key = dir + "/" + name + "-key.pem";
    return run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                           "-keyout", *key, "-out", *cert, "-days", "2", "-subj", "/CN=" + name, "-addext",
                           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) ==
           0;
}
} // namespace

// Each early return leaves ok at its initial false. The two CAs come first because the server
// certificate is signed with the first one's key.
TestPki::TestPki()
{
    const QString d = dir.path();
    QString caKey, otherKey;
    if (!makeCa(d, "vemora-test-ca", &caCert, &caKey) || !makeCa(d, "unrelated-ca", &otherCaCert, &otherKey))
        return;
    serverKey = d + "/server-key.pem";
    serverCert = d + "/server.pem";
    const QString csr = d + "/server.csr", ext = d + "/server.ext";
    QFile e(ext);
    if (!e.open(QIODevice::WriteOnly))
        return;
    e.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    // Closing flushes the text to disk before openssl opens the file by name.
    e.close();
    if (run("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                        serverKey, "-out", csr, "-subj", "/CN=127.0.0.1"}) != 0)
        return;
    ok = run("openssl", {"x509", "-req", "-in", csr, "-CA", caCert, "-CAkey", caKey, "-CAcreateserial", "-out",
                         serverCert, "-days", "2", "-extfile", ext}) == 0;
}

SigningKey::SigningKey(const QString &folder, const QString &name)
{
    privatePem = folder + "/" + name + ".pem";
    publicPem = folder + "/" + name + ".pub.pem";
    if (run("openssl", {"genpkey", "-algorithm", "ed25519", "-out", privatePem}) != 0)
        return;
    if (run("openssl", {"pkey", "-in", privatePem, "-pubout", "-out", publicPem}) != 0)
        return;
    QByteArray der;
    if (run("openssl", {"pkey", "-in", privatePem, "-pubout", "-outform", "DER"}, &der) != 0 || der.size() < 32)
        return;
    // For Ed25519 the DER form is 44 bytes, a 12-byte header and then the key, so taking the last
    // 32 drops just the header.
    rawPublic = der.right(32); // the key is the DER's last 32 bytes
    ok = true;
}

// openssl writes the signature to a scratch file beside the input, which is read back and removed.
// An empty result means that signing failed. -rawin hands over the file itself, since Ed25519
// signs the message and not a digest made beforehand.
QByteArray SigningKey::sign(const QString &file) const
{
    const QString sig = file + ".tmp-sig";
    if (run("openssl", {"pkeyutl", "-sign", "-rawin", "-inkey", privatePem, "-in", file, "-out", sig}) != 0)
        return {};
    QFile f(sig);
    f.open(QIODevice::ReadOnly);
    const QByteArray s = f.readAll();
    f.close();
    QFile::remove(sig);
    return s;
}

// False means either that openssl refused the signature or that the scratch file could not be
// written.
bool SigningKey::opensslVerifies(const QString &file, const QByteArray &signature) const
{
    const QString sig = file + ".tmp-verify-sig";
    QFile f(sig);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(signature);
    f.close();
    const int rc =
        run("openssl", {"pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", publicPem, "-in", file, "-sigfile", sig});
    QFile::remove(sig);
    return rc == 0;
}

// Header names are compared without regard to case, as HTTP requires. The first match wins, and an
// absent header gives the same empty string as an empty one.
std::string RecordedRequest::header(const std::string &name) const
{
    for (const auto &[k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0)
            return v;
    return {};
}

std::vector<std::pair<std::string, std::string>> RecordedRequest::formPairs() const
{
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t start = 0;
    // The bound is inclusive so that an empty last piece still counts: "a=1&" gives ("a","1") and
    // ("",""), and an empty body gives one empty pair. Nothing is percent-decoded.
    while (start <= body.size()) {
        size_t amp = body.find('&', start);
        if (amp == std::string::npos)
            amp = body.size();
        const std::string pair = body.substr(start, amp - start);
        const size_t eq = pair.find('=');
        // Only the first '=' splits, so "k=a=b" gives "k" and "a=b"; without one the whole piece
        // is the name.
        pairs.emplace_back(pair.substr(0, eq), eq == std::string::npos ? std::string() : pair.substr(eq + 1));
        start = amp + 1;
    }
    return pairs;
}

FakeUpdateService::FakeUpdateService(const QString &cert, const QString &key)
{
    if (cert.isEmpty())
        m_server = std::make_unique<httplib::Server>();
    else
        m_server = std::make_unique<httplib::SSLServer>(cert.toLocal8Bit().constData(), key.toLocal8Bit().constData());
    if (!m_server->is_valid())
        return;
    // The lock taken here ends with the call, so the handlers can lock the same non-recursive
    // mutex afterwards. They hold copies of this lambda because they outlive the constructor.
    auto record = [this](const httplib::Request &req) {
        RecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        r.body = req.body;
        for (const auto &[k, v] : req.headers)
            r.headers.emplace(k, v);
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(r));
    };
    m_server->Post("/app_update.php", [this, record](const httplib::Request &req, httplib::Response &res) {
        record(req);
        std::lock_guard lock(m_mutex);
        res.status = m_answer.status;
        res.set_content(m_answer.body, m_answer.contentType.c_str());
    });
    // Matches every GET path, so a request for an unknown file is recorded too before it gets its
    // 404.
    m_server->Get(R"(/.*)", [this, record](const httplib::Request &req, httplib::Response &res) {
        record(req);
        std::lock_guard lock(m_mutex);
        auto it = m_files.find(req.path);
        if (it == m_files.end()) {
            res.status = 404;
            return;
        }
        res.status = it->second.status;
        if (!it->second.disposition.empty())
            res.set_header("Content-Disposition", "attachment; filename=\"" + it->second.disposition + "\"");
        res.set_content(it->second.content.toStdString(), "application/octet-stream");
    });
    // Binding happens before the thread starts, so the port is known when the constructor returns.
    // A failed bind is stored as 0, which makes ok() false.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        m_port = 0;
        return;
    }
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // The server shows that it listens only by a flag: looked at until set.
    for (int i = 0; i < 1000 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stop() makes the blocking listen call return, and the join then ensures that no listening thread
// is left using the members as they are destroyed.
FakeUpdateService::~FakeUpdateService()
{
    if (m_server)
        m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

QString FakeUpdateService::url(const QString &path) const
{
    // The path is inserted last, so an escape such as %20 in it is not taken for a place marker.
    return QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path);
}

// The answer stays in force for all later POSTs until it is replaced.
void FakeUpdateService::setAnswer(const Answer &a)
{
    std::lock_guard lock(m_mutex);
    m_answer = a;
}

void FakeUpdateService::serve(const std::string &path, const QByteArray &content, const std::string &dispositionName)
{
    std::lock_guard lock(m_mutex);
    m_files[path] = File{content, dispositionName, 200};
}

// Shares the table with serve(), so for one path the later call of the two wins.
void FakeUpdateService::serveStatus(const std::string &path, int status)
{
    std::lock_guard lock(m_mutex);
    m_files[path] = File{{}, {}, status};
}

std::vector<RecordedRequest> FakeUpdateService::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Filters the copy that requests() returns and takes no lock itself; holding the mutex around that
// call would deadlock.
std::vector<RecordedRequest> FakeUpdateService::posts() const
{
    std::vector<RecordedRequest> out;
    for (const RecordedRequest &r : requests())
        if (r.method == "POST")
            out.push_back(r);
    return out;
}

// Names, targets and modes go into the archive unchecked, which is what lets a test build hostile
// packages.
bool writeTarGz(const QString &path, const std::vector<TarEntry> &entries)
{
    archive *a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    bool ok = true;
    for (const TarEntry &t : entries) {
        archive_entry *e = archive_entry_new();
        archive_entry_set_pathname(e, t.name.c_str());
        archive_entry_set_perm(e, t.mode);
        archive_entry_set_mtime(e, 1700000000, 0);
        switch (t.type) {
        case TarEntry::File:
            archive_entry_set_filetype(e, AE_IFREG);
            // The tar header precedes the data and carries its length, so the size must be set
            // before the header is written.
            archive_entry_set_size(e, la_int64_t(t.content.size()));
            break;
        case TarEntry::Dir: archive_entry_set_filetype(e, AE_IFDIR); break;
        case TarEntry::Symlink:
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, t.target.c_str());
            break;
        case TarEntry::Hardlink:
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_hardlink(e, t.target.c_str());
            break;
        case TarEntry::CharDevice:
            archive_entry_set_filetype(e, AE_IFCHR);
            archive_entry_set_rdevmajor(e, 1);
            archive_entry_set_rdevminor(e, 3);
            break;
        case TarEntry::Fifo: archive_entry_set_filetype(e, AE_IFIFO); break;
        }
        // A refused header makes the result false, but the loop goes on so that the archive is
        // still closed and freed.
        if (archive_write_header(a, e) != ARCHIVE_OK)
            ok = false;
        if (t.type == TarEntry::File && !t.content.empty())
            archive_write_data(a, t.content.data(), t.content.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return ok;
}

// Directories come before what they hold. The link's target is relative to its own folder: from
// share/vemora, two steps up reach `top`, and then bin/vemora.
std::vector<TarEntry> installTree(const std::string &top, const std::string &clientContent)
{
    return {
        {TarEntry::Dir, top + "/", "", "", 0755},
        {TarEntry::Dir, top + "/bin/", "", "", 0755},
        {TarEntry::File, top + "/bin/vemora", clientContent, "", 0755},
        {TarEntry::Dir, top + "/libexec/", "", "", 0755},
        {TarEntry::Dir, top + "/libexec/vemora/", "", "", 0755},
        {TarEntry::File, top + "/libexec/vemora/vemora-autoupdate", "#!/bin/sh\n", "", 0755},
        {TarEntry::Dir, top + "/share/vemora/", "", "", 0755},
        {TarEntry::File, top + "/share/vemora/notes.txt", "new", "", 0644},
        {TarEntry::Symlink, top + "/share/vemora/client", "", "../../bin/vemora", 0777},
    };
}

} // namespace updatetest
