/*
 * Carries out DOS-style file calls with POSIX ones and turns their outcomes into DOS result codes.
 * The three opening calls pass a fresh host descriptor to Adopt, which accepts regular files only
 * and enters it in open_ under a new handle; the calls that take a handle look it up there first
 * and refuse an unknown one. Failures the host reports go through HostError and those decided here
 * through Refused, and both set the pair of fields HostWordsFor reads. Close takes the handle out
 * of the table and drops its lock, while Delete and the attribute calls work on names and need no
 * handle.
 */
#include "pc/dos_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace pc {

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Retries a call the host interrupted with a signal (a terminal resize, say).
template <typename Call>
auto Retry(Call call) {
  for (;;) {
    const auto result = call();
    // errno means something only after a negative result, so the result is tested first. Any other
    // failure returns with errno untouched for the caller to translate.
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace

// ENOENT is always a missing file here; OpenErrorCode is the one that looks at the directory. A
// code not listed, such as EIO or EINVAL, becomes kDosGeneralFailure.
std::uint16_t DosCodeFromErrno(int error, const std::string& /*name*/) {
  switch (error) {
    case 0:
      return kDosOk;
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
      return kDosPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kDosAccessDenied;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EBADF:
      return kDosInvalidHandle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDosDiskFull;
    default:
      return kDosGeneralFailure;
  }
}

namespace {

// ENOENT means a missing file when the directory exists, a missing path when it does not.
std::uint16_t OpenErrorCode(int error, const std::string& name) {
  if (error != ENOENT) return DosCodeFromErrno(error, name);
  const std::size_t slash = name.find_last_of('/');
  // A bare name or one directly under the root has no directory to check. For "data/a.txt" the
  // part "data" is looked up: the result is 3 when it is missing or not a directory, 2 when it is
  // there.
  if (slash == std::string::npos || slash == 0) return kDosFileNotFound;
  struct stat st {};
  const std::string dir = name.substr(0, slash);
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDosPathNotFound;
  return kDosFileNotFound;
}

// The read-only attribute binds everyone, as on DOS; the host would let its superuser write.
bool ReadOnlyFile(const std::string& name) {
  struct stat st {};
  // Read-only means that no write bit is set for anyone: 0444 counts, 0644 does not. A name that
  // cannot be looked up gives false, so that the open that follows reports the real error.
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & kWriteBits) == 0;
}

// The host's advisory locks: every program that locks the file with them sees them, over NFS too.
// Not the record locks of fcntl, which the close of any descriptor of the file would let go.
class HostLocks : public FileLocks {
 public:
  std::uint16_t TryLock(int fd) override {
    // LOCK_NB makes a lock held elsewhere come back at once as EWOULDBLOCK instead of waiting.
    if (Retry([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) return kDosOk;
    switch (errno) {
      case EWOULDBLOCK:
        return kDosLockViolation;
      case ENOLCK:
      case EOPNOTSUPP:
      case ENOSYS:
      case EINVAL:
        return kDosInvalidFunction;
      default:
        return DosCodeFromErrno(errno, {});
    }
  }
  void Unlock(int fd) override { ::flock(fd, LOCK_UN); }
};

HostLocks hostLocks;

}  // namespace

FileLocks& DosFiles::Locks() const {
  return locks_ != nullptr ? *locks_ : hostLocks;
}

std::uint16_t DosFiles::HostError(const std::string& name) {
  // errno is copied before anything else, because OpenErrorCode may call stat, which can overwrite
  // it.
  const int error = errno;
  lastHostErrno_ = error;
  lastHostCode_ = OpenErrorCode(error, name);
  return lastHostCode_;
}

std::uint16_t DosFiles::Refused(std::uint16_t code) {
  // A zero errno marks a failure without host words, which HostWordsFor answers with an empty
  // string.
  lastHostErrno_ = 0;
  lastHostCode_ = code;
  return code;
}

std::string DosFiles::HostWordsFor(std::uint16_t code) const {
  if (lastHostErrno_ == 0 || code != lastHostCode_) return {};
  // The host's strerror text, without the thread-safety worries of strerror itself.
  return " (" + std::generic_category().message(lastHostErrno_) + ")";
}

DosFiles::~DosFiles() {
  for (const auto& [handle, fd] : open_) ::close(fd);
}

std::uint16_t DosFiles::Open(const std::string& name, DosAccess access, DosHandle& handle) {
  handle = kNoHandle;
  // Only a request to write is refused here; a read-only file still opens for reading.
  if (access == DosAccess::ReadWrite && ReadOnlyFile(name)) return Refused(kDosAccessDenied);
  // Non-blocking, so a FIFO under the name cannot hang the open; it is refused below.
  const int flags = (access == DosAccess::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
  const int fd = Retry([&] { return ::open(name.c_str(), flags); });
  if (fd < 0) return HostError(name);
  return Adopt(fd, handle);
}

std::uint16_t DosFiles::Adopt(int fd, DosHandle& handle) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // DOS opens files only: a directory or a device under that name is access denied.
    ::close(fd);
    return Refused(kDosAccessDenied);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Numbers only go up, so a handle kept after its close does not come to mean a file opened
  // later.
  handle = nextHandle_++;
  open_.emplace(handle, fd);
  return kDosOk;
}

std::uint16_t DosFiles::Create(const std::string& name, DosHandle& handle) {
  handle = kNoHandle;
  // This has to come before the open: O_TRUNC would already have emptied the file for a user the
  // host lets write to it.
  if (ReadOnlyFile(name)) return Refused(kDosAccessDenied);
  const int fd = Retry([&] {
    return ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  });
  if (fd < 0) return HostError(name);
  return Adopt(fd, handle);
}

std::uint16_t DosFiles::OpenOrCreate(const std::string& name, DosHandle& handle) {
  handle = kNoHandle;
  if (ReadOnlyFile(name)) return Refused(kDosAccessDenied);
  const int fd =
      Retry([&] { return ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666); });
  if (fd < 0) return HostError(name);
  return Adopt(fd, handle);
}

std::uint16_t DosFiles::Lock(DosHandle handle) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return Refused(kDosInvalidHandle);
  ++lockTries_;
  const std::uint16_t code = Locks().TryLock(it->second);
  // Only a lock that was obtained is noted, since Close uses this set to decide whether to call
  // Unlock.
  if (code == kDosOk) locked_.insert(handle);
  return code;
}

std::uint16_t DosFiles::Read(DosHandle handle, std::span<std::uint8_t> buffer, std::size_t& got) {
  got = 0;
  const auto it = open_.find(handle);
  if (it == open_.end()) return Refused(kDosInvalidHandle);
  if (failReadCode_ != kDosOk) return Refused(failReadCode_);
  // Like DOS, a read gives less than asked only at the end of the file.
  while (got < buffer.size()) {
    const ssize_t n =
        Retry([&] { return ::read(it->second, buffer.data() + got, buffer.size() - got); });
    if (n < 0) return HostError();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return kDosOk;
}

std::uint16_t DosFiles::Write(DosHandle handle, std::span<const std::uint8_t> data,
                              std::size_t& written) {
  written = 0;
  const auto it = open_.find(handle);
  if (it == open_.end()) return Refused(kDosInvalidHandle);
  std::size_t want = data.size();
  // With FailWritesAfter(10), a write of 8 bytes passes and leaves 2. A following write of 5 is
  // cut to 2, stores those, brings the allowance to 0 and returns failCode_ with `written` at 2.
  if (failWrites_) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, writesLeft_));
  while (written < want) {
    const ssize_t n =
        Retry([&] { return ::write(it->second, data.data() + written, want - written); });
    if (n < 0) return HostError();
    // Without this exit, a host write that takes nothing would keep the loop running for ever.
    if (n == 0) return Refused(kDosDiskFull);
    written += static_cast<std::size_t>(n);
  }
  if (failWrites_) {
    writesLeft_ -= written;
    if (written < data.size()) return Refused(failCode_);
  }
  return kDosOk;
}

std::uint16_t DosFiles::Seek(DosHandle handle, std::int64_t offset, DosSeekOrigin origin,
                             std::uint64_t& position) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return Refused(kDosInvalidHandle);
  const int whence = origin == DosSeekOrigin::Start     ? SEEK_SET
                     : origin == DosSeekOrigin::Current ? SEEK_CUR
                                                        : SEEK_END;
  // A target before the start of the file makes lseek fail with EINVAL, which gives
  // kDosGeneralFailure and leaves `position` unchanged.
  const off_t result = ::lseek(it->second, static_cast<off_t>(offset), whence);
  if (result < 0) return HostError();
  position = static_cast<std::uint64_t>(result);
  return kDosOk;
}

std::uint16_t DosFiles::Size(DosHandle handle, std::uint64_t& size) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return Refused(kDosInvalidHandle);
  struct stat st {};
  if (::fstat(it->second, &st) != 0) return HostError();
  size = static_cast<std::uint64_t>(st.st_size);
  return kDosOk;
}

std::uint16_t DosFiles::Truncate(DosHandle handle, std::uint64_t size) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return Refused(kDosInvalidHandle);
  if (Retry([&] { return ::ftruncate(it->second, static_cast<off_t>(size)); }) != 0) {
    return HostError();
  }
  return kDosOk;
}

std::uint16_t DosFiles::Close(DosHandle handle) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return Refused(kDosInvalidHandle);
  const int fd = it->second;
  // The descriptor is copied out first because erasing invalidates the iterator. The handle is
  // gone from here on, even when the close below fails, so a second Close of it gives
  // kDosInvalidHandle.
  open_.erase(it);
  if (locked_.erase(handle) != 0) Locks().Unlock(fd);
  // A close that fails may have lost data the disk could not take.
  if (::close(fd) != 0 && errno != EINTR) return HostError();
  return kDosOk;
}

std::uint16_t DosFiles::Delete(const std::string& name) {
  struct stat st {};
  // lstat looks at a symbolic link itself, so the link is removed whatever its target is or
  // allows.
  if (::lstat(name.c_str(), &st) != 0) return HostError(name);
  if (S_ISDIR(st.st_mode)) return Refused(kDosAccessDenied);
  // DOS refuses to delete a read-only file; the host would not ask.
  if (!S_ISLNK(st.st_mode) && (st.st_mode & kWriteBits) == 0) return Refused(kDosAccessDenied);
  if (::unlink(name.c_str()) != 0) return HostError(name);
  return kDosOk;
}

bool DosFiles::SameFile(const std::string& a, const std::string& b) const {
  struct stat first {};
  struct stat second {};
  // Device and inode number together identify a file on the host. If either name cannot be looked
  // up, the answer is false.
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::uint16_t DosFiles::GetAttributes(const std::string& name, std::uint8_t& attributes) {
  attributes = 0;
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return HostError(name);
  if (S_ISDIR(st.st_mode)) attributes |= kAttrDirectory;
  // A regular file with mode 0444 gives 21h (archive and read-only), one with 0644 gives 20h.
  if ((st.st_mode & kWriteBits) == 0) attributes |= kAttrReadOnly;
  if (S_ISREG(st.st_mode)) attributes |= kAttrArchive;
  return kDosOk;
}

std::uint16_t DosFiles::SetAttributes(const std::string& name, std::uint8_t attributes) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return HostError(name);
  // Keeps the permission bits and drops the file type, which chmod does not take. Of the
  // attributes only read-only has an effect: setting it turns 0664 into 0444, and clearing it then
  // gives 0644, not 0664.
  mode_t mode = st.st_mode & 07777;
  if ((attributes & kAttrReadOnly) != 0) {
    mode &= ~kWriteBits;
  } else if ((mode & kWriteBits) == 0) {
    mode |= S_IWUSR;  // clearing read-only gives the owner write access back
  }
  if (::chmod(name.c_str(), mode) != 0) return HostError(name);
  return kDosOk;
}

void DosFiles::FailWritesAfter(std::uint64_t bytes, std::uint16_t code) {
  failWrites_ = true;
  writesLeft_ = bytes;
  failCode_ = code;
}

}  // namespace pc
