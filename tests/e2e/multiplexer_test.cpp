// The program inside a real GNU screen, read back through the terminal screen draws on: with and
// without defbce, with screen's own TERM and with TERM=xterm-256color set by hand (STY is set
// either way). Every cell of the banner shows its brown background and its text, nothing of the
// terminal's own background and no stray glyph. Skipped where screen is not installed.

#include "e2e/program_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace e2e {
namespace {

const std::string banner_row_3 = "     Ostrevankalis" + std::string(49, ' ') + "v 2.0";

TEST(gnu_screen, draws_every_blank_cell_of_the_banner) {
    const std::string screen = resolve_program("screen");
    if (!std::filesystem::exists(screen)) {
        GTEST_SKIP() << "GNU screen is not installed";
    }
    const struct {
        const char* name;
        bool defbce;
        const char* term; // inside screen; empty: screen's own
    } cases[] = {
        {"screen's TERM, no defbce", false, ""},
        {"TERM=xterm-256color, no defbce", false, "xterm-256color"},
        {"TERM=xterm-256color, defbce", true, "xterm-256color"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const auto dir = std::filesystem::temp_directory_path() /
                         ("ostrevankalis_screen_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), 0700); // screen wants its socket folder private
        const auto conf = dir / "screenrc";
        std::ofstream(conf) << "startup_message off\n"
                            << "defbce " << (k.defbce ? "on" : "off") << "\n"
                            << (k.term[0] != '\0' ? std::string("term ") + k.term + "\n" : "");
        // Whatever happens, the session ends with the test, and its folder goes.
        struct cleanup {
            std::string screen;
            std::filesystem::path dir;
            ~cleanup() {
                const std::string quit = "SCREENDIR='" + (dir / "sockets").string() + "' '" +
                                         screen + "' -S ostrevankalis_test -X quit 2>/dev/null";
                (void)std::system(quit.c_str());
                std::filesystem::remove_all(dir);
            }
        } ends{screen, dir};
        temporary_file labels;
        session_options options;
        options.argv = {screen, "-S", "ostrevankalis_test", "-c", conf.string(), program_path()};
        options.lpt1 = labels.path();
        options.env = {{"SCREENDIR", (dir / "sockets").string()}};
        terminal_session s(options);
        ASSERT_TRUE(s.wait_until([&] {
            return s.row(16).starts_with(entry_prompt) && s.cursor() == position{13, 1};
        })) << s.dump();
        ASSERT_TRUE(s.wait_quiet(200ms));
        EXPECT_EQ(s.row(3).substr(0, banner_row_3.size()), banner_row_3) << s.dump();
        for (int r = 1; r <= 6; ++r) {
            for (int c = 1; c <= 80; ++c) {
                // The banner is 79 cells wide; black beside and below it.
                ASSERT_EQ(s.at(r, c).bg, c < 80 ? 6 : 0) << "row " << r << " column " << c << "\n"
                                                         << s.dump();
            }
        }
        EXPECT_EQ(s.at(20, 40).bg, 0) << "the black below the banner is drawn too";
        s.key("Enter");
        EXPECT_TRUE(s.wait_for_exit()) << s.dump();
    }
}

} // namespace
} // namespace e2e
