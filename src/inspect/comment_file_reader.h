// Reads a family's comment file "CMTGALZQ.FML" back into its entries, in the order of its index,
// without changing it.
#pragma once

#include "platform/types.h"

#include <string>
#include <vector>

namespace zq::inspect {

struct InspectedComment {
    WORD wKey = 0; // class in the high byte, number in the low byte
    std::string strText;
};

class CommentFileReader {
public:
    CommentFileReader() = default;

    // True and the entries; false and one sentence when the file is missing or damaged.
    bool Read(const std::string& strPath, std::vector<InspectedComment>& entries,
              std::string& strProblem) const;
};

} // namespace zq::inspect
