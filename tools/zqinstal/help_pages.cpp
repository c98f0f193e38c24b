/*
 * Builds the manual page and the bash completion script as strings, by walking the CLI11
 * definitions of the host and its commands. Small helpers sort an app's options into named ones
 * and positionals and render them, either as roff for ManPage or as shell words for
 * BashCompletion. Nothing is kept between calls, and the apps are only read, so they must be fully
 * defined before either function runs. The type name given to an option matters beyond --help: it
 * also decides what the shell offers as its value.
 */
#include "help_pages.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <sstream>

namespace {

// What completes the value of an option or a positional, by the type name it shows in --help.
enum class ValueKind { kNone, kDirectory, kFamilyKind, kSessionKind, kFamilyCode };

// The match is exact, on the bare name. An option whose type name is not listed here still works,
// but completes with nothing, so a new kind of value needs a case here and one in BashValueWords.
ValueKind KindOfValue(const std::string& strTypeName) {
    if (strTypeName == "DIR" || strTypeName == "PKGDIR") {
        return ValueKind::kDirectory;
    }
    if (strTypeName == "K") {
        return ValueKind::kFamilyKind;
    }
    if (strTypeName == "SESSION_KIND") {
        return ValueKind::kSessionKind;
    }
    if (strTypeName == "CODE") {
        return ValueKind::kFamilyCode;
    }
    return ValueKind::kNone;
}

// The value's name without the check that CLI11 appends ("K:INT in [0 - 2]").
std::string TypeName(const CLI::Option* pOption) {
    // Without a colon find gives npos, and substr then keeps the whole name: "DIR" stays "DIR",
    // and "K:INT in [0 - 2]" becomes "K".
    const std::string str = pOption->get_type_name();
    return str.substr(0, str.find(':'));
}

// CLI11 hides an option whose group is the empty string from --help; the pages leave it out by the
// same test.
bool IsShown(const CLI::Option* pOption) {
    return !pOption->get_group().empty();
}

// A flag takes no value, and so shows no value's name.
bool IsFlag(const CLI::Option* pOption) {
    return pOption->get_type_name().empty();
}

// Joins names as a pattern of a bash case branch: "-q" and "--quiet" give "-q|--quiet".
std::string Alternatives(const std::vector<std::string>& names) {
    std::string str;
    for (const std::string& strName : names) {
        str += (str.empty() ? "" : "|") + strName;
    }
    return str;
}

std::vector<const CLI::Option*> NamedOptions(const CLI::App& app) {
    std::vector<const CLI::Option*> options;
    for (const CLI::Option* pOption : app.get_options()) {
        if (IsShown(pOption) && !pOption->get_positional()) {
            options.push_back(pOption);
        }
    }
    return options;
}

// CLI11 keeps positionals and options in one list. A positional here has a positional name and no
// dashed one; the order of definition is kept, and BashCompletion counts on it to number them.
std::vector<const CLI::Option*> Positionals(const CLI::App& app) {
    std::vector<const CLI::Option*> options;
    for (const CLI::Option* pOption : app.get_options()) {
        if (pOption->get_positional() && pOption->get_lnames().empty() &&
            pOption->get_snames().empty()) {
            options.push_back(pOption);
        }
    }
    return options;
}

// CLI11 stores the names without their dashes, so they are put back here, short names before long
// ones.
std::vector<std::string> OptionNames(const CLI::Option* pOption) {
    std::vector<std::string> names;
    for (const std::string& str : pOption->get_snames()) {
        names.push_back("-" + str);
    }
    for (const std::string& str : pOption->get_lnames()) {
        names.push_back("--" + str);
    }
    return names;
}

// Text for roff: backslashes doubled as \e, a minus as \-, a line that would start a request
// guarded with \&.
std::string Roff(const std::string& strText) {
    std::string strOut;
    // The start of the text counts as the start of a line, since callers often put it there. In
    // the middle of a line the guard does no harm, as \& prints nothing. For example ".a-b"
    // becomes "\&.a\-b".
    bool bLineStart = true;
    for (const char c : strText) {
        if (bLineStart && (c == '.' || c == '\'')) {
            strOut += "\\&";
        }
        if (c == '\\') {
            strOut += "\\e";
        } else if (c == '-') {
            strOut += "\\-";
        } else {
            strOut += c;
        }
        bLineStart = c == '\n';
    }
    return strOut;
}

// Names in bold, the value in italics: "--library" with the type name DIR gives "\fB\-\-library\fR
// \fIDIR\fR". Only the names and the value go through Roff, because it would escape the font
// changes too.
std::string OptionSynopsis(const CLI::Option* pOption) {
    std::string str;
    for (const std::string& strName : OptionNames(pOption)) {
        str += (str.empty() ? "" : ", ") + std::string("\\fB") + Roff(strName) + "\\fR";
    }
    if (!IsFlag(pOption)) {
        str += " \\fI" + Roff(TypeName(pOption)) + "\\fR";
    }
    return str;
}

// An optional positional that takes several values, such as NAME, comes out as "[\fINAME\fR...]";
// a required one loses the brackets.
std::string PositionalSynopsis(const CLI::Option* pOption) {
    std::string str = "\\fI" + Roff(pOption->get_name()) + "\\fR";
    if (pOption->get_items_expected_max() > 1) {
        str += "...";
    }
    return pOption->get_required() ? str : "[" + str + "]";
}

// .TP takes the next line as the tag and what follows as the indented text, so the synopsis has to
// stay on one line of its own.
void WriteOptions(std::ostringstream& out, const CLI::App& app) {
    for (const CLI::Option* pOption : NamedOptions(app)) {
        out << ".TP\n"
            << OptionSynopsis(pOption) << "\n"
            << Roff(pOption->get_description()) << "\n";
    }
}

void WriteCommand(std::ostringstream& out, const CommandPage& command) {
    const CLI::App& app = *command.pApp;
    out << ".SS \"" << Roff(app.get_name()) << "\"\n";
    out << "\\fBzqinstal " << Roff(app.get_name()) << "\\fR";
    for (const CLI::Option* pOption : NamedOptions(app)) {
        // --help is left out of the synopsis only; WriteOptions below still lists it. The empty
        // test comes first because an option with just short names has no element 0.
        if (pOption->get_lnames().empty() || pOption->get_lnames()[0] != "help") {
            out << " [" << OptionSynopsis(pOption) << "]";
        }
    }
    for (const CLI::Option* pOption : Positionals(app)) {
        out << " " << PositionalSynopsis(pOption);
    }
    out << "\n.PP\n" << Roff(app.get_description()) << "\n";
    for (const CLI::Option* pOption : Positionals(app)) {
        out << ".TP\n\\fI" << Roff(pOption->get_name()) << "\\fR\n"
            << Roff(pOption->get_description()) << "\n";
    }
    WriteOptions(out, app);
    out << ".PP\nExit statuses of \\fBzqinstal " << Roff(app.get_name()) << "\\fR:\n";
    for (const ExitStatusLine& line : command.statuses) {
        out << ".TP\n.B " << line.nStatus << "\n" << Roff(line.strMeaning) << "\n";
    }
}

std::string Words(const std::vector<std::string>& words) {
    std::string str;
    for (const std::string& strWord : words) {
        str += (str.empty() ? "" : " ") + strWord;
    }
    return str;
}

// One flat list of every shown spelling, for compgen -W: an option with a short and a long name
// adds two words.
std::vector<std::string> AllOptionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* pOption : NamedOptions(app)) {
        for (const std::string& strName : OptionNames(pOption)) {
            names.push_back(strName);
        }
    }
    return names;
}

// The shell words that a value kind completes with; cur is the word being completed.
std::string BashValueWords(ValueKind kind) {
    // Each answer is one shell statement without an end, since the callers add "; return ;;" or "
    // ;;" as the branch needs. The word lists are fixed here and do not follow the checks that the
    // options carry.
    switch (kind) {
    case ValueKind::kDirectory:
        return "COMPREPLY=($(compgen -d -- \"$cur\"))";
    case ValueKind::kFamilyKind:
        return "COMPREPLY=($(compgen -W '0 1 2' -- \"$cur\"))";
    case ValueKind::kSessionKind:
        return "COMPREPLY=($(compgen -W '1 4 5' -- \"$cur\"))";
    case ValueKind::kFamilyCode:
        return "COMPREPLY=($(compgen -W \"$(_zqinstal_codes)\" -- \"$cur\"))";
    case ValueKind::kNone:
        break;
    }
    return "COMPREPLY=()";
}

} // namespace

// The page is written in the order of its sections, and the commands keep the order of the list:
// first one synopsis line each, then a full subsection each from WriteCommand.
std::string ManPage(const CLI::App& app, const std::vector<CommandPage>& commands,
                    const std::string& strVersion, const std::string& strNotes) {
    std::ostringstream out;
    out << ".TH ZQINSTAL 1 \"\" \"zqinstal " << Roff(strVersion) << "\" \"User Commands\"\n"
        << ".SH NAME\nzqinstal \\- " << Roff(app.get_description()) << "\n"
        << ".SH SYNOPSIS\n\\fBzqinstal\\fR [\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR]\n";
    for (const CommandPage& command : commands) {
        out << ".br\n\\fBzqinstal " << Roff(command.pApp->get_name()) << "\\fR ...\n";
    }
    out << ".SH OPTIONS\nThese options go before or after the command.\n";
    WriteOptions(out, app);
    out << ".SH COMMANDS\n";
    for (const CommandPage& command : commands) {
        WriteCommand(out, command);
    }
    out << ".SH NOTES\n";
    std::istringstream notes(strNotes);
    // The notes are escaped line by line; an empty line becomes a paragraph request, which must
    // not pass through Roff or its dot would be guarded and printed.
    for (std::string strLine; std::getline(notes, strLine);) {
        out << (strLine.empty() ? ".PP" : Roff(strLine)) << "\n";
    }
    return out.str();
}

// The script works in three steps: it scans the words before the cursor for the command and the
// number of positionals, then completes the value of a global option if the previous word is one,
// and last turns to the branch of the command found.
std::string BashCompletion(const CLI::App& app, const std::vector<CommandPage>& commands) {
    std::ostringstream out;
    std::vector<std::string> names;
    for (const CommandPage& command : commands) {
        names.push_back(command.pApp->get_name());
    }
    // _zqinstal_codes sees _zqinstal_library although _zqinstal declares it local, because bash
    // shows a function's locals to the functions it calls. The :+ form adds --library only when a
    // directory was found on the line.
    out << "# bash completion for zqinstal, made by `zqinstal --completion bash`.\n"
        << "_zqinstal_codes() {\n"
        << "    zqinstal ${_zqinstal_library:+--library \"$_zqinstal_library\"} complete codes "
           "2>/dev/null\n"
        << "}\n"
        << "_zqinstal() {\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        << "    local command= positionals=0 i word _zqinstal_library=\n"
        << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        << "        word=${COMP_WORDS[i]}\n"
        << "        case $word in\n";
    // Options that take a value skip it, wherever they stand.
    std::vector<std::string> valued;
    for (const CLI::Option* pOption : NamedOptions(app)) {
        if (!IsFlag(pOption)) {
            for (const std::string& strName : OptionNames(pOption)) {
                valued.push_back(strName);
            }
        }
    }
    for (const CommandPage& command : commands) {
        for (const CLI::Option* pOption : NamedOptions(*command.pApp)) {
            if (!IsFlag(pOption)) {
                for (const std::string& strName : OptionNames(pOption)) {
                    // Several commands may define the same option, and a command may repeat a
                    // global one; each spelling enters the pattern once.
                    if (std::find(valued.begin(), valued.end(), strName) == valued.end()) {
                        valued.push_back(strName);
                    }
                }
            }
        }
    }
    // --library gets a branch of its own because its value must be kept for _zqinstal_codes, not
    // just skipped.
    out << "        --library) _zqinstal_library=${COMP_WORDS[i+1]}; ((i++)) ;;\n";
    std::string strValued;
    for (const std::string& strName : valued) {
        if (strName != "--library") {
            strValued += (strValued.empty() ? "" : "|") + strName;
        }
    }
    // With no names left the branch would have an empty pattern, which bash rejects as a syntax
    // error in the whole script.
    if (!strValued.empty()) {
        out << "        " << strValued << ") ((i++)) ;;\n";
    }
    // This must come after the branches for options with values, since case takes the first match.
    // In "zqinstal --wait 5 show 01" the scan meets --wait, skips 5 and takes show as the command,
    // so that 01 is completed as positional 0.
    out << "        -*) ;;\n"
        << "        *) if [ -z \"$command\" ]; then command=$word; else ((positionals++)); fi ;;\n"
        << "        esac\n"
        << "    done\n"
        << "    case $prev in\n";
    for (const CLI::Option* pOption : NamedOptions(app)) {
        if (!IsFlag(pOption)) {
            out << "    " << Alternatives(OptionNames(pOption)) << ") "
                << BashValueWords(KindOfValue(TypeName(pOption))) << "; return ;;\n";
        }
    }
    // Before a command is known, both the command names and the global options are offered.
    out << "    esac\n"
        << "    if [ -z \"$command\" ]; then\n"
        << "        COMPREPLY=($(compgen -W '" << Words(names) << " " << Words(AllOptionNames(app))
        << "' -- \"$cur\"))\n"
        << "        return\n"
        << "    fi\n"
        << "    case $command in\n";
    for (const CommandPage& command : commands) {
        const CLI::App& sub = *command.pApp;
        out << "    " << sub.get_name() << ")\n"
            << "        case $prev in\n";
        for (const CLI::Option* pOption : NamedOptions(sub)) {
            if (!IsFlag(pOption)) {
                out << "        " << Alternatives(OptionNames(pOption)) << ") "
                    << BashValueWords(KindOfValue(TypeName(pOption))) << "; return ;;\n";
            }
        }
        // The global options are offered after a command too, because the host accepts them there.
        out << "        esac\n"
            << "        if [[ $cur == -* ]]; then\n"
            << "            COMPREPLY=($(compgen -W '" << Words(AllOptionNames(sub)) << " "
            << Words(AllOptionNames(app)) << "' -- \"$cur\"))\n"
            << "            return\n"
            << "        fi\n"
            << "        case $positionals in\n";
        const std::vector<const CLI::Option*> positionals = Positionals(sub);
        for (std::size_t i = 0; i < positionals.size(); ++i) {
            // The last positional takes the pattern *, so it also serves every further word: one
            // positional gives just *, two give 0 and *. A command without positionals gets an
            // empty case.
            const bool bLast = i + 1 == positionals.size();
            // A positional is matched by its own name, where an option is matched by its type
            // name: one called CODE completes with family codes, one called NAME with nothing.
            out << "        " << (bLast ? "*" : std::to_string(i)) << ") "
                << BashValueWords(KindOfValue(positionals[i]->get_name())) << " ;;\n";
            if (bLast) {
                break;
            }
        }
        out << "        esac\n"
            << "        ;;\n";
    }
    out << "    esac\n"
        << "}\n"
        << "complete -F _zqinstal zqinstal\n";
    return out.str();
}
