// The outputs: the C++ tables of platform/shared/include/resdata.h, and the assembler file that
// carries the user-defined resources (the firmware images) with .incbin.
#pragma once

#include <string>

#include "rcgen_parse.h"

namespace rcgen::detail {

std::string CppTables(const Resources& r, bool testImages);
std::string AsmBlobs(const Resources& r);

}  // namespace rcgen::detail
