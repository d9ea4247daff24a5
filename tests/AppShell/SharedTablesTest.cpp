// The file-sharing tables and the MD5 text.

#include "App/Md5String.h"
#include "App/VemoraGlobal.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

// Checks the constant tables for file sharing against each other and the MD5 helper against known
// digests. The type list has bare endings and the MIME map has dotted keys, so the first test adds
// the dot and then compares the two as sets. A type added to one table therefore needs its row in
// the other, and the count of 110 has to change with it.
TEST(SharedTablesTest, EveryShareableTypeHasExactlyOneMimeRow)
{
    const QStringList types = VemoraGlobal::getSupportedShareFileTypes();
    const QSet<QString> distinct(types.begin(), types.end());
    EXPECT_EQ(distinct.size(), 110);
    EXPECT_EQ(types.front(), "mp1");
    EXPECT_EQ(types.back(), "xlsx");

    const QMap<QString, QString> mime = VemoraGlobal::getAllMimeType();
    QSet<QString> keys;
    for (auto it = mime.cbegin(); it != mime.cend(); ++it)
        keys.insert(it.key());
    QSet<QString> dotted;
    for (const QString &t : distinct)
        dotted.insert("." + t);
    // Both ways: no shareable type without a MIME type, no stray key.
    EXPECT_EQ(keys, dotted);
}

TEST(SharedTablesTest, MimeLookupsUseTheFinalRowAndExactKeys)
{
    const QMap<QString, QString> mime = VemoraGlobal::getAllMimeType();
    // The pairs fix the value a key ends up with, since a map keeps a single value per key and a
    // later assignment replaces an earlier one. Similar endings can differ: .m3u and .m3u8 have
    // different types.
    const std::pair<const char *, const char *> cases[] = {
        {".m3u", "application/x-mpegurl"},
        {".m3u8", "audio/x-mpegurl"},
        {".aac", "audio/aac-adts"},
        {".mp2", "audio/x-mpeg"},
        {".mkv", "video/*"},
        {".mp4", "video/mp4"},
        {".docx", "application/msword"},
        {".pptx", "application/vnd.ms-powerpoint"},
        {".jpg", "image/jpeg"},
        {".z", "application/x-compress"},
    };
    for (const auto &[key, type] : cases)
        EXPECT_EQ(mime.value(key), type) << key;
    // Lookups neither fold case nor add the dot, so callers must pass the key in lower case with
    // its dot.
    for (const char *missing : {".MP4", ".Pdf", "mp4", ".", "", ".exe"})
        EXPECT_FALSE(mime.contains(missing)) << missing;
}

TEST(SharedTablesTest, Md5IsLowerCaseHexOfTheUtf8BytesBeforeTheFirstNul)
{
    // The explicit length 7 keeps the NUL and "def" in the QString; the digest still equals that
    // of "abc", as hashing stops at the NUL. With the NUL in front nothing is left to hash, which
    // gives the digest of the empty text. The accented letter tells UTF-8, with two bytes, from
    // Latin-1, with one.
    const std::pair<QString, const char *> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {QString::fromUtf8("é"), "66ddcd97cfdeabb2f6fb8a999b4bc76f"}, // the bytes c3 a9
        {QString::fromUtf8("abc\0def", 7), "900150983cd24fb0d6963f7d28e17f72"},
        {QString(QChar(0)) + "abc", "d41d8cd98f00b204e9800998ecf8427e"},
    };
    const QRegularExpression shape("^[0-9a-f]{32}$");
    for (const auto &[text, digest] : vectors) {
        const QString got = md5String(text);
        EXPECT_EQ(got, digest) << text.toStdString();
        EXPECT_TRUE(shape.match(got).hasMatch());
    }
}
