// DOS file services on the host's files: handles, record size 1, DOS result codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>

namespace pc {

// DOS result codes the programs act on by name; any other code is passed through with its number.
inline constexpr std::uint16_t kDosOk = 0;
inline constexpr std::uint16_t kDosInvalidFunction = 1;
inline constexpr std::uint16_t kDosFileNotFound = 2;
inline constexpr std::uint16_t kDosPathNotFound = 3;
inline constexpr std::uint16_t kDosTooManyOpenFiles = 4;
inline constexpr std::uint16_t kDosAccessDenied = 5;
inline constexpr std::uint16_t kDosInvalidHandle = 6;
inline constexpr std::uint16_t kDosGeneralFailure = 31;
inline constexpr std::uint16_t kDosLockViolation = 33;
inline constexpr std::uint16_t kDosDiskFull = 39;

// File attribute bits.
inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;

using DosHandle = int;
inline constexpr DosHandle kNoHandle = -1;

enum class DosAccess { Read, ReadWrite };
enum class DosSeekOrigin { Start, Current, End };

// Where the locks of files are kept. DOS's file sharing kept them for every program on the machine;
// here the host's advisory locks do, which every program that locks the same file sees, unless a
// back end keeps them itself (the simulated PC, whose tests let another program hold a file).
class FileLocks {
 public:
  virtual ~FileLocks() = default;
  // kDosOk once the file open as host descriptor `fd` is held through it, kDosLockViolation while
  // another holder has it (another descriptor of this program's too), kDosInvalidFunction where
  // its file system keeps no locks.
  virtual std::uint16_t TryLock(int fd) = 0;
  // Called before `fd`, which holds its file's lock, is closed.
  virtual void Unlock(int fd) = 0;
};

// Every call gives a DOS result code, which the caller must look at. Names are host paths, used
// exactly as given. Handles still open when the object dies are closed, so a program that ends
// early leaves no descriptor behind; pc/dos_file.h holds one handle and closes it on every way out.
class DosFiles {
 public:
  DosFiles() = default;
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;
  ~DosFiles();

  [[nodiscard]] std::uint16_t Open(const std::string& name, DosAccess access, DosHandle& handle);
  // Creates the file, or truncates an existing one; opened for reading and writing.
  [[nodiscard]] std::uint16_t Create(const std::string& name, DosHandle& handle);
  [[nodiscard]] std::uint16_t Read(DosHandle handle, std::span<std::uint8_t> buffer,
                                   std::size_t& got);
  // A short write (disk full) gives kDosDiskFull with `written` telling how much reached the file.
  [[nodiscard]] std::uint16_t Write(DosHandle handle, std::span<const std::uint8_t> data,
                                    std::size_t& written);
  [[nodiscard]] std::uint16_t Seek(DosHandle handle, std::int64_t offset, DosSeekOrigin origin,
                                   std::uint64_t& position);
  [[nodiscard]] std::uint16_t Size(DosHandle handle, std::uint64_t& size);
  // Cuts the file to `size` bytes (DOS does it with a write of no bytes there); the position is
  // left where it was. A full disk cannot refuse it, so the write-failure hook does not either.
  [[nodiscard]] std::uint16_t Truncate(DosHandle handle, std::uint64_t size);
  // Creates the file when it is missing, and opens it as it is otherwise, without truncating:
  // for reading and writing.
  [[nodiscard]] std::uint16_t OpenOrCreate(const std::string& name, DosHandle& handle);
  // The whole file's exclusive lock, through this handle, as DOS's record locking gave it: it
  // does not wait (kDosLockViolation while another program, or another handle, holds it). The
  // close of the handle lets it go. kDosInvalidFunction where the file system keeps no locks.
  [[nodiscard]] std::uint16_t Lock(DosHandle handle);
  // Closing a handle that holds a lock lets it go.
  [[nodiscard]] std::uint16_t Close(DosHandle handle);
  [[nodiscard]] std::uint16_t Delete(const std::string& name);
  [[nodiscard]] std::uint16_t GetAttributes(const std::string& name, std::uint8_t& attributes);
  [[nodiscard]] std::uint16_t SetAttributes(const std::string& name, std::uint8_t attributes);
  // Both names reach the same existing file (by any path or link). DOS had no such question: the
  // host answers it, so that a program never writes over the file it reads from.
  bool SameFile(const std::string& a, const std::string& b) const;

  // Test hook: after `bytes` more bytes have been written (over all handles), every write fails
  // with `code`, having written only what fitted.
  void FailWritesAfter(std::uint64_t bytes, std::uint16_t code = kDosDiskFull);
  // Test hook: every read from now on fails with `code`, reading nothing.
  void FailReads(std::uint16_t code) { failReadCode_ = code; }

  std::size_t OpenCount() const { return open_.size(); }
  // Where the locks are kept: the host's when none is set. Set by a back end before any lock.
  void UseLocks(FileLocks* locks) { locks_ = locks; }
  // Every Lock so far: a program that asks again and again waits for another program, not for a
  // key.
  std::uint64_t LockTries() const { return lockTries_; }

  // The host's own words for a DOS code a message shows, as " (Not a directory)": those of the
  // last failure the host reported, when it gave that code. Empty when it gave another one, or
  // when the code came from DOS's own rules (a read-only file, a test hook) rather than the host.
  std::string HostWordsFor(std::uint16_t code) const;

 private:
  std::uint16_t Adopt(int fd, DosHandle& handle);
  // The DOS code of the failure the host just reported in errno, noted for HostWordsFor; `name`
  // tells a missing path from a missing file.
  std::uint16_t HostError(const std::string& name = {});
  // A failure by DOS's own rules (or a test hook): it has no words of the host's, and the words
  // of an earlier failure must not pass for its.
  std::uint16_t Refused(std::uint16_t code);
  FileLocks& Locks() const;

  std::map<DosHandle, int> open_;  // DOS handle -> host descriptor
  std::set<DosHandle> locked_;     // handles that hold their file's lock
  FileLocks* locks_ = nullptr;
  std::uint64_t lockTries_ = 0;
  DosHandle nextHandle_ = 5;  // 0..4 are DOS's standard devices
  bool failWrites_ = false;
  std::uint64_t writesLeft_ = 0;
  std::uint16_t failCode_ = kDosDiskFull;
  std::uint16_t failReadCode_ = kDosOk;
  int lastHostErrno_ = 0;
  std::uint16_t lastHostCode_ = kDosOk;
};

// Maps a host errno to the DOS result code a DOS program would have seen.
std::uint16_t DosCodeFromErrno(int error, const std::string& name);

}  // namespace pc
