#pragma once
#include "LoaderApi.h"
#include "myutil.h"

// One entry per line, in resolve order; new entries go at the end.
// clang-format off
#define LAV_MYUTIL_ENTRIES(X) \
    X(my_vsprintf) \
    X(my_fprintf) \
    X(my_snprintf) \
    X(my_fopen) \
    X(my_ftell) \
    X(my_fread) \
    X(my_fwrite) \
    X(my_fseek) \
    X(my_fclose) \
    X(my_strtok) \
    X(my_strtol) \
    X(my_strtod) \
    X(my_vsnprintf) \
    /* new entries above this line */
// clang-format on

namespace lav {
LAV_MYUTIL_ENTRIES(LAV_DECLARE_ENTRY)
}

TLibraryLoader& MyUtilLoader();
void ResolveMyUtilEntry(const char* Name, void** Entry);
bool OpenMyUtilModule(const std::string& Path);
bool BindMyUtil(std::string& ErrMsg, const std::string& Path);
void UnbindMyUtil();
