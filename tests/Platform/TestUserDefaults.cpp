/*
 * Exercises the settings store through real INI files below a temporary XDG root. The tests write
 * through one UserDefaults and then look at the file directly or through a second instance, which
 * separates what was stored from what is only held in memory. TempXdg comes first in each test,
 * because the file paths are built from its root.
 */
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

using Platform::UserDefaults;

TEST(UserDefaults, AbsentEmptyAndZeroStayDistinctAcrossSaveAndReload)
{
    testsupport::TempXdg xdg;
    const QString file = xdg.root() + "/config/test.conf";
    {
        // The inner scope ends this instance before the file is opened again, so the values
        // checked below have to come from the file.
        UserDefaults d(file);
        d.setString("emptyText", "");
        d.setInteger("zero", 0);
        // Quotes, the equals sign, the semicolon and brackets all have a meaning in INI files and
        // must survive as plain text.
        d.setString("name", "Room \"A\" = 1; [x]");
        // The value needs twelve significant digits; written with the usual six it would come back
        // as 1734400000.
        d.setDouble("when", 1734400000.25);
        d.setString("flag", "true");
        d.setInteger("gone", 5);
        d.removeObject("gone");
    }
    UserDefaults d(file);
    struct Row {
        const char *key;
        bool stored;
        QString text;
        long long number;
    };
    // A stored empty text and an absent key both read as "" and 0, so only hasStoredValue and
    // optionalString tell them apart. The text "true" reads as 0 here, yet as true through
    // boolForKey.
    const Row rows[] = {
        {"emptyText", true, "", 0}, {"zero", true, "0", 0}, {"name", true, "Room \"A\" = 1; [x]", 0},
        {"flag", true, "true", 0},  {"gone", false, "", 0}, {"neverWritten", false, "", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(d.hasStoredValue(r.key), r.stored);
        EXPECT_EQ(d.optionalString(r.key).has_value(), r.stored);
        EXPECT_EQ(d.stringForKey(r.key), r.text);
        EXPECT_EQ(d.integerForKey(r.key), r.number);
    }
    EXPECT_DOUBLE_EQ(d.doubleForKey("when"), 1734400000.25);
    EXPECT_TRUE(d.boolForKey("flag"));
}

TEST(UserDefaults, RegisteredDefaultsAnswerForAbsentKeysButAreNeverWritten)
{
    testsupport::TempXdg xdg;
    const QString file = xdg.root() + "/config/reg.conf";
    {
        UserDefaults d(file);
        d.registerDefaults({{"rsAskFirstTime", 1}, {"axAskFirstTime", 1}});
        EXPECT_EQ(d.integerForKey("rsAskFirstTime"), 1);
        // A registered default answers reads but does not count as stored.
        EXPECT_FALSE(d.hasStoredValue("rsAskFirstTime"));
        d.setInteger("axAskFirstTime", 0);
        EXPECT_EQ(d.integerForKey("axAskFirstTime"), 0); // a stored value wins
    }
    UserDefaults reloaded(file);
    // This instance has registered nothing, so a value here would mean that the default had
    // reached the file.
    EXPECT_FALSE(reloaded.object("rsAskFirstTime").has_value());
    EXPECT_EQ(reloaded.integerForKey("axAskFirstTime"), 0);
}

TEST(UserDefaults, StandardStoreIsTheIniFileInTheConfigFolder)
{
    testsupport::TempXdg xdg;
    UserDefaults &d = UserDefaults::standard();
    EXPECT_EQ(d.fileName(), xdg.root() + "/config/Vemora/Vemora.conf");
    d.setString("VemoraMacClientAutoAccept", "true");
    QFile f(xdg.root() + "/config/Vemora/Vemora.conf");
    // The file is read while the store is still in use, so setString must have written it by the
    // time it returns.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("[General]"));
    EXPECT_TRUE(text.contains("VemoraMacClientAutoAccept=true"));
}

TEST(UserDefaults, AValueAlreadyStoredIsNotWrittenAgain)
{
    testsupport::TempXdg xdg;
    const QString file = xdg.root() + "/config/same.conf";
    // Every write replaces the file (a new inode); a skipped one leaves it.
    auto inode = [&file] {
        // Zero stands for a file that cannot be read; the assertion on the first inode rules that
        // case out.
        struct stat st {};
        return ::stat(file.toLocal8Bit().constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    UserDefaults d(file);
    d.setString("VemoraClientFirstTimeInstall", "notFirstTimeInstall");
    const ino_t first = inode();
    ASSERT_NE(first, ino_t(0));
    d.setString("VemoraClientFirstTimeInstall", "notFirstTimeInstall");
    EXPECT_EQ(inode(), first) << "the same value was written again";

    // A different value, an empty one and a removal are written.
    d.setString("VemoraClientFirstTimeInstall", "isFirstTimeInstall");
    const ino_t second = inode();
    EXPECT_NE(second, first);
    d.setString("VemoraClientFirstTimeInstall", "");
    EXPECT_NE(inode(), second);
    UserDefaults reloaded(file);
    // An absent key would give an empty optional, which is not equal to an empty string.
    EXPECT_EQ(reloaded.optionalString("VemoraClientFirstTimeInstall"), QString(""));
    reloaded.removeObject("VemoraClientFirstTimeInstall");
    // A new instance reads the file again, which shows that the removal was written and not just
    // remembered.
    EXPECT_FALSE(UserDefaults(file).hasStoredValue("VemoraClientFirstTimeInstall"));
}
