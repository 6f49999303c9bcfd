#pragma once

// A Latin-1 German locale for the tests, built with localedef once into a folder of the tests'
// own (set LOCPATH to it): the machine need not have it installed. The folder holds it as
// de_DE.iso88591, which the C library also finds for de_DE.ISO-8859-1, and as de_DE.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace test_locales {

// The folder to set LOCPATH to, or "" where localedef failed. Tests run side by side build in
// a scratch folder of their own and move the result in place, so none sees half a locale.
inline std::string latin1_folder() {
    namespace fs = std::filesystem;
    const fs::path folder = ::testing::TempDir() + "ostrevankalis_latin1_locales";
    const fs::path locale = folder / "de_DE.iso88591";
    if (!fs::exists(locale / "LC_CTYPE")) {
        fs::create_directories(folder);
        const fs::path scratch = folder / ("building." + std::to_string(::getpid()));
        fs::remove_all(scratch);
        const std::string command =
            "localedef -i de_DE -f ISO-8859-1 '" + scratch.string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0 && !fs::exists(scratch / "LC_CTYPE")) {
            fs::remove_all(scratch);
            return {};
        }
        std::error_code ignored;
        fs::rename(scratch, locale, ignored); // another test may have been first
        fs::remove_all(scratch, ignored);
    }
    std::error_code ignored;
    fs::create_directory_symlink("de_DE.iso88591", folder / "de_DE", ignored);
    return folder.string();
}

} // namespace test_locales
