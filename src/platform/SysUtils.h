#pragma once
// Text formatting and conversions with the run-time library's rules.
#include <cstdarg>
#include <cstdint>
#include <string>

// Decimal separator of the formatting settings; '.' until set from the system locale.
extern char DecimalSeparator;
// Sets DecimalSeparator from the system locale (called once at start).
void InitDecimalSeparatorFromSystem();

// printf-style text. Floating-point conversions use DecimalSeparator.
std::string Format(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* Fmt, va_list Args);

// Integer text: optional blanks and sign, decimal or "$"/"0x" hexadecimal; raises EConvertError.
int32_t StrToInt(const std::string& S);
int64_t StrToInt64(const std::string& S);
int32_t StrToIntDef(const std::string& S, int32_t Default);
// Floating-point text with DecimalSeparator; raises EConvertError.
double StrToFloat(const std::string& S);
bool TryStrToFloat(const std::string& S, double& Value);
bool TryStrToInt64(const std::string& S, int64_t& Value);
std::string IntToStr(int64_t Value);

std::string UpperCase(const std::string& S);
std::string LowerCase(const std::string& S);
std::string Trim(const std::string& S);
bool SameText(const std::string& A, const std::string& B);

// Rounding as the run-time library does it: to nearest, ties to even.
double RoundHalfEven(double X);
// Float to integer, saturating at the type's bounds; NaN gives 0.
int32_t SaturateToInt32(double X);
int64_t SaturateToInt64(double X);
int32_t Round32(double X);
int64_t Round64(double X);

// Paths and files.
bool FileExists(const std::string& Name);
bool DirectoryExists(const std::string& Name);
bool ForceDirectories(const std::string& Name);
std::string ExtractFilePath(const std::string& Name); // up to and including the last '/'
std::string ExtractFileName(const std::string& Name);
std::string ExtractFileExt(const std::string& Name); // with the dot
std::string ChangeFileExt(const std::string& Name, const std::string& Ext);
std::string IncludeTrailingPathDelimiter(const std::string& Dir);
// Size of a regular file; -1 when missing or not a regular file.
int64_t FileSizeByName(const std::string& Name);
// Deletes a regular file only (never a folder or device).
bool DeleteRegularFile(const std::string& Name);
