/*
 * Tests the free-space check for downloads: free_space asks the file system behind an open
 * descriptor, and space_refusal turns the answer and the wanted size into a refusal, empty when
 * there is room. The table feeds in made-up answers, so its boundaries do not depend on the
 * machine's disk.
 */
#include "transfer/program_bounds.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "install/descriptor.h"

namespace {

constexpr std::int64_t mebibyte = 1024 * 1024;

}  // namespace

TEST(FreeSpace, AnOpenFilesFileSystemTellsItsFreeBytesAndABadDescriptorItsError) {
  const Descriptor folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  const FreeSpace readable = free_space(folder.get());
  EXPECT_EQ(readable.error, 0);
  EXPECT_GT(readable.bytes, 0);

  // -1 is no open descriptor, so the refusal names that error and does not claim a lack of space.
  const FreeSpace unreadable = free_space(-1);
  EXPECT_EQ(unreadable.error, EBADF);
  EXPECT_EQ(space_refusal(unreadable, 1),
            "cannot tell the free space of its file system: " + std::string(std::strerror(EBADF)));
}

TEST(FreeSpace, OnlyALackOfSpaceIsNoSpaceLeftAndFreeSpaceThatCannotBeToldSaysSo) {
  struct Case {
    const char* name;
    FreeSpace space;
    std::int64_t wanted;
    std::string refusal;
  };
  const std::string no_space =
      "no space left: the download would leave less than 8 MiB free on its file system";
  // The boundary is the wanted size plus 8 MiB: for 100 MiB, 108 MiB free is enough and one byte
  // less is refused. Once error is set, bytes no longer counts, even at 1024 MiB.
  const Case cases[] = {
      {"plenty", {1024 * mebibyte, 0}, 100 * mebibyte, ""},
      {"the reserve left exactly", {108 * mebibyte, 0}, 100 * mebibyte, ""},
      {"a byte short of the reserve", {108 * mebibyte - 1, 0}, 100 * mebibyte, no_space},
      {"nothing free", {0, 0}, 1, no_space},
      {"cannot be told",
       {0, EIO},
       1,
       "cannot tell the free space of its file system: Input/output error"},
      {"cannot be told, whatever it claims",
       {1024 * mebibyte, ENOSYS},
       1,
       "cannot tell the free space of its file system: Function not implemented"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(space_refusal(c.space, c.wanted), c.refusal) << c.name;
  }
  EXPECT_EQ(no_space_text(), no_space);
}
