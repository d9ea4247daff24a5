// The update check against a fake HTTPS update service: the bytes of the
// request, the handling of each kind of reply, and the transport's checks.
#include "UpdateTestEnv.h"
#include "UpdateTestKit.h"

#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "UpdateMain/BundleVersion.h"
#include "UpdateMain/UpdateController.h"
#include "UpdateMain/UpdateRequest.h"
#include "UpdateMain/VEBasicUpdateDriver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>

#include <clocale>
#include <cstdio>
#include <sys/utsname.h>

using namespace updatetest;

namespace {

// Letters and digits only, so escaping leaves it unchanged: it can be joined into the expected
// body as it is and searched for literally in the log.
const QString kAppKey = "A1h4H9d4J4r8R6v9R9y0T2s2Z0k9N5j3";

struct Fixture : ::testing::Test {
    static void SetUpTestSuite() { xdg(); }
    // A member, so each test gets its own certificates; SetUp stops the test when they could not
    // be made.
    TestPki pki;
    void SetUp() override { ASSERT_TRUE(pki.ok) << "openssl could not make the test certificates"; }

    // Runs one check of the kind and waits until its outcome is handled.
    static bool check(UpdateController &c, int kind)
    {
        // The signal is connected before the check starts, so an outcome reported during
        // getSoftwareUpdate itself is not missed. The lambda refers to the local flag and is
        // disconnected before returning, also after the 20 second timeout, which gives false.
        bool done = false;
        auto conn = QObject::connect(&c, &UpdateController::checkFinished, [&] { done = true; });
        c.getSoftwareUpdate(kind);
        const bool ok = testsupport::waitUntil([&] { return done; }, std::chrono::seconds(20));
        QObject::disconnect(conn);
        return ok;
    }
};

UpdateController::Sources fixedSources()
{
    UpdateController::Sources s;
    // Fixed facts make the request body predictable byte for byte. The values are chosen to need
    // work: the model has a comma, a non-ASCII letter and reserved characters, and the address is
    // in lower case with colons.
    s.facts = [] {
        UpdateRequest::Facts f;
        f.appKey = kAppKey;
        f.versionCode = bundleVersion();
        f.model = QString::fromUtf8("Mac Pro, \xC3\x9C 5&=+/?%");
        f.locale = "de-DE";
        f.macAddress = "aa:bb:cc:dd:ee:0f";
        return f;
    };
    // Seven languages, one more than the header carries, so the test also sees the list being cut
    // off.
    s.preferredLanguages = [] { return QStringList{"de-DE", "en-US", "fr", "it", "es", "pt-BR", "ja"}; };
    // The kernel release stays the real one, because the test compares the User-Agent with what
    // uname reports.
    s.kernelRelease = UpdateController::systemSources().kernelRelease;
    return s;
}

// A C library locale with a decimal comma, made with localedef when it is
// not installed; false when none can be had.
bool enterCommaLocale(const QString &folder)
{
    // setlocale returns null when the locale is not installed, and only then is one compiled into
    // the given folder. That folder must exist for as long as the locale may still be loaded from
    // it.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        if (run("localedef", {"-i", "de_DE", "-f", "UTF-8", folder + "/de_DE.UTF-8"}) != 0)
            return false;
        // The C library looks for locales under LOCPATH, so it has to be set before setlocale is
        // tried again.
        qputenv("LOCPATH", folder.toLocal8Bit());
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
            return false;
    }
    // A successful setlocale does not prove the decimal sign, so a number is printed: 0.5 must
    // come out as "0,5".
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 0.5);
    return QByteArray(buf) == "0,5";
}

} // namespace

TEST(UpdateEscaping, FormValuesAreEscapedExceptUnreservedSlashAndQuestionMark)
{
    // Escaping works on UTF-8 bytes, not on characters: a two-byte letter gives two groups and the
    // emoji, a surrogate pair in the QString, gives four. Slash and question mark stay as they
    // are.
    const std::pair<QString, QByteArray> cases[] = {
        {" ", "%20"},
        {",", "%2C"},
        {"&", "%26"},
        {"=", "%3D"},
        {"+", "%2B"},
        {"/", "/"},
        {"?", "?"},
        {"%", "%25"},
        {QString::fromUtf8("\xC3\xA9"), "%C3%A9"},
        {QString::fromUtf8("\xE4\xB8\xAD"), "%E4%B8%AD"},
        {QString::fromUtf8("\xF0\x9F\x98\x80"), "%F0%9F%98%80"},
        {"aZ09-._~", "aZ09-._~"},
        {":@#[]!$'()*;", "%3A%40%23%5B%5D%21%24%27%28%29%2A%3B"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(UpdateRequest::formEscape(in), out) << in.toStdString();
}

TEST_F(Fixture, PostCarriesSortedEscapedFieldsAndHeadersUnderACommaLocale)
{
    QTemporaryDir localeDir;
    const bool comma = enterCommaLocale(localeDir.path());
    // Qt keeps a default locale apart from the C library's, so both are switched; number
    // formatting through either could otherwise write a comma into the language weights.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    if (!comma)
        std::fprintf(stderr, "no C library locale with a decimal comma here; only Qt's default locale is German\n");

    FakeUpdateService service(pki.serverCert, pki.serverKey);
    ASSERT_TRUE(service.ok());
    service.setAnswer({200, "application/json", R"({"needUpdate": false})"});
    configureService(service.host(), kAppKey, pki.caCert);
    // The log gets a folder of its own, so the search for the key below reads just what this test
    // wrote.
    QTemporaryDir logDir;
    Platform::Log::init(logDir.path());

    UpdateController c;
    c.setSources(fixedSources());
    ASSERT_TRUE(check(c, 1));
    // Both locales are process-wide, so they are set back as soon as the request has been made and
    // before its contents are compared.
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(QLocale::c());

    const auto posts = service.posts();
    ASSERT_EQ(posts.size(), 1u);
    const RecordedRequest &p = posts[0];
    EXPECT_EQ(p.path, "/app_update.php");
    // Fields come in alphabetical order of their names. The MAC address loses its colons and turns
    // upper case. The comma in the model is replaced by a blank before escaping, so ", " arrives
    // as %20%20 and not as %2C%20, although formEscape itself would give %2C for a comma.
    const std::string expected = "app_key=" + kAppKey.toStdString() +
                                 "&locale=de-DE&mac_address=AABBCCDDEE0F"
                                 "&model=Mac%20Pro%20%20%C3%9C%205%26%3D%2B/?%25"
                                 "&platform=linux&serial=80101120105108105110107&signature=macoscantgetsiganture"
                                 "&version_code=" +
                                 bundleVersion().toStdString();
    EXPECT_EQ(p.body, expected);
    EXPECT_EQ(p.header("Content-Type"), "application/x-www-form-urlencoded");
    struct utsname u {};
    uname(&u);
    EXPECT_EQ(p.header("User-Agent"), std::string("vemora/1.0.0 (Linux ") + u.release + ")");
    // The weight drops by 0.1 per language, from a bare 1 down to 0.5 for the sixth, and the
    // seventh, ja, is left out. The decimal sign must be a point even under the comma locale.
    EXPECT_EQ(p.header("Accept-Language"), "de-DE;q=1, en-US;q=0.9, fr;q=0.8, it;q=0.7, es;q=0.6, pt-BR;q=0.5");

    // The access key is a secret: it never reaches the log.
    Platform::Log::flush();
    for (const QString &name : QDir(logDir.path()).entryList(QDir::Files)) {
        QFile f(logDir.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains(kAppKey.toLatin1())) << name.toStdString();
    }
    // The log is shut down while its folder still exists; logDir removes the folder when the test
    // ends.
    Platform::Log::shutdown();
}

namespace {
// One service reply with everything it should cause. In the cases below, kind 0 is the check at
// launch and kind 1 the one from About; other kinds post no notification.
struct ReplyCase {
    const char *what;
    int kind;
    FakeUpdateService::Answer answer;
    std::vector<std::string> notifications;
    QString text;       // the dialog text when one is posted
    bool installStarts; // the forced road began
    QString updateURL;  // "" = unset
};
} // namespace

TEST_F(Fixture, EachReplyGivesItsOutcome)
{
    FakeUpdateService service(pki.serverCert, pki.serverKey);
    ASSERT_TRUE(service.ok());
    configureService(service.host(), kAppKey, pki.caCert);
    // The dialog falls back to this text when updateInfo is absent or empty.
    const QString dflt = Localized("DefaultUpdateLog");
    const std::string pkg = R"("packageUrl": "https://updates.example/Vemora-2.tar.gz")";
    const QString pkgUrl = "https://updates.example/Vemora-2.tar.gz";
    // Three outcomes need telling apart. A bad status, a wrong content type or broken JSON posts
    // update_requestFail. Well-formed JSON without a usable offer, such as an array or an http
    // package, posts nothing. A valid offer sets the address for every kind, and a flag of 2 or
    // "3" starts the install instead of a dialog.
    const ReplyCase cases[] = {
        {"no update, launch", 0, {200, "application/json", R"({"needUpdate": false})"}, {}, {}, false, {}},
        {"no update, About", 1, {200, "application/json", R"({"needUpdate": false})"}, {"noNeedUpdate"}, {}, false, {}},
        {"no update, other kind", 5, {200, "application/json", R"({"needUpdate": 0})"}, {}, {}, false, {}},
        {"offer without packageUrl",
         1,
         {200, "application/json", R"({"needUpdate": true, "updateInfo": "x"})"},
         {},
         {},
         false,
         {}},
        {"null packageUrl",
         1,
         {200, "application/json", R"({"needUpdate": true, "packageUrl": null})"},
         {},
         {},
         false,
         {}},
        {"flag 0 with info, launch",
         0,
         {200, "application/json",
          R"({"needUpdate": true, )" + pkg + R"(, "updateFlag": 0, "updateInfo": "<b>Fixes</b>"})"},
         {"app_popUpdateDialog"},
         "<b>Fixes</b>",
         false,
         pkgUrl},
        {"flag 0 without info, About",
         1,
         {200, "application/json", R"({"needUpdate": "true", )" + pkg + "}"},
         {"popUpdateDialog"},
         dflt,
         false,
         pkgUrl},
        {"empty info, null flag",
         0,
         {200, "application/json", R"({"needUpdate": true, )" + pkg + R"(, "updateFlag": null, "updateInfo": ""})"},
         {"app_popUpdateDialog"},
         dflt,
         false,
         pkgUrl},
        {"offer to another kind",
         3,
         {200, "application/json", R"({"needUpdate": true, )" + pkg + "}"},
         {},
         {},
         false,
         pkgUrl},
        {"flag 2, launch",
         0,
         {200, "application/json", R"({"needUpdate": true, )" + pkg + R"(, "updateFlag": 2})"},
         {},
         {},
         true,
         pkgUrl},
        {"flag 2 as text, About",
         1,
         {200, "application/json", R"({"needUpdate": true, )" + pkg + R"(, "updateFlag": "3"})"},
         {},
         {},
         true,
         pkgUrl},
        {"JSON as text/html",
         1,
         {200, "text/html; charset=utf-8", R"({"needUpdate": false})"},
         {"noNeedUpdate"},
         {},
         false,
         {}},
        {"status 500", 1, {500, "application/json", R"({"needUpdate": false})"}, {"update_requestFail"}, {}, false, {}},
        {"status 500, launch", 0, {500, "application/json", "{}"}, {"update_requestFail"}, {}, false, {}},
        {"text/plain", 1, {200, "text/plain", R"({"needUpdate": false})"}, {"update_requestFail"}, {}, false, {}},
        {"invalid JSON", 1, {200, "application/json", R"({"needUpdate": fal)"}, {"update_requestFail"}, {}, false, {}},
        {"JSON array", 1, {200, "application/json", R"([{"needUpdate": true}])"}, {}, {}, false, {}},
        {"http package",
         1,
         {200, "application/json", R"({"needUpdate": true, "packageUrl": "http://updates.example/p.tar.gz"})"},
         {},
         {},
         false,
         {}},
        {"raw blank escaped once",
         1,
         {200, "application/json", R"({"needUpdate": true, "packageUrl": "https://u.example/Vemora 2.tar.gz"})"},
         {"popUpdateDialog"},
         dflt,
         false,
         "https://u.example/Vemora%202.tar.gz"},
        {"escaped URL kept",
         1,
         {200, "application/json",
          R"({"needUpdate": true, "packageUrl": "https://u.example/Vemora%202.tar.gz?a=%2F"})"},
         {"popUpdateDialog"},
         dflt,
         false,
         "https://u.example/Vemora%202.tar.gz?a=%2F"},
    };
    for (const ReplyCase &rc : cases) {
        SCOPED_TRACE(rc.what);
        int installs = 0;
        VEBasicUpdateDriver::Options o;
        // With a reason set there is no place to install into, so the forced road ends in
        // notInstallable. Counting those calls shows that it began without installing anything.
        o.location.reason = "test: no install tree";
        o.notInstallable = [&](const QString &) { ++installs; };
        VEBasicUpdateDriver::setOptionsOverride(o);
        service.setAnswer(rc.answer);
        NotificationLog log;
        // A new controller for each case, since a controller keeps its package address across
        // later replies and one case would leak into the next.
        UpdateController c;
        ASSERT_TRUE(check(c, rc.kind));
        EXPECT_EQ(log.names(), rc.notifications);
        if (!rc.text.isEmpty()) {
            // ASSERT rather than EXPECT, because the next line indexes the first entry.
            ASSERT_EQ(log.entries.size(), 1u);
            EXPECT_EQ(log.entries[0].second, rc.text);
        }
        EXPECT_EQ(installs, rc.installStarts ? 1 : 0);
        // The fully encoded form shows escapes as they would be sent: a raw blank must read %20,
        // not %2520, and an existing %2F must survive. An unset address gives an empty string,
        // which equals the default QString in the table.
        EXPECT_EQ(c.updateURL().toString(QUrl::FullyEncoded), rc.updateURL);
        // The callback refers to this round's counter, so the override is taken away before the
        // counter goes.
        VEBasicUpdateDriver::setOptionsOverride(std::nullopt);
    }
}

TEST_F(Fixture, ALaterReplyWithoutOfferKeepsThePackageAddress)
{
    FakeUpdateService service(pki.serverCert, pki.serverKey);
    ASSERT_TRUE(service.ok());
    configureService(service.host(), kAppKey, pki.caCert);
    // One controller serves both checks on purpose: the second reply has no offer, and the address
    // from the first must still be there.
    UpdateController c;
    service.setAnswer({200, "application/json", R"({"needUpdate": true, "packageUrl": "https://u.example/a.tar.gz"})"});
    ASSERT_TRUE(check(c, 1));
    service.setAnswer({200, "application/json", R"({"needUpdate": false})"});
    ASSERT_TRUE(check(c, 1));
    EXPECT_EQ(c.updateURL().toString(), "https://u.example/a.tar.gz");
}

TEST_F(Fixture, PlainHttpUntrustedCertificatesAndNoServiceFail)
{
    FakeUpdateService https(pki.serverCert, pki.serverKey);
    // Empty certificate and key make this service speak plain HTTP.
    FakeUpdateService plain({}, {});
    ASSERT_TRUE(https.ok());
    ASSERT_TRUE(plain.ok());
    const std::string good = R"({"needUpdate": false})";
    https.setAnswer({200, "application/json", good});
    plain.setAnswer({200, "application/json", good});
    struct Case {
        const char *what;
        // Each case on the HTTPS service departs from the working setup in one of these values, so
        // a failure can be put down to that value alone.
        QString host, key, ca;
        FakeUpdateService *service;
        bool reachesService;
    } cases[] = {
        {"plain http service", plain.host(), kAppKey, pki.caCert, &plain, false},
        {"certificate of an unknown CA", https.host(), kAppKey, pki.otherCaCert, &https, false},
        {"no extra trust anchor", https.host(), kAppKey, "", &https, false},
        {"no service host", "", kAppKey, pki.caCert, &https, false},
        {"a host with a path", https.host() + "/x", kAppKey, pki.caCert, &https, false},
        {"no access key", https.host(), "", pki.caCert, &https, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Five cases share the HTTPS service, whose record of requests keeps growing, so each case
        // compares with the count before it and not with zero.
        const size_t before = k.service->posts().size();
        configureService(k.host, k.key, k.ca);
        NotificationLog log;
        UpdateController c;
        ASSERT_TRUE(check(c, 1));
        EXPECT_EQ(log.names(), std::vector<std::string>{"update_requestFail"});
        // The check has to fail before the body is sent, because the body carries the access key.
        EXPECT_EQ(k.service->posts().size(), before);
    }
    // The same service with the right anchor answers: the failures above were
    // the transport's checks, not the service.
    configureService(https.host(), kAppKey, pki.caCert);
    NotificationLog log;
    UpdateController c;
    ASSERT_TRUE(check(c, 1));
    // This controller and log are new, so the only notification expected is the one from this
    // successful check.
    EXPECT_EQ(log.names(), std::vector<std::string>{"noNeedUpdate"});
}
