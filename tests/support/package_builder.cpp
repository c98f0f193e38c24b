/*
 * Turns a package spec into a directory on disk: DescriptionText renders the description, and
 * BuildPackage stores it beside the plain files. The text depends on the spec alone, so equal
 * specs give equal bytes. The CRC function stands apart from both.
 */
#include "support/package_builder.h"

#include "support/temp_library.h"

#include <sstream>

namespace zq {

std::string DescriptionText(const PackageSpec& spec) {
    std::ostringstream out;
    out << "Family description\r\n";
    // Code 7, version 1.2, three elements and kind 0 give "7 1.2 1 3 0 0 1234 7".
    out << spec.nCode << ' ' << spec.nMajor << '.' << spec.nMinor << " 1 " << spec.elements.size()
        << " 0 " << spec.nKind << " 1234 7\r\n";
    out << "Name\r\n" << spec.strName << "\r\n";
    out << "Elements\r\n-------\r\n";
    for (const ElementSpec& e : spec.elements) {
        out << e.strName << ' ' << e.nClass << ' ' << e.nNumber << " 1 0 2 0 " << e.nCharact << " #"
            << e.strComment << "\r\n";
    }
    return out.str();
}

std::string BuildPackage(const std::filesystem::path& directory, const PackageSpec& spec) {
    std::filesystem::create_directories(directory);
    WriteText(directory / "FAMDESCR.FML", DescriptionText(spec));
    for (const auto& [strName, strContent] : spec.files) {
        WriteText(directory / strName, strContent);
    }
    return directory.string();
}

std::uint16_t ReferenceCrc16(const std::string& strBytes) {
    std::uint16_t crc = 0xFFFF;
    for (const char c : strBytes) {
        // Each byte enters at the top, since the register shifts left. "123456789" gives 0x29B1,
        // and an empty string leaves 0xFFFF.
        crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(c) << 8);
        for (int i = 0; i < 8; ++i) {
            crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                      : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

} // namespace zq
