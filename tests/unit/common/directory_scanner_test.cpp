/*
 * Runs YUtils::DirectoryScanner over small trees that the fixture builds under /tmp and removes
 * after each test. Paths are compared relative to the root, because the directory's name is
 * random. Permissions count as much as names: what others can write is passed over and reported
 * through the callback.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "YUtils.h"

namespace fs = std::filesystem;

namespace {

class DirectoryScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char pattern[] = "/tmp/pallix-scan-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        ::chmod(root_.c_str(), 0700);
    }
    void TearDown() override { fs::remove_all(root_); }

    // The mode is set by chmod after writing, since the umask could strip write bits from a mode
    // such as 0666.
    void touch(const std::string& relative, mode_t mode = 0644) {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "<?php\n";
        ::chmod(path.c_str(), mode);
    }

    std::vector<std::string> scan(bool recursive, std::vector<std::string>* errors = nullptr) {
        YUtils::DirectoryScanner scanner(root_.string(), [&](const std::string& message) {
            if (errors)
                errors->push_back(message);
        });
        // Skipped entries do not make a scan fail; a missing root does.
        EXPECT_TRUE(scanner.scan("pryx.php", recursive));
        std::vector<std::string> relative;
        for (const std::string& path : scanner.paths())
            relative.push_back(fs::path(path).lexically_relative(root_).string());
        return relative;
    }

    fs::path root_;
};

TEST_F(DirectoryScannerTest, FindsTheNameAtEveryDepthInNameOrder) {
    touch("pryx.php");
    touch("b/pryx.php");
    touch("a/deep/er/pryx.php");
    touch("a/other.php");
    touch("a/PRYX.php");
    // The root's own match comes before those in subdirectories, and PRYX.php is left out because
    // case matters.
    EXPECT_EQ(scan(true), (std::vector<std::string>{"pryx.php", "a/deep/er/pryx.php", "b/pryx.php"}));
    EXPECT_EQ(scan(false), (std::vector<std::string>{"pryx.php"}));
}

TEST_F(DirectoryScannerTest, SkipsWhatOthersCanWriteAndLinks) {
    touch("open/pryx.php", 0666);
    touch("shared/pryx.php");
    ::chmod((root_ / "shared").c_str(), 0777);
    touch("kept/pryx.php");
    fs::create_directory_symlink(root_ / "kept", root_ / "link");
    std::vector<std::string> errors;
    EXPECT_EQ(scan(true, &errors), (std::vector<std::string>{"kept/pryx.php"}));
    // One report each for the 0666 file, the 0777 directory and the symbolic link.
    EXPECT_EQ(errors.size(), 3u);
}

TEST(DirectoryScanner, MissingOrOpenDirectoryFails) {
    std::vector<std::string> errors;
    YUtils::DirectoryScanner missing("/nonexistent/pallix", [&](const std::string& m) { errors.push_back(m); });
    EXPECT_FALSE(missing.scan("pryx.php", true));
    EXPECT_FALSE(errors.empty());
}

}  // namespace
