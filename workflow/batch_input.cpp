#include "workflow/batch_input.h"

#include "common/system_calls.h"
#include "workflow/label_texts.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace workflow {

std::optional<text_refusal> spool_input_lines(int fd, const console::charset& charset,
                                              common::text_spool& spool) {
    label_text_decoder line(charset, true);
    std::size_t number = 1;
    bool line_open = false; // bytes of the current line seen since its start
    std::array<char, std::size_t{64} * 1024> buffer{};

    const auto end_line = [&]() -> std::optional<text_refusal> {
        line.finish();
        if (!line.refusal().empty()) {
            return text_refusal{.place = "line " + std::to_string(number),
                                .reason = line.refusal()};
        }
        if (!line.blank()) {
            spool.append(line.codes(), number);
        }
        line.reset();
        ++number;
        line_open = false;
        return std::nullopt;
    };

    for (;;) {
        const ssize_t n =
            common::again_if_interrupted([&] { return ::read(fd, buffer.data(), buffer.size()); });
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Left non-blocking by whoever shares it: wait for the next line in the kernel.
                pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
                if (::poll(&p, 1, -1) >= 0 || errno == EINTR) {
                    continue;
                }
            }
            throw std::system_error(errno, std::generic_category(), "standard input");
        }
        if (n == 0) {
            break;
        }
        std::string_view rest(buffer.data(), static_cast<std::size_t>(n));
        while (!rest.empty()) {
            const auto lf = rest.find('\n');
            line.feed(rest.substr(0, lf));
            line_open = true;
            if (!line.refusal().empty()) {
                return end_line(); // the line is refused already: the rest of it is not read
            }
            if (lf == std::string_view::npos) {
                break;
            }
            if (auto refusal = end_line()) {
                return refusal;
            }
            rest.remove_prefix(lf + 1);
        }
    }
    if (line_open) {
        return end_line();
    }
    return std::nullopt;
}

std::optional<text_refusal> spool_argument_texts(const std::vector<argument_text>& texts,
                                                 const console::charset& charset,
                                                 common::text_spool& spool) {
    label_text_decoder text(charset, false);
    for (const auto& t : texts) {
        text.reset();
        text.feed(t.text);
        text.finish();
        if (!text.refusal().empty()) {
            return text_refusal{.place = "argument " + std::to_string(t.position),
                                .reason = text.refusal()};
        }
        spool.append(text.codes());
    }
    return std::nullopt;
}

} // namespace workflow
