// The renderer's colours: a cell's attribute as SGR, in the VGA palette as 24-bit colour, the
// 256-colour palette's nearest, the 16 ANSI colours in PC order, or without colour as reverse
// video for dark text on a light background.

#include "console/renderer.h"
#include "console/renderer_bytes.h"

#include <string>

namespace console {

namespace {

struct rgb {
    int r, g, b;
};

// The VGA palette of the 16 PC colours.
constexpr rgb vga_palette[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};

// PC colour order (blue is bit 0, red bit 2) to ANSI order (red is bit 0, blue bit 2).
constexpr int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int foreground_of(int attribute) {
    return attribute & 0x0F;
}
int background_of(int attribute) {
    return (attribute >> 4) & 0x07;
}
bool blinks(int attribute) {
    return (attribute & 0x80) != 0;
}

// The relative brightness of a PC colour, for telling dark text on a light background.
int brightness(int pc) {
    const rgb& v = vga_palette[pc];
    return 299 * v.r + 587 * v.g + 114 * v.b;
}

// The 256-colour palette: 16-231 the cube of six levels, 232-255 the grey ramp.
constexpr int cube_levels[6] = {0, 95, 135, 175, 215, 255};

constexpr int distance(rgb a, int r, int g, int b) {
    return (a.r - r) * (a.r - r) + (a.g - g) * (a.g - g) + (a.b - b) * (a.b - b);
}

// The nearest colour of that palette to a VGA colour, by squared distance.
constexpr int nearest_of_256(const rgb& v) {
    int best = 16;
    int best_distance = distance(v, 0, 0, 0);
    for (int i = 0; i < 216; ++i) {
        const int d =
            distance(v, cube_levels[i / 36], cube_levels[(i / 6) % 6], cube_levels[i % 6]);
        if (d < best_distance) {
            best = 16 + i;
            best_distance = d;
        }
    }
    for (int i = 0; i < 24; ++i) {
        const int grey = 8 + 10 * i;
        const int d = distance(v, grey, grey, grey);
        if (d < best_distance) {
            best = 232 + i;
            best_distance = d;
        }
    }
    return best;
}

// Worked out once, when the program is built: a colour change looks its colour up.
constexpr std::array<int, 16> palette256 = [] {
    std::array<int, 16> table{};
    for (int pc = 0; pc < 16; ++pc) {
        table[static_cast<std::size_t>(pc)] = nearest_of_256(vga_palette[pc]);
    }
    return table;
}();

} // namespace

int palette256_of_pc(int pc) {
    return palette256[static_cast<std::size_t>(pc & 0x0F)];
}

// Without colour, what a cell looks like is whether it is reversed and whether it blinks; with
// colour, its attribute.
std::uint8_t renderer::look_of(std::uint8_t attribute) const {
    if (!caps_.no_color) {
        return attribute;
    }
    const bool reverse =
        brightness(background_of(attribute)) > brightness(foreground_of(attribute));
    return static_cast<std::uint8_t>((attribute & 0x80) | (reverse ? 0x70 : 0x07));
}

void renderer::set_attribute(std::string& out, pen& at, std::uint8_t attribute) const {
    attribute = look_of(attribute);
    if (at.attribute == attribute) {
        return;
    }
    auto colour = [this](bool foreground, int pc) {
        if (truecolor_) {
            const rgb& v = vga_palette[pc];
            return std::string(foreground ? "38;2;" : "48;2;") + std::to_string(v.r) + ';' +
                   std::to_string(v.g) + ';' + std::to_string(v.b);
        }
        if (caps_.palette256) {
            return std::string(foreground ? "38;5;" : "48;5;") +
                   std::to_string(palette256_of_pc(pc));
        }
        const int base = foreground ? (pc < 8 ? 30 : 90) : 40;
        return std::to_string(base + ansi_of_pc[pc & 7]);
    };
    const int fg = foreground_of(attribute);
    const int bg = background_of(attribute);
    // Without colour, the look is reverse video or not (0x70 or 0x07).
    const bool reversed = bg != 0;

    // A reset and every part: also clears whatever else the terminal had (bold, reverse ...).
    std::string best = caps_.no_color ? std::string(reversed ? "0;7" : "0")
                                      : "0;" + colour(true, fg) + ';' + colour(false, bg);
    if (blinks(attribute)) {
        best += ";5";
    }
    if (at.attribute >= 0) {
        std::string parts;
        auto add = [&parts](const std::string& part) {
            if (!parts.empty()) {
                parts += ';';
            }
            parts += part;
        };
        if (caps_.no_color) {
            if (background_of(at.attribute) != bg) {
                add(reversed ? "7" : "27");
            }
        } else {
            if (foreground_of(at.attribute) != fg) {
                add(colour(true, fg));
            }
            if (background_of(at.attribute) != bg) {
                add(colour(false, bg));
            }
        }
        if (blinks(at.attribute) != blinks(attribute)) {
            add(blinks(attribute) ? "5" : "25");
        }
        keep_shorter(best, std::move(parts));
    }
    out += csi;
    out += best;
    out += 'm';
    at.attribute = attribute;
}

} // namespace console
