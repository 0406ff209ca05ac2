/*
 * Gives each test a fresh directory under TMPDIR (or "/tmp"), made with mkdtemp and entered as the
 * working directory in SetUp, then left and removed in TearDown. The file helpers address that
 * directory by name, and two free functions return the texts a newly built configuration formats.
 */
#include "config/config_test_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "config/ferrow_config.h"

namespace config_test {

void WorkDirTest::SetUp()
{
    // The old directory is kept so TearDown can step out before deleting; a path longer than 4096
    // bytes makes getcwd fail and ends SetUp.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    previous = cwd;
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/ferrow-config-XXXXXX";
    // mkdtemp rewrites the six X characters in place, so it needs a writable, NUL-terminated copy
    // of the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir = name.data();
    ASSERT_EQ(chdir(dir.c_str()), 0);
}

void WorkDirTest::TearDown()
{
    // Both strings stay empty when SetUp stopped early, so nothing is undone that was never done.
    if (!previous.empty()) {
        EXPECT_EQ(chdir(previous.c_str()), 0);
    }
    if (!dir.empty()) {
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(::system(command.c_str()), 0);
    }
}

void WorkDirTest::writeFile(const std::string &name, const std::string &text) const
{
    // Truncation replaces the whole file, so earlier content never survives.
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good());
}

std::string WorkDirTest::readFile(const std::string &name) const
{
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::stringstream s;
    // A file that cannot be opened yields an empty string.
    s << in.rdbuf();
    return s.str();
}

bool WorkDirTest::exists(const std::string &name) const
{
    struct stat st;
    // True for any existing entry, directories included.
    return ::stat((dir + "/" + name).c_str(), &st) == 0;
}

std::string defaultConfigText()
{
    ferrow_config config(true);
    // The vector starts zero-filled, so the returned string ends at the formatter's first NUL even
    // if it writes less.
    std::vector<char> buf(CFG_TEXT_BUFFER_SIZE);
    config.formatConfigValues(buf.data(), static_cast<int>(buf.size()));
    return buf.data();
}

std::string defaultCalibrationText()
{
    ferrow_config config(true);
    std::vector<char> buf(CFG_TEXT_BUFFER_SIZE);
    config.formatCalibrationValues(buf.data(), static_cast<int>(buf.size()));
    return buf.data();
}

} // namespace config_test
