/*
 * A loader unit for the support library, written out by hand. Its file name carries no version, it
 * checks no version entry, and Bind always opens the plain libmyutil.so.
 */
#include "MyUtilHlpr.h"

namespace lav {
LAV_MYUTIL_ENTRIES(LAV_DEFINE_ENTRY)
}

TLibraryLoader& MyUtilLoader() {
    static TLibraryLoader Loader("myutil", 0, 0, false, "", {LAV_MYUTIL_ENTRIES(LAV_ENTRY_SLOT)});
    return Loader;
}

void ResolveMyUtilEntry(const char* Name, void** Entry) {
    MyUtilLoader().ResolveEntry(Name, Entry);
}
bool OpenMyUtilModule(const std::string& Path) {
    return MyUtilLoader().OpenModule(Path);
}
bool BindMyUtil(std::string& ErrMsg, const std::string& Path) {
    return MyUtilLoader().Bind(ErrMsg, Path, false);
}
void UnbindMyUtil() {
    MyUtilLoader().Unbind();
}
