# The Debian package of both programs, built by CPack from the install rules (scripts/package):
# the programs stripped and then stamped by those rules, so that the installed programs pass their
# self-check (CPack's own stripping stays off: it would come after the stamp), the man pages and
# the README.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cbmtape)
set(CPACK_PACKAGE_VERSION 1.0)
set(CPACK_PACKAGE_CONTACT "cbmtape maintainers <maintainers@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Commodore 8-bit programs to cassette tape signal (tapeout) and back (tapeget)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tapeout plays a program from a PRG, P00 or T64 file as tape signal into a TAP file, a WAV\n\
file or a printer-port datasette; tapeget reads the signal back from TAP, WAV or the printer\n\
port and writes PRG, P00, T64 or RAW files.")
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Only what a user runs: the install rules of the programs, the man pages and the README.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
