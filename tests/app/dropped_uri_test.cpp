// The path taken from a drop's text/uri-list.
#include "app/dropped_uri.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelmira {
namespace {

// Each list is parsed as on a machine named tower. An absent host, localhost and that name in
// either case count as local.
TEST(DroppedUriTest, FirstLocalFile) {
  struct Case {
    const char* name;
    std::string list;
    // Holds no value when the list has no usable entry, which differs from an empty path.
    std::optional<std::string> path;
  };
  // A refused entry does not end the search, so the bad-first row still gives /tmp/b.mpg. Escapes
  // are decoded once: %25 becomes a plain percent sign. A decoded NUL would end the path early for
  // C file calls, and a decoded slash would split one name in two, so both are refused.
  const Case cases[] = {
      {"one file", "file:///tmp/clip.mpg\r\n", "/tmp/clip.mpg"},
      {"no final line end", "file:///tmp/clip.mpg", "/tmp/clip.mpg"},
      {"line feeds only", "file:///a.mpg\nfile:///b.mpg\n", "/a.mpg"},
      {"three files: the first", "file:///a.mpg\r\nfile:///b.ogg\r\nfile:///c.mpg\r\n",
       "/a.mpg"},
      {"comment first", "# from a file manager\r\nfile:///a.mpg\r\n", "/a.mpg"},
      {"remote before local", "http://example.org/a.mpg\r\nfile:///b.mpg\r\n", "/b.mpg"},
      {"localhost", "file://localhost/tmp/a.mpg\r\n", "/tmp/a.mpg"},
      {"own host", "file://tower/tmp/a.mpg\r\n", "/tmp/a.mpg"},
      {"own host, other case", "file://TOWER/tmp/a.mpg\r\n", "/tmp/a.mpg"},
      {"another host", "file://elsewhere/tmp/a.mpg\r\n", std::nullopt},
      {"scheme in capitals", "FILE:///tmp/a.mpg\r\n", "/tmp/a.mpg"},
      {"no authority", "file:/tmp/a.mpg\r\n", "/tmp/a.mpg"},
      {"relative", "file:tmp/a.mpg\r\n", std::nullopt},
      {"host without path", "file://localhost\r\n", std::nullopt},
      {"space and percent", "file:///tmp/my%20clip%25.mpg\r\n", "/tmp/my clip%.mpg"},
      {"UTF-8 name, either case of hex", "file:///tmp/%E5%8B%95%e7%94%bb.ogg\r\n",
       "/tmp/\xE5\x8B\x95\xE7\x94\xBB.ogg"},
      {"cut escape", "file:///tmp/a%2\r\n", std::nullopt},
      {"escape at the end", "file:///tmp/a%\r\n", std::nullopt},
      {"not hex", "file:///tmp/a%zz.mpg\r\n", std::nullopt},
      {"NUL", "file:///tmp/a.mpg%00.txt\r\n", std::nullopt},
      {"escaped slash", "file:///tmp/a%2Fb.mpg\r\n", std::nullopt},
      {"bad first, good second", "file:///tmp/a%00\r\nfile:///tmp/b.mpg\r\n", "/tmp/b.mpg"},
      {"empty", "", std::nullopt},
      {"blank lines only", "\r\n\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message; EXPECT_EQ lets the remaining rows run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FirstDroppedFile(c.list, "tower"), c.path);
  }
}

// A path far beyond the old 259-character buffer arrives whole, or it would name another
// file.
TEST(DroppedUriTest, LongPathIsNeverCut) {
  std::string path;
  std::string encoded;
  // Both strings grow in step, decoded and escaped. Ten rounds add 17 characters to path and
  // thirty add 18, so with the final 9 it has 719.
  for (int i = 0; i < 40; ++i) {
    path += "/directory name " + std::to_string(i);
    encoded += "/directory%20name%20" + std::to_string(i);
  }
  path += "/clip.mpg";
  encoded += "/clip.mpg";
  ASSERT_GT(path.size(), 600u);
  EXPECT_EQ(FirstDroppedFile("file://" + encoded + "\r\n", ""), path);
}

// With no own name to compare, host x stays foreign, while an empty authority still means this
// machine.
TEST(DroppedUriTest, EmptyHostNameMatchesNoHost) {
  EXPECT_EQ(FirstDroppedFile("file://x/a\r\n", ""), std::nullopt);
  EXPECT_EQ(FirstDroppedFile("file:///a\r\n", ""), "/a");
}

}  // namespace
}  // namespace kelmira
