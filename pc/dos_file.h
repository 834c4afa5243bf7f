// One open DOS file and its owner: the handle is closed on every way out, the program's end
// included. A close whose result matters (after writing) is Close(), which gives the DOS code; the
// destructor's close is for the ways out that leave no one to tell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "pc/dos_files.h"

namespace pc {

class DosFile {
 public:
  DosFile() = default;
  explicit DosFile(DosFiles& files) : files_(&files) {}
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  DosFile(DosFile&& other) noexcept
      : files_(other.files_), handle_(std::exchange(other.handle_, kNoHandle)) {}
  DosFile& operator=(DosFile&& other) noexcept {
    if (this != &other) {
      // The file given up here is replaced by another: nothing is left to report its close to.
      (void)Close();
      files_ = other.files_;
      handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
  }
  // Unwinding, or a file its owner no longer needs: the close has no one left to tell.
  ~DosFile() { (void)Close(); }

  bool IsOpen() const { return handle_ != kNoHandle; }
  // The file services it was made with; none for a DosFile made without.
  DosFiles* files() const { return files_; }

  // A file still open is closed first; a failure of that close is the result.
  [[nodiscard]] std::uint16_t Open(const std::string& name, DosAccess access) {
    if (const std::uint16_t closed = Close(); closed != kDosOk) return closed;
    return files_->Open(name, access, handle_);
  }
  [[nodiscard]] std::uint16_t Create(const std::string& name) {
    if (const std::uint16_t closed = Close(); closed != kDosOk) return closed;
    return files_->Create(name, handle_);
  }
  [[nodiscard]] std::uint16_t OpenOrCreate(const std::string& name) {
    if (const std::uint16_t closed = Close(); closed != kDosOk) return closed;
    return files_->OpenOrCreate(name, handle_);
  }
  [[nodiscard]] std::uint16_t Lock() { return files_->Lock(handle_); }
  [[nodiscard]] std::uint16_t Read(std::span<std::uint8_t> buffer, std::size_t& got) {
    return files_->Read(handle_, buffer, got);
  }
  [[nodiscard]] std::uint16_t Write(std::span<const std::uint8_t> data, std::size_t& written) {
    return files_->Write(handle_, data, written);
  }
  [[nodiscard]] std::uint16_t Seek(std::int64_t offset, DosSeekOrigin origin,
                                   std::uint64_t& position) {
    return files_->Seek(handle_, offset, origin, position);
  }
  [[nodiscard]] std::uint16_t Size(std::uint64_t& size) { return files_->Size(handle_, size); }
  [[nodiscard]] std::uint16_t Truncate(std::uint64_t size) {
    return files_->Truncate(handle_, size);
  }
  // kDosOk when no file is open.
  [[nodiscard]] std::uint16_t Close() {
    if (handle_ == kNoHandle) return kDosOk;
    return files_->Close(std::exchange(handle_, kNoHandle));
  }

 private:
  DosFiles* files_ = nullptr;
  DosHandle handle_ = kNoHandle;
};

}  // namespace pc
