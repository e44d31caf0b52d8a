// Small files that people name: only a regular file within its bound is
// read; a FIFO, a device or a directory is refused at once, never read.
#include "small_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace onewire {
namespace {

constexpr std::size_t kBound = 100;

class SmallFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/onewire-small-file-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string folder_;
};

TEST_F(SmallFileTest, ReadsARegularFileUpToItsBoundWhole) {
  for (const std::string& text : {std::string(), std::string("one line\n"), std::string(kBound, 'x'),
                                  std::string("a\0b\r\n", 5)}) {
    const SmallFile file = ReadSmallFile(Write("file", text), kBound);
    EXPECT_EQ(file.trouble, FileTrouble::None) << text.size();
    EXPECT_EQ(file.text, text);
  }
  // Through a symbolic link, as /etc files often are.
  const std::string target = Write("target", "linked\n");
  ASSERT_EQ(symlink(target.c_str(), (folder_ + "/link").c_str()), 0);
  EXPECT_EQ(ReadSmallFile(folder_ + "/link", kBound).text, "linked\n");
}

// Each of these hung a reader or fed it without end; each is refused at
// once, and a FIFO nobody writes to is never waited for.
TEST_F(SmallFileTest, RefusesWhatIsNoRegularFileOrTooLarge) {
  const std::string fifo = folder_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(fifo.c_str(), (folder_ + "/fifo-link").c_str()), 0);
  const struct {
    std::string path;
    FileTrouble trouble;
    const char* kind;
  } cases[] = {
      {fifo, FileTrouble::NotRegular, "a FIFO"},
      {folder_ + "/fifo-link", FileTrouble::NotRegular, "a FIFO"},
      {"/dev/zero", FileTrouble::NotRegular, "a device"},
      {"/dev/null", FileTrouble::NotRegular, "a device"},
      {folder_, FileTrouble::NotRegular, "a directory"},
      {Write("large", std::string(kBound + 1, 'x')), FileTrouble::TooLarge, ""},
      {folder_ + "/missing", FileTrouble::Missing, ""},
  };
  for (const auto& c : cases) {
    const SmallFile file = ReadSmallFile(c.path, kBound);
    EXPECT_EQ(file.trouble, c.trouble) << c.path;
    EXPECT_STREQ(file.kind, c.kind) << c.path;
    EXPECT_EQ(file.text, "") << c.path;
  }
  EXPECT_EQ(ReadSmallFile(folder_ + "/missing", kBound).systemError, ENOENT);
}

TEST_F(SmallFileTest, AFileTheSystemRefusesCarriesItsError) {
  const std::string path = Write("secret", "s3cret\n");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  if (access(path.c_str(), R_OK) == 0) GTEST_SKIP() << "running as root: every file is readable";
  const SmallFile file = ReadSmallFile(path, kBound);
  EXPECT_EQ(file.trouble, FileTrouble::Unreadable);
  EXPECT_EQ(file.systemError, EACCES);
}

TEST(SmallFileProblem, NamesTheFileWhatItIsForAndWhy) {
  const auto with = [](FileTrouble trouble, int error, const char* kind) {
    return SmallFileProblem(RefusedFile(trouble, error, kind), "names file", "/home/u/names", std::size_t{1} << 20);
  };
  EXPECT_EQ(with(FileTrouble::None, 0, ""), "");
  EXPECT_EQ(with(FileTrouble::Missing, ENOENT, ""),
            "cannot read the names file /home/u/names: " + std::string(std::strerror(ENOENT)));
  EXPECT_EQ(with(FileTrouble::Unreadable, EACCES, ""),
            "cannot read the names file /home/u/names: " + std::string(std::strerror(EACCES)));
  EXPECT_EQ(with(FileTrouble::NotRegular, 0, "a FIFO"),
            "cannot read the names file /home/u/names: it is a FIFO, not a regular file");
  EXPECT_EQ(with(FileTrouble::TooLarge, 0, ""), "the names file /home/u/names is larger than 1 MiB");
}

TEST(SmallFileProblem, SizesReadAsPeopleWriteThem) {
  const struct {
    std::size_t bytes;
    const char* text;
  } cases[] = {{1, "1 byte"}, {100, "100 bytes"}, {1024, "1 KiB"}, {64 * 1024, "64 KiB"}, {1536, "1536 bytes"},
               {1 << 20, "1 MiB"}, {3 << 20, "3 MiB"}, {(1 << 20) + 1024, "1025 KiB"}};
  for (const auto& c : cases) EXPECT_EQ(ByteSizeText(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace onewire
