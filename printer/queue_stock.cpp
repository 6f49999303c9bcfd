#include "printer/queue_stock.h"

#include "printer/queue_requests.h"

#include "common/system_calls.h"
#include "printer/cups_library.h"

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

namespace printer {

namespace {

// A PPD is some tens of kilobytes; one much larger is not one the program reads.
constexpr off_t largest_ppd = off_t{4} * 1024 * 1024;

// The whole of a file of `size` bytes, or false.
bool read_whole(int fd, off_t size, std::string& text) {
    text.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = common::calls().pread(fd, text.data() + got, text.size() - got,
                                                static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            text.clear();
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// The queue's PPD as its server hands it out, or empty where it has none.
std::string queue_ppd(const cups_library& cups, http_t* http, const std::string& queue) {
    const int fd = common::calls().memfd_create("ppd", MFD_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string text;
    const std::string resource = "/printers/" + queue + ".ppd";
    if (cups.cupsGetFd(http, resource.c_str(), fd) == HTTP_STATUS_OK) {
        const off_t size = common::calls().lseek(fd, 0, SEEK_END);
        if (size > 0 && size <= largest_ppd) {
            read_whole(fd, size, text);
        }
    }
    common::calls().close(fd);
    return text;
}

stock_reading printer_stock(const cups_library& cups, http_t* http, const std::string& printer,
                            int num_options, cups_option_t* options) {
    const std::string ppd = queue_ppd(cups, http, printer);
    if (ppd.empty()) {
        return {.stock = label_stock{}, .reason = {}}; // no PPD: the label as it stands
    }
    std::string media;
    for (const char* name : {"PageSize", "media"}) {
        if (const char* value = cups.cupsGetOption(name, num_options, options)) {
            media = value;
            break;
        }
    }
    if (media.empty()) {
        // A PPD queue's server lists as ready the PPD's sizes that have standard names (A4 and
        // A5 on a Zebra ZPL queue), which says nothing of the roll or the labels loaded: only a
        // single one counts.
        media = ask_loaded_media(cups, http, printer);
    }
    return read_label_stock(read_ppd_facts(ppd), media);
}

bool same_stock(const label_stock& a, const label_stock& b) {
    return a.kind == b.kind && a.driver == b.driver && a.page_width == b.page_width &&
           a.page_length == b.page_length && a.band_top == b.band_top &&
           a.band_bottom == b.band_bottom && a.end_margin == b.end_margin;
}

} // namespace

stock_reading read_queue_stock(const cups_library& cups, http_t* http, const std::string& queue,
                               const std::vector<std::string>& class_members, int num_options,
                               cups_option_t* options) {
    if (class_members.empty()) {
        return printer_stock(cups, http, queue, num_options, options);
    }
    // Any printer of a class may print the job: the label must suit all of them.
    std::optional<stock_reading> first;
    for (const auto& member : class_members) {
        stock_reading reading = printer_stock(cups, http, member, num_options, options);
        if (!reading.stock) {
            reading.reason = member + ": " + reading.reason;
            return reading;
        }
        if (!first) {
            first = std::move(reading);
        } else if (!same_stock(*first->stock, *reading.stock)) {
            return {.stock = std::nullopt,
                    .reason = "the printers of class " + queue + " hold different stock"};
        }
    }
    return *first;
}

} // namespace printer
