// Reads a family's comment file "CMTGALZQ.FML" back into its entries, in the order of its index,
// without changing it.
#pragma once

#include "platform/object.h"
#include "platform/types.h"

#include <string>
#include <vector>

struct SZQInspectedComment {
    WORD wKey = 0; // class in the high byte, number in the low byte
    std::string strText;
};

class CSZQCommentFileReader : public CObject {
public:
    CSZQCommentFileReader() = default;
    ZQ_DECLARE_RUNTIME_CLASS(CSZQCommentFileReader)

    // True and the entries; false and one sentence when the file is missing or damaged.
    bool Read(const std::string& strPath, std::vector<SZQInspectedComment>& entries,
              std::string& strProblem) const;
};
