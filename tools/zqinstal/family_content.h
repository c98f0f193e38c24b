// Everything the library holds of one family, read through the inspector: its catalog record,
// its rows in table order each with the comment that the comment file keeps for it, and its
// plain files.
#pragma once

#include "host_output.h"
#include "inspect/library_inspector.h"

#include <string>
#include <vector>

struct FamilyFunction {
    zq::inspect::InspectedFunction row;
    bool bHasComment = false;
    std::string strComment;
};

struct FamilyContent {
    zq::inspect::InspectedFamily family;
    std::vector<FamilyFunction> functions;
    std::vector<zq::inspect::InspectedFile> files;
    // Why the comments are missing, when they are.
    std::string strCommentProblem;
    // Another process's session is removing the family: it is told as it was before that
    // session, its files as far as its digest list told them.
    bool bBeingRemoved = false;
    // Another process's session is replacing the family: its files are read where that session
    // keeps them aside until its close.
    bool bBeingReplaced = false;
};

// What the host says of a family that another process's session is removing.
extern const char kBeingRemovedText[];

enum class ContentState { kRead, kNotInstalled, kDamaged };
// kDamaged comes with one sentence. Comments that cannot be read leave bHasComment false and
// say why in strCommentProblem, but the rest is read.
ContentState ReadFamilyContent(const zq::inspect::LibraryInspector& inspector, WORD wFamilyCode,
                               FamilyContent& content, std::string& strProblem);
// ReadFamilyContent for a command: false after saying why, with the exit status in nExit.
bool ReadInstalledFamily(const zq::inspect::LibraryInspector& inspector, WORD wFamilyCode,
                         FamilyContent& content, int& nExit, HostOutput& out);
