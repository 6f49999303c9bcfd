#pragma once

#include <cups/cups.h> // the types and constants only: the functions come from the loaded library

#include <memory>
#include <string>

namespace printer {

// Every libcups function a print queue calls. The table below holds one pointer for each, with
// the type <cups/cups.h> declares for it, and the loader resolves each by its name.
#define OSTREVANKALIS_CUPS_FUNCTIONS(X)                                                            \
    X(cupsAddOption)                                                                               \
    X(cupsCancelJob2)                                                                              \
    X(cupsCopyDestInfo)                                                                            \
    X(cupsCreateJob)                                                                               \
    X(cupsEncryption)                                                                              \
    X(cupsFinishDocument)                                                                          \
    X(cupsFreeDestInfo)                                                                            \
    X(cupsFreeDests)                                                                               \
    X(cupsFreeOptions)                                                                             \
    X(cupsGetFd)                                                                                   \
    X(cupsGetOption)                                                                               \
    X(cupsGetResponse)                                                                             \
    X(cupsGetDestMediaByName)                                                                      \
    X(cupsGetDestMediaBySize)                                                                      \
    X(cupsGetDestMediaDefault)                                                                     \
    X(cupsGetNamedDest)                                                                            \
    X(cupsLastError)                                                                               \
    X(cupsLastErrorString)                                                                         \
    X(cupsServer)                                                                                  \
    X(cupsSendRequest)                                                                             \
    X(cupsSetPasswordCB2)                                                                          \
    X(cupsStartDocument)                                                                           \
    X(cupsUser)                                                                                    \
    X(cupsWriteRequestData)                                                                        \
    X(httpAssembleURIf)                                                                            \
    X(httpClose)                                                                                   \
    X(httpConnect2)                                                                                \
    X(httpError)                                                                                   \
    X(httpGetStatus)                                                                               \
    X(httpReconnect2)                                                                              \
    X(httpSetTimeout)                                                                              \
    X(ippAddInteger)                                                                               \
    X(ippAddString)                                                                                \
    X(ippAddStrings)                                                                               \
    X(ippDelete)                                                                                   \
    X(ippFindAttribute)                                                                            \
    X(ippFirstAttribute)                                                                           \
    X(ippGetBoolean)                                                                               \
    X(ippGetCount)                                                                                 \
    X(ippGetGroupTag)                                                                              \
    X(ippGetInteger)                                                                               \
    X(ippGetName)                                                                                  \
    X(ippGetString)                                                                                \
    X(ippLength)                                                                                   \
    X(ippNewRequest)                                                                               \
    X(ippNextAttribute)                                                                            \
    X(ippPort)                                                                                     \
    X(pwgMediaForPPD)

// The functions of libcups that a queue uses, resolved when the library is loaded.
struct cups_library {
// The argument is a declarator's name, which parentheses would break.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define OSTREVANKALIS_CUPS_POINTER(name) decltype(&::name) name = nullptr;
    OSTREVANKALIS_CUPS_FUNCTIONS(OSTREVANKALIS_CUPS_POINTER)
#undef OSTREVANKALIS_CUPS_POINTER
};

// Loads libcups and resolves the table, or gives null, with the loader's words in `why_not`,
// when the library cannot be loaded (not installed, a memory limit ...) or lacks a function.
// RTLD_LOCAL keeps its symbols (and those of gnutls, kerberos ...) out of the program's. A library
// that loaded and was used is never unloaded: its per-thread data has destructors inside it, and
// the password callback set in it stays set.
std::unique_ptr<const cups_library> load_cups_library(const std::string& soname,
                                                      std::string& why_not);

} // namespace printer
