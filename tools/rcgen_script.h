// Reading of the program's resource script and writing of the tables of
// platform/shared/include/resdata.h.
//
// It reads the part of the resource-script language that the program uses: #include and #define
// (object-like, of ids), #ifdef/#ifndef/#else/#endif, LANGUAGE, DIALOGEX with STYLE, EXSTYLE,
// CAPTION and FONT and the control statements CONTROL, DEFPUSHBUTTON, PUSHBUTTON, LTEXT, CTEXT,
// RTEXT, EDITTEXT, COMBOBOX and ICON, STRINGTABLE, ICON, RT_MANIFEST and user-defined types that
// name a file. Files named by the script are looked for beside it, then in the include folders.
// Anything else is a ScriptError.
//
// The C++ output holds the tables; user-defined resources (the firmware images, 1.5 MB) go into
// the assembler output with .incbin so that the compiler never sees them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace rcgen {

// What is wrong with a script, and where.
struct ScriptError {
  std::string file;
  int line;
  std::string message;
  // "file:line: message"
  std::string What() const;
};

struct Output {
  std::string cpp;       // the tables
  std::string assembly;  // the user-defined resources
};

// Reads the script at `script`. Throws ScriptError.
Output Generate(const std::filesystem::path& script,
                const std::vector<std::filesystem::path>& includeDirs, bool testImages);
// Reads a script held in memory as if it were the file `name`. Throws ScriptError.
Output GenerateFromText(const std::string& text, const std::filesystem::path& name,
                        const std::vector<std::filesystem::path>& includeDirs, bool testImages);

}  // namespace rcgen
