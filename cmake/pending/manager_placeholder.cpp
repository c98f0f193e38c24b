// Linked into zqinstal.dll only while the library manager is not in the tree: no manager can be
// built, so opening a library fails (0x8000) and nothing else is ever reached.
#include "platform/exception.h"
#include "sdkgstzq/sdk_gst_zq.h"

class CSZQFamiliesTable {};
class CSZQFunctionsDataBase {};
class CSZQBibZQConfigManager {};

CSZQSdkGstZQ::CSZQSdkGstZQ() {
    throw CException();
}

CSZQSdkGstZQ::~CSZQSdkGstZQ() = default;

WORD CSZQSdkGstZQ::GetFirstFamilyOfKind(BYTE, DWORD*, SZQFamilyItem*) {
    throw CException();
}

WORD CSZQSdkGstZQ::GetNextFamily(DWORD*, SZQFamilyItem*) {
    throw CException();
}

WORD CSZQSdkGstZQ::TestHomonym(const char*, BOOL*) {
    throw CException();
}

WORD CSZQSdkGstZQ::InstallFamily(const char*, BYTE, BOOL*) {
    throw CException();
}

void CSZQSdkGstZQ::RemoveOneFamily(WORD, BYTE, BOOL*) {
    throw CException();
}

WORD CSZQSdkGstZQ::RemoveFamiliesOfKind(BYTE, BYTE, BOOL*) {
    throw CException();
}

void CSZQSdkGstZQ::CloseSession() {
    throw CException();
}
