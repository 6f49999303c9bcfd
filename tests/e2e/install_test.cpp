// The installed program, started from its install prefix rather than from the build tree: it
// must reach the entry screen and end cleanly on Enter. tests/install_test.cmake installs it and
// names it in OSTREVANKALIS_INSTALLED.

#include "e2e/program_fixture.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace e2e {
namespace {

using installed = program_test;

TEST_F(installed, reaches_the_entry_screen_and_ends_on_enter) {
    const char* path = std::getenv("OSTREVANKALIS_INSTALLED");
    ASSERT_NE(path, nullptr)
        << "run through ctest's install test, which names the installed binary";
    ASSERT_NE(std::string(path), std::string(program_path()))
        << "the installed copy, not the one in the build tree";
    struct stat st {};
    ASSERT_EQ(::stat(path, &st), 0) << path;
    ASSERT_TRUE(S_ISREG(st.st_mode) && ::access(path, X_OK) == 0) << path << " is not executable";

    session_options options;
    options.argv = {path};
    start(options);
    EXPECT_EQ(s().row(3),
              "     Ostrevankalis" + std::string(49, ' ') + "v 2.0" + std::string(8, ' '));
    EXPECT_EQ(trimmed(s(), 18), entry_hint);

    s().key("Enter");
    expect_ended_cleanly();
    EXPECT_EQ(printer.received(), "") << "a run that prints nothing never opens the printer";
}

} // namespace
} // namespace e2e
