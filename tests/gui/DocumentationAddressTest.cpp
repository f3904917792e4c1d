// The README the About tab opens and --help names: found beside the running
// program at run time, and given as a file URL with every special byte
// percent-encoded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gui/DocumentationAddress.h"

namespace {

TEST(DocumentationAddress, FileUrlEncodesEveryByteButTheUnreservedOnesAndTheSlash) {
  struct Case {
    std::string path, url;
  };
  const Case cases[] = {
      {"/usr/share/doc/nodvane/README.md", "file:///usr/share/doc/nodvane/README.md"},
      {"/a-b_c.d~e/AZaz09", "file:///a-b_c.d~e/AZaz09"},
      {"/home/x/my docs/100%/README.md", "file:///home/x/my%20docs/100%25/README.md"},
      {"/t/#?&;='\"<>`$()[]{}|\\^+,:@!*",
       "file:///t/%23%3F%26%3B%3D%27%22%3C%3E%60%24%28%29%5B%5D%7B%7D%7C%5C%5E%2B%2C%3A%40%21%2A"},
      {"/r\xC3\xA9sum\xC3\xA9/\x01\x7F\xFF", "file:///r%C3%A9sum%C3%A9/%01%7F%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(DocumentationAddress::fileUrl(c.path), c.url);
}

class ReadmeTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/nodvane-readme-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root = name;
    std::filesystem::create_directories(root + "/prefix/bin");
    std::filesystem::create_directories(root + "/src");
    std::ofstream(root + "/src/README.md") << "source\n";
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  void install() {
    std::filesystem::create_directories(root + "/prefix/share/doc/nodvane");
    std::ofstream(root + "/prefix/share/doc/nodvane/README.md") << "installed\n";
  }
  std::string root;
  const std::string relative = "../share/doc/nodvane/README.md";
};

TEST_F(ReadmeTree, TheInstalledReadmeBesideTheProgramComesFirst) {
  install();
  EXPECT_EQ(DocumentationAddress::readmeFor(root + "/prefix/bin/nodvane", relative, root + "/src/README.md"),
            root + "/prefix/share/doc/nodvane/README.md");
}

TEST_F(ReadmeTree, WithoutAnInstalledReadmeTheSourceTreesIsUsed) {
  EXPECT_EQ(DocumentationAddress::readmeFor(root + "/prefix/bin/nodvane", relative, root + "/src/README.md"),
            root + "/src/README.md");
  // A folder of that name is no README.
  std::filesystem::create_directories(root + "/prefix/share/doc/nodvane/README.md");
  EXPECT_EQ(DocumentationAddress::readmeFor(root + "/prefix/bin/nodvane", relative, root + "/src/README.md"),
            root + "/src/README.md");
}

TEST_F(ReadmeTree, WithNeitherTheInstalledPathIsNamed) {
  std::filesystem::remove(root + "/src/README.md");
  EXPECT_EQ(DocumentationAddress::readmeFor(root + "/prefix/bin/nodvane", relative, root + "/src/README.md"),
            root + "/prefix/share/doc/nodvane/README.md");
  EXPECT_EQ(DocumentationAddress::readmeFor("/nodvane", relative, ""), "/share/doc/nodvane/README.md");
  EXPECT_EQ(DocumentationAddress::readmeFor("", relative, "/fallback"), "/fallback");
}

// This test program runs from the build tree, where nothing is installed
// beside it: the source tree's README, as a URL of that path.
TEST(DocumentationAddress, FromTheBuildTreeTheSourceTreesReadme) {
  EXPECT_EQ(DocumentationAddress::readme(), std::string(NODVANE_SOURCE_DIR) + "/README.md");
  EXPECT_EQ(DocumentationAddress::url(), DocumentationAddress::fileUrl(DocumentationAddress::readme()));
}

}  // namespace
