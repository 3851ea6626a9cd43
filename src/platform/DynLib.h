#pragma once
// Dynamic libraries: open, look up by name, close; the error text of the calling thread's last failure.
#include <string>

using TModuleHandle = void*;

// nullptr on failure; the reason is then in DynLibLastError().
TModuleHandle DynLibOpen(const std::string& Path);
// nullptr when the symbol is missing; the reason is then in DynLibLastError().
void* DynLibSymbol(TModuleHandle Module, const std::string& Name);
void DynLibClose(TModuleHandle Module);
// Text of this thread's last failed open or lookup.
std::string DynLibLastError();
