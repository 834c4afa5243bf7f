#include "pc/dos_files.h"

namespace pc {

DosFiles::~DosFiles() {}
std::uint16_t DosFiles::Open(const std::string&, DosAccess, DosHandle&) { return kDosFileNotFound; }
std::uint16_t DosFiles::Create(const std::string&, DosHandle&) { return kDosAccessDenied; }
std::uint16_t DosFiles::Read(DosHandle, std::span<std::uint8_t>, std::size_t& got) { got = 0; return kDosInvalidHandle; }
std::uint16_t DosFiles::Write(DosHandle, std::span<const std::uint8_t>, std::size_t& written) { written = 0; return kDosInvalidHandle; }
std::uint16_t DosFiles::Seek(DosHandle, std::int64_t, DosSeekOrigin, std::uint64_t&) { return kDosInvalidHandle; }
std::uint16_t DosFiles::Size(DosHandle, std::uint64_t&) { return kDosInvalidHandle; }
std::uint16_t DosFiles::Close(DosHandle) { return kDosInvalidHandle; }
std::uint16_t DosFiles::Delete(const std::string&) { return kDosFileNotFound; }
std::uint16_t DosFiles::GetAttributes(const std::string&, std::uint8_t&) { return kDosFileNotFound; }
std::uint16_t DosFiles::SetAttributes(const std::string&, std::uint8_t) { return kDosFileNotFound; }
void DosFiles::FailWritesAfter(std::uint64_t bytes, std::uint16_t code) { failWrites_ = true; writesLeft_ = bytes; failCode_ = code; }
std::uint16_t DosCodeFromErrno(int, const std::string&) { return kDosGeneralFailure; }

}  // namespace pc
