// VemoraGlobal: the file-sharing tables and the log folder's archive helpers.

#include "App/VemoraGlobal.h"

#include "App/LogArchive.h"

#include "Version.h"

namespace {

// The file types that may be offered to the receiver, without the dot.
constexpr const char *kShareFileTypes =
    "mp1 mp2 ra m4r omg dts ac3 flac mp4 fl flv f4v vob pmp 3dm 3dv 3gp 3gpp 3g2 3gpp2 ape apk "
    "asf aac amr awb avi bmp c csv conf cpp epub fb2 gif gtar gz h htm html java js log m3u "
    "m4a m4b m4p m4u m4v mov mp3 mpc mpe mpeg mpg mpg4 mpga msg mka mid midi pls m3u8 xmf "
    "rtttl smf imy rtx ota mxmf ogg oga ogv pdf pps ppt pptx prop ram rar rc rmvb rm rtf sh "
    "tar tgz txt ts tp m2ts wav wma webm wmv wbmp webp wps wpl xml z zip mkv jpg png jpeg doc "
    "docx xls xlsx";

// MIME type by extension key (with its dot, compared exactly).
struct MimeRow {
    // The value stored for each key of the row; one text serves them all, so changing it changes
    // the type of every extension listed beside it.
    const char *mime;
    // Each key carries its own leading dot, because the text is split at spaces and the pieces
    // become map keys as they stand. A key written without the dot would be stored that way and
    // never match a lookup such as ".pdf".
    const char *keys; // separated by single spaces
};
// Each extension in kShareFileTypes has its dotted key here, so a type added there needs a key
// here too, or it would be offered without a MIME type. Keep a key in one row only: the rows are
// inserted in order, and a repeated key would take the type of the later row.
constexpr MimeRow kMimeRows[] = {
    {"audio/cedara", ".mp1 .ra .m4r .omg .dts .ac3 .flac .ape"},
    {"audio/x-mpeg", ".mp2 .mp3 .ogg .oga"},
    {"application/x-android-drm-fl", ".fl"},
    {"video/cedarx", ".flv .f4v .vob .pmp .3dm .3dv"},
    {"video/3gpp", ".3gp .3gpp"},
    {"video/3gpp2", ".3g2 .3gpp2"},
    {"application/vnd.android.package-archive", ".apk"},
    {"video/x-ms-asf", ".asf"},
    {"audio/aac-adts", ".aac"},
    {"audio/amr", ".amr"},
    {"audio/amr-wb", ".awb"},
    {"video/x-msvideo", ".avi"},
    {"image/bmp", ".bmp"},
    {"text/plain", ".c .conf .cpp .h .java .log .prop .rc .sh .txt .xml"},
    {"text/csv", ".csv"},
    {"application/msword", ".doc .docx"},
    {"application/msexcel", ".xls .xlsx"},
    {"application/epub", ".epub"},
    {"application/fb2", ".fb2"},
    {"image/gif", ".gif"},
    {"application/x-gtar", ".gtar"},
    {"application/x-gzip", ".gz"},
    {"text/html", ".htm .html"},
    {"image/jpeg", ".jpeg .jpg"},
    {"image/png", ".png"},
    {"application/x-javascript", ".js"},
    {"application/x-mpegurl", ".m3u"},
    {"audio/mp4a-latm", ".m4a .m4b .m4p"},
    {"video/vnd.mpegurl", ".m4u"},
    {"video/x-m4v", ".m4v"},
    {"video/quicktime", ".mov"},
    {"video/mp4", ".mp4 .mpg4"},
    {"application/vnd.mpohun.certificate", ".mpc"},
    {"video/mpeg", ".mpe .mpeg .mpg"},
    {"audio/mpeg", ".mpga"},
    {"application/vnd.ms-outlook", ".msg"},
    {"audio/x-matroska", ".mka"},
    {"audio/midi", ".mid .midi .xmf .rtttl .rtx .ota .mxmf"},
    {"audio/x-scpls", ".pls"},
    {"audio/x-mpegurl", ".m3u8"},
    {"audio/sp-midi", ".smf"},
    {"audio/imelody", ".imy"},
    {"video/ogg", ".ogv"},
    {"application/pdf", ".pdf"},
    {"application/vnd.ms-powerpoint", ".pps .ppt .pptx"},
    {"audio/x-pn-realaudio", ".ram .rm"},
    {"application/x-rar-compressed", ".rar"},
    {"video/vnd.rn-realvideo", ".rmvb"},
    {"application/rtf", ".rtf"},
    {"application/x-tar", ".tar"},
    {"application/x-compressed", ".tgz"},
    {"video/mp2ts", ".ts .tp .m2ts"},
    {"audio/x-wav", ".wav"},
    {"audio/x-ms-wma", ".wma"},
    {"video/webm", ".webm"},
    {"video/x-ms-wmv", ".wmv"},
    {"image/vnd.wap.wbmp", ".wbmp"},
    {"image/webp", ".webp"},
    {"application/vnd.ms-works", ".wps"},
    {"application/vnd.ms-wpl", ".wpl"},
    {"application/x-compress", ".z"},
    {"application/zip", ".zip"},
    {"video/*", ".mkv"},
};

} // namespace

// Gives the extensions in the order of the table, in lower case and without dots: "mp1", "mp2",
// "ra" and so on. To look one up in getAllMimeType, a dot must be put in front.
QStringList VemoraGlobal::getSupportedShareFileTypes()
{
    // The table is built from adjacent literals joined by the compiler, so each line but the last
    // has to end with a space; without it two extensions would fuse into one. Skipping empty parts
    // makes a doubled space harmless.
    return QString::fromLatin1(kShareFileTypes).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Turns the rows into one entry per key, built anew on each call, so a caller that needs many
// lookups should keep the result. Key comparison is case-sensitive: ".MP4" finds nothing.
QMap<QString, QString> VemoraGlobal::getAllMimeType()
{
    QMap<QString, QString> table;
    for (const MimeRow &row : kMimeRows) {
        const QString mime = QString::fromLatin1(row.mime);
        // The row "video/3gpp" with ".3gp .3gpp" gives two entries that share one type.
        for (const QString &key : QString::fromLatin1(row.keys).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            table.insert(key, mime);
    }
    return table;
}

// Adds the application's bundle name to the caller's arguments; which archives are deleted is
// decided in LogArchive.
void VemoraGlobal::deleteZipFilesInLogDirectory(const QString &folder, bool isDeleteServerLog)
{
    LogArchive::deleteZipFiles(folder, isDeleteServerLog, QString::fromUtf8(vemora::kBundleName));
}

// The result is LogArchive's own, handed back unchanged, so the caller has to check it.
bool VemoraGlobal::zipFolderAtPath(const QString &folder, const QString &destination)
{
    return LogArchive::zipFolder(folder, destination);
}
