// The engines' logger: the line form, the folders it makes, rotation at
// 10 MiB and a file opened anew after the cache folder was removed.
#include "BYOM/Control/VELog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable array
// and not a pointer to a literal.
fs::path freshFolder()
{
    char pattern[] = "/tmp/velog-test-XXXXXX";
    return fs::path(mkdtemp(pattern));
}

// A file that cannot be opened gives an empty text, which then fails the caller's comparison.
std::string readAll(const fs::path &p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(VELogTest, MakesItsFoldersAndWritesTheLineForm)
{
    const fs::path root = freshFolder();
    const fs::path path = root / "a" / "b" / "byom.log";
    {
        // Neither a nor b exists yet, so the logger has to make both levels. The block ends the
        // logger before the file is read.
        VELog log(path.string());
        log.setPrintToStdout(false);
        log.log2(__FILE__, __LINE__, __func__, "ByomApi_70", "startCamera.");
        log.log15(__FILE__, __LINE__, __func__, nullptr, "value [%s] = [%d]", "x", 5);
    }
    // The mask removes the file type bits and leaves the permissions: access for the owner alone.
    struct stat st {};
    ASSERT_EQ(::stat((root / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((root / "a" / "b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string text = readAll(path);
    const std::regex line1(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[)" + std::to_string(getpid()) +
                           R"(\]\[\d+\]\[ByomApi_70\]startCamera\.\n)");
    EXPECT_TRUE(std::regex_search(text, line1)) << text;
    // The search text begins with a closing bracket, so with a null tag the message must follow
    // the bracketed fields directly.
    EXPECT_NE(text.find("]value [x] = [5]\n"), std::string::npos) << text;
    fs::remove_all(root);
}

TEST(VELogTest, RollsOverAtTenMebibytes)
{
    const fs::path root = freshFolder();
    const fs::path path = root / "byom.log";
    {
        // The file starts 10 bytes below the limit, so one line is enough to cross it. Those bytes
        // were there before the logger opened the file and have to count too.
        std::ofstream fill(path);
        fill << std::string(VELog::kRotateBytes - 10, 'x');
    }
    VELog log(path.string());
    log.setPrintToStdout(false);
    log.log2(nullptr, 0, nullptr, "T", "crosses the limit");
    EXPECT_TRUE(fs::exists(root / "byom.log.1"));
    // The old file has reached the limit and the new one is empty: the line that crosses it stays
    // in the old file, and the next line opens the new one.
    EXPECT_GE(fs::file_size(root / "byom.log.1"), static_cast<std::uintmax_t>(VELog::kRotateBytes));
    EXPECT_EQ(fs::file_size(path), 0u);
    log.log2(nullptr, 0, nullptr, "T", "after");
    EXPECT_NE(readAll(path).find("[T]after\n"), std::string::npos);
    // A long line is cut but keeps its line feed.
    log.log2(nullptr, 0, nullptr, "T", "%s", std::string(10000, 'y').c_str());
    const std::string text = readAll(path);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_LE(text.size(), 20u + VELog::kLineBytes + 100);
    fs::remove_all(root);
}

TEST(VELogTest, ReopensWhenTheCacheFolderWasRemoved)
{
    const fs::path root = freshFolder();
    const fs::path path = root / "cache" / "byom.log";
    VELog log(path.string());
    log.setPrintToStdout(false);
    log.log2(nullptr, 0, nullptr, "T", "one");
    // On Linux an open file stays writable after its name is gone, so a logger that trusted its
    // open handle would lose the second line without an error.
    fs::remove_all(root / "cache");
    log.log2(nullptr, 0, nullptr, "T", "two");
    ASSERT_TRUE(fs::exists(path));
    EXPECT_NE(readAll(path).find("[T]two\n"), std::string::npos);
    fs::remove_all(root);
}

TEST(VELogTest, ABurstOfIdenticalLinesIsOneLineAndACount)
{
    const fs::path root = freshFolder();
    const fs::path path = root / "byom.log";
    {
        VELog log(path.string());
        log.setPrintToStdout(false);
        // The first line is written and the 4999 after it are counted. The count comes out when a
        // different line arrives; for the last three lines, one written and two counted, the end
        // of the logger brings it out.
        for (int i = 0; i < 5000; ++i)
            log.log2(nullptr, 0, nullptr, "ByomApi_60", "Camera availability receive: %s", "");
        log.log15(nullptr, 0, nullptr, "ByomApi_60", "camera monitor ready to exit");
        for (int i = 0; i < 3; ++i)
            log.log2(nullptr, 0, nullptr, "ByomApi_60", "camera monitor has been exit.......");
    } // the last count goes out when the logger ends
    std::istringstream in(readAll(path));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l.substr(l.find("]", l.find("]", l.find("]") + 1) + 1) + 1)); // after time, pid, thread
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[ByomApi_60]Camera availability receive: ",
                         "the line above was repeated 4999 more times",
                         "[ByomApi_60]camera monitor ready to exit",
                         "[ByomApi_60]camera monitor has been exit.......",
                         "the line above was repeated 2 more times",
                     }));
    fs::remove_all(root);
}
