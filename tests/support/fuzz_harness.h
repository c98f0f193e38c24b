// One fuzzed input through one reader of the library: the family description file, the
// catalog, the status file, the functions database's table and index files, the INI text.
// Bad content must end in the library's exception, which is caught here; anything else (a
// crash, a sanitizer report, another exception, a leak) is a finding, and so is a broken
// promise about the file afterwards, which the answer describes ("" when all held). The library
// must be located (LocateLibrary) and its directory writable; each run first writes the input
// there. Used by the libFuzzer targets of fuzz/ and by the regression test that replays their
// corpora.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zq {

namespace fuzz {

using Target = std::string (*)(const std::uint8_t* pData, std::size_t nSize);

// A description file that was read whole is deleted; one that was refused stays as it was.
std::string FuzzDescriptionFile(const std::uint8_t* pData, std::size_t nSize);
// A catalog that fails its checks is never changed; a sound one takes a removal and an addition.
std::string FuzzCatalog(const std::uint8_t* pData, std::size_t nSize);
// A status file that fails its checks is never changed; a sound one keeps its version word and
// the bytes after the ninth through a record and a clearing.
std::string FuzzStatusFile(const std::uint8_t* pData, std::size_t nSize);
// The input: four 16-bit little-endian lengths (0xFFFF: no such file) of BIBLIZQ.DBF, .NAM,
// .FCO and .IDT, then their bytes, and the rest is BIBLIZQ.ADR.
std::string FuzzFunctionsDatabase(const std::uint8_t* pData, std::size_t nSize);
// The input: a section name, a line feed, a key, a line feed, then the INI text.
std::string FuzzIni(const std::uint8_t* pData, std::size_t nSize);

// A whole package directory, installed into an empty library. The input is a list of entries,
// each a type byte (modulo 5: 0 a file, 1 a directory, 2 a link, 3 a FIFO, 4 the description
// file), a name length byte, the name (mapped to A-Z, 0-9 and "_"), a 16-bit little-endian
// length and that many bytes: a file's content, or for a link one byte that picks its target.
// An installation that succeeds has moved every plain file into the family's directory; one
// that fails leaves the package and the library as they were (the session's status file aside);
// neither writes outside them.
std::string FuzzPackage(const std::uint8_t* pData, std::size_t nSize);

// A library directory read by the inspector: four 16-bit little-endian lengths (0xFFFF: no such
// file) of FAMILLZQ.CAT, STATUS.BIB, BIBLIZQ.DBF and the manifest, then their bytes, and the rest
// is the comment file of family 0101. The inspector changes nothing, writes no error log, and
// judges the status file, the catalog and the table as the library's own readers do; every
// manifest line it reads reads back the same once written again.
std::string FuzzInspector(const std::uint8_t* pData, std::size_t nSize);

// The target of a corpus directory name ("description_file", "catalog", ...), or nullptr.
Target TargetNamed(const std::string& strName);

} // namespace fuzz

} // namespace zq
