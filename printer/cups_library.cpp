/*
 * Opens the library at run time and fills a table of function pointers from it, all or nothing:
 * the caller gets a table with each pointer set, or null and a reason.
 */
#include "printer/cups_library.h"

#include <bit>
#include <dlfcn.h>

namespace printer {

namespace {

template <typename Function> bool resolve(void* handle, const char* name, Function& function) {
    void* const symbol = ::dlsym(handle, name);
    function = std::bit_cast<Function>(symbol);
    return symbol != nullptr;
}

} // namespace

std::unique_ptr<const cups_library> load_cups_library(const std::string& soname,
                                                      std::string& why_not) {
    // RTLD_NOW makes a library with unresolved functions of its own fail here, not in the middle
    // of a job.
    void* const handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        why_not = error != nullptr ? error : soname + " not found";
        return nullptr;
    }
    auto library = std::make_unique<cups_library>();
    const char* missing = nullptr;
// The lookups go on after a miss, but `missing` keeps the first name that failed, so the message
// names that one.
#define OSTREVANKALIS_CUPS_RESOLVE(name)                                                           \
    if (!resolve(handle, #name, library->name) && missing == nullptr) {                            \
        missing = #name;                                                                           \
    }
    OSTREVANKALIS_CUPS_FUNCTIONS(OSTREVANKALIS_CUPS_RESOLVE)
#undef OSTREVANKALIS_CUPS_RESOLVE
    if (missing != nullptr) {
        why_not = soname + " has no " + missing;
        ::dlclose(handle); // nothing of it has been called yet
        return nullptr;
    }
    return library;
}

} // namespace printer
