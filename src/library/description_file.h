// "FAMDESCR.FML", the text file that describes a family package: a header read into a family
// record, then one line per element.
#pragma once

#include "library/element_record.h"
#include "library/family_record.h"
#include "platform/stdio_file.h"
#include "platform/types.h"

#include <string>

namespace zq {

class DescriptionFile {
public:
    // Opens the description file of the package directory, read-only and exclusive.
    explicit DescriptionFile(const char* pszSourceDir);
    // The same in the held package directory, never through a link; deleted from it, by name.
    explicit DescriptionFile(platform::PlatformDirectory& directory);
    // Closes a file still open without deleting it and without reporting anything: the
    // installation deletes it with CloseAndDelete once it has used it.
    ~DescriptionFile();
    DescriptionFile(const DescriptionFile&) = delete;
    DescriptionFile& operator=(const DescriptionFile&) = delete;

    // Lines 1 to 4 from the start of the file; answers the number of element lines.
    WORD ReadHeader(FamilyRecord& rec);
    // Lines 5 and 6, then the element lines, each added at the tail of the list.
    void ReadElements(ElementRecordList& list);
    // The next line without its line feed, into a buffer of kLineBufferSize characters.
    void ReadLine(BOOL bRewind, char* pszBuffer);
    // Closes, dropping any failure: another one is already on its way.
    void CloseWithoutDelete();
    // Closes, then deletes the file; either failure is raised.
    void CloseAndDelete();
    // The whole file as it is on the disk, so that an installation undone can put it back.
    void ReadBytes(std::string& strBytes);
    // Writes the description file of a package afresh with these bytes.
    static void Restore(const std::string& strPath, const std::string& strBytes);
    // The same in a held directory: created afresh, never through an entry in its place.
    static void Restore(platform::PlatformDirectory& directory, const std::string& strBytes);

    const std::string& GetPath() const { return m_strPath; }
    // Where the last read failed, for the package's author: "line 8, field CHARACT of element
    // DOSE_TOTAL, which holds 12"; empty before a failure or when the file could not be read at
    // all.
    const std::string& GetProblemPlace() const { return m_strPlace; }

    static constexpr std::uint32_t kLineBufferSize = 181;

private:
    platform::StdioFile m_file;
    platform::PlatformDirectory* m_pDirectory = nullptr;
    WORD m_wEltCount = 0;
    std::string m_strPath;
    BOOL m_bClosed = FALSE;
    // The line of the file that ReadLine read last, from 1.
    unsigned m_nLine = 0;
    std::string m_strPlace;
};

} // namespace zq
