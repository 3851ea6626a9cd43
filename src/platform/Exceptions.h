#pragma once
// The run-time library's exception family: every class carries only its message.
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string& Msg) : std::runtime_error(Msg) {}
    std::string Message() const { return what(); }
};

// A value that is not a number of the expected kind.
class EConvertError : public Exception {
  public:
    using Exception::Exception;
};

class EAssertionFailed : public Exception {
  public:
    using Exception::Exception;
};

// An index outside a list: "List index out of bounds (%d)".
class EListError : public Exception {
  public:
    using Exception::Exception;
};

// Raises EAssertionFailed with the run-time library's text "msg (file, line n)".
[[noreturn]] void AssertFailed(const std::string& Msg, const char* File, int Line);
#define ZELK_ASSERT(cond, msg)                                                                               \
    do {                                                                                                     \
        if (!(cond)) AssertFailed((msg), __FILE__, __LINE__);                                                \
    } while (0)
