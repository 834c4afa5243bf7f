/*
 * Runs pc::DosFiles, and pc::DosFile that owns one of its handles, against real files in a
 * temporary directory, checking the DOS code, handle, position and byte count that come back. The
 * fixture makes the directory before a test and clears it afterwards; in between, test bodies
 * prepare files with the standard library and act through files_. Several then look at the result
 * from outside with std::filesystem as well, so a size that DosFiles merely reports is not taken
 * at its word. Failures that ordinary files cannot produce on demand are switched on with
 * FailReads and FailWritesAfter, which stay in force for that test's object.
 */
#include "pc/dos_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

#include "pc/dos_file.h"

namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so open handles, failure hooks and the
// count of lock tries never carry over. The members are destroyed after TearDown, so a handle that
// a failed assertion left open is closed only once its file has been unlinked, which POSIX allows.
class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs that go on side by side out of each other's
    // files.
    dir_ = fs::temp_directory_path() /
           ("dosfiles_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir_, ec)) {
      // Tests take write permission away; perm_options::add gives the owner's bits back and leaves
      // the others as they are.
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Make(const std::string& name, const std::string& content) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the test opens the file.
    std::ofstream(Path(name), std::ios::binary) << content;
  }

  fs::path dir_;
  pc::DosFiles files_;
};

TEST_F(DosFilesTest, OpenGivesTheDosCodeOfEachFailure) {
  Make("ro.prg", "x");
  // Without perm_options the bits are replaced, not added to: the mode becomes exactly 0400.
  fs::permissions(Path("ro.prg"), fs::perms::owner_read);
  fs::create_directory(Path("sub"));
  Make("plain", "x");
  struct Case {
    const char* label;
    std::string name;
    pc::DosAccess access;
    std::uint16_t code;
  };
  const std::vector<Case> cases = {
      {"missing file", Path("none.prg"), pc::DosAccess::Read, pc::kDosFileNotFound},
      {"missing directory", Path("nodir/a.prg"), pc::DosAccess::Read, pc::kDosPathNotFound},
      {"file used as directory", Path("plain/a.prg"), pc::DosAccess::Read, pc::kDosPathNotFound},
      {"directory read", Path("sub"), pc::DosAccess::Read, pc::kDosAccessDenied},
      {"directory read-write", Path("sub"), pc::DosAccess::ReadWrite, pc::kDosAccessDenied},
      {"read-only file read", Path("ro.prg"), pc::DosAccess::Read, pc::kDosOk},
      {"read-only file read-write", Path("ro.prg"), pc::DosAccess::ReadWrite, pc::kDosAccessDenied},
  };
  for (const Case& c : cases) {
    // Starts at kNoHandle for each case, so the check after a failure shows that Open handed
    // nothing out.
    pc::DosHandle h = pc::kNoHandle;
    EXPECT_EQ(files_.Open(c.name, c.access, h), c.code) << c.label;
    if (c.code == pc::kDosOk) {
      EXPECT_NE(h, pc::kNoHandle) << c.label;
      EXPECT_EQ(files_.Close(h), pc::kDosOk) << c.label;
    } else {
      EXPECT_EQ(h, pc::kNoHandle) << c.label;
    }
  }
  pc::DosHandle h = pc::kNoHandle;
  EXPECT_EQ(files_.Create(Path("nodir/new.tap"), h), pc::kDosPathNotFound);
  // A name that exists but cannot be written, be it a directory or a read-only file, gives access
  // denied; only the missing directory above gives path not found.
  EXPECT_EQ(files_.Create(Path("sub"), h), pc::kDosAccessDenied);
  EXPECT_EQ(files_.Create(Path("ro.prg"), h), pc::kDosAccessDenied);
  EXPECT_EQ(fs::file_size(Path("ro.prg")), 1u);  // not truncated
  // None of the refused calls may leave an entry behind, and the one successful open was closed in
  // the loop.
  EXPECT_EQ(files_.OpenCount(), 0u);
}

// The words are those of the host's last failure, and only for the code it gave: a code from
// DOS's own rules or a test hook has none, and a later failure replaces them.
TEST_F(DosFilesTest, HostWordsBelongToTheCodeTheHostGave) {
  Make("plain", "x");
  pc::DosHandle h = pc::kNoHandle;
  EXPECT_EQ(files_.HostWordsFor(pc::kDosPathNotFound), "");
  // "plain" is a file, so the host refuses to go below it. Its words come with a leading space and
  // parentheses, ready to be put after a message.
  EXPECT_EQ(files_.Open(Path("plain/below"), pc::DosAccess::Read, h), pc::kDosPathNotFound);
  EXPECT_EQ(files_.HostWordsFor(pc::kDosPathNotFound), " (Not a directory)");
  EXPECT_EQ(files_.HostWordsFor(pc::kDosGeneralFailure), "");

  // 300 characters are more than the 255 bytes that common Linux file systems allow for one name.
  EXPECT_EQ(files_.Open(Path(std::string(300, 'n')), pc::DosAccess::Read, h),
            pc::kDosGeneralFailure);
  EXPECT_EQ(files_.HostWordsFor(pc::kDosGeneralFailure), " (File name too long)");
  EXPECT_EQ(files_.HostWordsFor(pc::kDosPathNotFound), "");

  ASSERT_EQ(files_.Open(Path("plain"), pc::DosAccess::Read, h), pc::kDosOk);
  // The hook uses the same code as the host's last failure on purpose: matching by code alone
  // would bring back the long name's words here.
  files_.FailReads(pc::kDosGeneralFailure);
  std::array<std::uint8_t, 1> byte{};
  std::size_t got = 0;
  EXPECT_EQ(files_.Read(h, byte, got), pc::kDosGeneralFailure);
  EXPECT_EQ(files_.HostWordsFor(pc::kDosGeneralFailure), "");  // not the long name's words
  EXPECT_EQ(files_.Close(h), pc::kDosOk);
}

TEST_F(DosFilesTest, CreateWriteSeekReadSizeAndClose) {
  pc::DosHandle h = pc::kNoHandle;
  // The old content is 26 bytes, so anything Create left of it would show in the size of 5 checked
  // below.
  Make("out.tap", "old content that is longer");
  ASSERT_EQ(files_.Create(Path("out.tap"), h), pc::kDosOk);  // truncates
  const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5};
  std::size_t n = 0;
  EXPECT_EQ(files_.Write(h, data, n), pc::kDosOk);
  EXPECT_EQ(n, 5u);
  std::uint64_t pos = 0;
  // The write left the position at 5. From 1, a request for 10 bytes finds only 2, 3, 4 and 5.
  EXPECT_EQ(files_.Seek(h, 1, pc::DosSeekOrigin::Start, pos), pc::kDosOk);
  EXPECT_EQ(pos, 1u);
  std::vector<std::uint8_t> buf(10);
  EXPECT_EQ(files_.Read(h, buf, n), pc::kDosOk);
  EXPECT_EQ(n, 4u);  // a short read only at the end
  EXPECT_EQ(buf[0], 2);
  std::uint64_t size = 0;
  EXPECT_EQ(files_.Size(h, size), pc::kDosOk);
  EXPECT_EQ(size, 5u);
  // Offsets from the end are negative going back: 5 - 2 = 3.
  EXPECT_EQ(files_.Seek(h, -2, pc::DosSeekOrigin::End, pos), pc::kDosOk);
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(files_.Close(h), pc::kDosOk);
  EXPECT_EQ(files_.Close(h), pc::kDosInvalidHandle);
  EXPECT_EQ(files_.Read(h, buf, n), pc::kDosInvalidHandle);
  EXPECT_EQ(fs::file_size(Path("out.tap")), 5u);
}

TEST_F(DosFilesTest, FailedWritesStopAtTheLimitAndSayHowMuchReachedTheFile) {
  pc::DosHandle h = pc::kNoHandle;
  ASSERT_EQ(files_.Create(Path("full.wav"), h), pc::kDosOk);
  // The limit counts bytes over all writes, not per call. Of 7, the first write takes 5, the
  // second gets 2 through before the disk is full, and the third none. The count is set on failure
  // too, so a caller knows how much to take back.
  files_.FailWritesAfter(7);
  const std::vector<std::uint8_t> data(5, 0xAA);
  std::size_t n = 0;
  EXPECT_EQ(files_.Write(h, data, n), pc::kDosOk);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(files_.Write(h, data, n), pc::kDosDiskFull);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(files_.Write(h, data, n), pc::kDosDiskFull);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(files_.Close(h), pc::kDosOk);
  EXPECT_EQ(fs::file_size(Path("full.wav")), 7u);
}

// Cutting a file back is what takes a failed append back: it works on a full disk, keeps the
// position, and needs a handle open for writing.
TEST_F(DosFilesTest, TruncateCutsTheFileBackEvenOnAFullDisk) {
  Make("a.tap", "0123456789");
  pc::DosHandle h = pc::kNoHandle;
  ASSERT_EQ(files_.Open(Path("a.tap"), pc::DosAccess::ReadWrite, h), pc::kDosOk);
  std::uint64_t position = 0;
  ASSERT_EQ(files_.Seek(h, 0, pc::DosSeekOrigin::End, position), pc::kDosOk);
  // From here no byte can be written, so Truncate must not depend on writing any.
  files_.FailWritesAfter(0);
  EXPECT_EQ(files_.Truncate(h, 4), pc::kDosOk);
  std::uint64_t size = 0;
  ASSERT_EQ(files_.Size(h, size), pc::kDosOk);
  EXPECT_EQ(size, 4u);
  // Seeking by 0 from the current position only asks where it is: still 10, now beyond the end at
  // 4.
  ASSERT_EQ(files_.Seek(h, 0, pc::DosSeekOrigin::Current, position), pc::kDosOk);
  EXPECT_EQ(position, 10u);
  EXPECT_EQ(files_.Close(h), pc::kDosOk);
  EXPECT_EQ(fs::file_size(Path("a.tap")), 4u);

  ASSERT_EQ(files_.Open(Path("a.tap"), pc::DosAccess::Read, h), pc::kDosOk);
  // Only the refusal is fixed here, not which code it gives; the size check below shows that
  // nothing was cut.
  EXPECT_NE(files_.Truncate(h, 0), pc::kDosOk);
  EXPECT_EQ(files_.Close(h), pc::kDosOk);
  EXPECT_EQ(files_.Truncate(h, 0), pc::kDosInvalidHandle);
  EXPECT_EQ(fs::file_size(Path("a.tap")), 4u);
}

TEST_F(DosFilesTest, AttributesFollowTheWriteBitsAndDeleteHonoursThem) {
  Make("a.t64", "x");
  std::uint8_t attr = 0;
  ASSERT_EQ(files_.GetAttributes(Path("a.t64"), attr), pc::kDosOk);
  EXPECT_EQ(attr & pc::kAttrReadOnly, 0);
  ASSERT_EQ(files_.SetAttributes(Path("a.t64"), pc::kAttrReadOnly), pc::kDosOk);
  ASSERT_EQ(files_.GetAttributes(Path("a.t64"), attr), pc::kDosOk);
  EXPECT_EQ(attr & pc::kAttrReadOnly, pc::kAttrReadOnly);
  // POSIX unlink goes by the directory's permissions, not the file's, so this refusal has to come
  // from DosFiles looking at the attribute itself.
  EXPECT_EQ(files_.Delete(Path("a.t64")), pc::kDosAccessDenied);
  ASSERT_EQ(files_.SetAttributes(Path("a.t64"), 0), pc::kDosOk);
  EXPECT_EQ(files_.Delete(Path("a.t64")), pc::kDosOk);
  EXPECT_EQ(files_.Delete(Path("a.t64")), pc::kDosFileNotFound);
  EXPECT_EQ(files_.GetAttributes(Path("gone"), attr), pc::kDosFileNotFound);
  EXPECT_EQ(files_.GetAttributes(Path("nodir/gone"), attr), pc::kDosPathNotFound);
  fs::create_directory(Path("d"));
  ASSERT_EQ(files_.GetAttributes(Path("d"), attr), pc::kDosOk);
  EXPECT_EQ(attr & pc::kAttrDirectory, pc::kAttrDirectory);
}

TEST_F(DosFilesTest, HandlesLeftOpenAreClosedWithTheObject) {
  Make("a", "x");
  {
    pc::DosFiles files;
    pc::DosHandle h1 = pc::kNoHandle, h2 = pc::kNoHandle;
    ASSERT_EQ(files.Open(Path("a"), pc::DosAccess::Read, h1), pc::kDosOk);
    ASSERT_EQ(files.Open(Path("a"), pc::DosAccess::Read, h2), pc::kDosOk);
    EXPECT_NE(h1, h2);
    EXPECT_EQ(files.OpenCount(), 2u);
  }
  // The iterator holds a descriptor of its own while it counts. It does so in both counts, so the
  // comparison still comes out even.
  const auto fds = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  {
    pc::DosFiles files;
    pc::DosHandle h = pc::kNoHandle;
    ASSERT_EQ(files.Open(Path("a"), pc::DosAccess::Read, h), pc::kDosOk);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}), fds);
}

// The owner of one handle: closed when it goes, handed on by a move, closed once only.
TEST_F(DosFilesTest, DosFileClosesOnEveryWayOutAndOnlyOnce) {
  Make("a", "x");
  {
    pc::DosFile file(files_);
    ASSERT_EQ(file.Open(Path("a"), pc::DosAccess::Read), pc::kDosOk);
    EXPECT_EQ(files_.OpenCount(), 1u);
  }
  EXPECT_EQ(files_.OpenCount(), 0u);

  pc::DosFile first(files_);
  ASSERT_EQ(first.Open(Path("a"), pc::DosAccess::Read), pc::kDosOk);
  pc::DosFile second = std::move(first);
  EXPECT_FALSE(first.IsOpen());
  // Closing the moved-from owner succeeds but does nothing: the count stays at 1 because the
  // handle now belongs to second.
  EXPECT_EQ(first.Close(), pc::kDosOk);
  EXPECT_EQ(files_.OpenCount(), 1u);
  std::array<std::uint8_t, 4> buffer{};
  std::size_t got = 0;
  EXPECT_EQ(second.Read(buffer, got), pc::kDosOk);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(second.Close(), pc::kDosOk);
  // Unlike DosFiles::Close with a stale handle, a second Close on the owner is no error.
  EXPECT_EQ(second.Close(), pc::kDosOk);
  EXPECT_EQ(files_.OpenCount(), 0u);
  EXPECT_EQ(second.Open(Path("missing"), pc::DosAccess::Read), pc::kDosFileNotFound);
  EXPECT_FALSE(second.IsOpen());
}

TEST_F(DosFilesTest, FifoIsRefusedWithoutHanging) {
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  pc::DosHandle h = pc::kNoHandle;
  EXPECT_EQ(files_.Open(Path("pipe"), pc::DosAccess::Read, h), pc::kDosAccessDenied);
}

// The host's advisory lock: held through one handle, refused through every other (another
// program's, or another handle of this one's), let go by the close.
TEST_F(DosFilesTest, LockIsExclusiveAndTheCloseLetsItGo) {
  Make("a.t64", "image");
  // flock locks belong to the open file description, so a separate open in this same process
  // conflicts just as another program's would.
  const int other = ::open(Path("a.t64").c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);  // another program holds it
  pc::DosHandle first = pc::kNoHandle;
  pc::DosHandle second = pc::kNoHandle;
  ASSERT_EQ(files_.Open(Path("a.t64"), pc::DosAccess::Read, first), pc::kDosOk);
  ASSERT_EQ(files_.Open(Path("a.t64"), pc::DosAccess::ReadWrite, second), pc::kDosOk);
  // Lock has to answer at once: the holder is closed only on the next line, so waiting for it
  // would never end.
  EXPECT_EQ(files_.Lock(first), pc::kDosLockViolation);
  ::close(other);
  EXPECT_EQ(files_.Lock(first), pc::kDosOk);
  EXPECT_EQ(files_.Lock(first), pc::kDosOk);  // held already
  EXPECT_EQ(files_.Lock(second), pc::kDosLockViolation);
  EXPECT_EQ(files_.Close(first), pc::kDosOk);
  EXPECT_EQ(files_.Lock(second), pc::kDosOk);
  // Refused tries count, and so does the one on a lock already held: three on first and two on
  // second.
  EXPECT_EQ(files_.LockTries(), 5u);
  EXPECT_EQ(files_.Close(second), pc::kDosOk);
  EXPECT_EQ(files_.Lock(second), pc::kDosInvalidHandle);
}

TEST_F(DosFilesTest, OpenOrCreateMakesAMissingFileAndKeepsAnExistingOne) {
  Make("old.t64", "kept");
  pc::DosHandle h = pc::kNoHandle;
  ASSERT_EQ(files_.OpenOrCreate(Path("old.t64"), h), pc::kDosOk);
  std::uint64_t size = 0;
  EXPECT_EQ(files_.Size(h, size), pc::kDosOk);
  // The four bytes of "kept" are still there, so opening did not truncate.
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(files_.Close(h), pc::kDosOk);
  ASSERT_EQ(files_.OpenOrCreate(Path("new.t64"), h), pc::kDosOk);
  EXPECT_EQ(files_.Close(h), pc::kDosOk);
  EXPECT_EQ(fs::file_size(Path("new.t64")), 0u);
  // Only the file is made, never a directory on the way to it.
  EXPECT_EQ(files_.OpenOrCreate(Path("no/such.t64"), h), pc::kDosPathNotFound);
}

}  // namespace
