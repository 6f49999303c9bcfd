// The page of a print queue with a driver: the media, margins and pitch its text filter lays a
// job out with, so that a label never straddles two sheets.

#include "printer/cups_device.h"
#include "printer/cups_library.h"
#include "printer/cups_server.h"
#include "printer/queue_rules.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

namespace printer {

namespace {

// The size and margins of the media the job will print on: the queue's PPD page where it has
// one, else the destination's media for the job's options, else its default.
bool find_job_media(const cups_library& cups, http_t* http, cups_dest_t* dest, cups_dinfo_t* info,
                    const std::optional<ppd_page_size>& sheet_page, cups_size_t& size) {
    if (sheet_page) {
        // The queue's PPD has the size: its imageable area, as the text filter takes it.
        const auto hundredths = [](double points) {
            return static_cast<int>(std::lround(points * 2540.0 / 72.0));
        };
        size.width = hundredths(sheet_page->width);
        size.length = hundredths(sheet_page->length);
        size.left = hundredths(sheet_page->left);
        size.bottom = hundredths(sheet_page->bottom);
        size.right = hundredths(sheet_page->width - sheet_page->right);
        size.top = hundredths(sheet_page->length - sheet_page->top);
        return true;
    }
    const char* media = cups.cupsGetOption("media", dest->num_options, dest->options);
    if (media == nullptr) {
        media = cups.cupsGetOption("PageSize", dest->num_options, dest->options);
    }
    bool found = false;
    if (media == nullptr) {
        found =
            cups.cupsGetDestMediaDefault(http, dest, info, CUPS_MEDIA_FLAGS_DEFAULT, &size) != 0;
    } else if (const pwg_media_t* named = cups.pwgMediaForPPD(media)) {
        // lpoptions names it as lp takes it ("A4", "Letter"): found by its size.
        found = cups.cupsGetDestMediaBySize(http, dest, info, named->width, named->length,
                                            CUPS_MEDIA_FLAGS_DEFAULT, &size) != 0;
    }
    if (!found && media != nullptr) {
        found = cups.cupsGetDestMediaByName(http, dest, info, media, CUPS_MEDIA_FLAGS_DEFAULT,
                                            &size) != 0;
    }
    return found;
}

} // namespace

// The page of a queue with a driver, as its text filter lays out a job: the media the job asks
// for (its options, else the queue's default), that media's margins, or the job's own
// page-top and page-bottom, at the job's lines per inch (6 unless lpi says otherwise).
void cups_device::choose_page_layout() {
    const cups_library& cups = *cups_;
    cups_dest_t* dest = server_->dest;
    page_lines_ = 0;
    page_chosen_ = true;
    if (dest == nullptr || server_->info == nullptr) {
        return;
    }
    const auto option = [&](const char* name) -> const char* {
        return cups.cupsGetOption(name, dest->num_options, dest->options);
    };
    cups_size_t size{};
    if (!find_job_media(cups, server_->http, dest, server_->info, sheet_page_, size)) {
        return;
    }
    const auto points = [](int hundredths_of_mm) { return hundredths_of_mm * 72.0 / 2540.0; };
    double length = points(size.length);
    double top = points(size.top);
    double bottom = points(size.bottom);
    double width = points(size.width);
    double left = points(size.left);
    double right = points(size.right);
    const char* landscape = option("landscape");
    const char* orientation = option("orientation-requested");
    const bool turned =
        (landscape != nullptr && std::string_view(landscape) != "no" &&
         std::string_view(landscape) != "false" && std::string_view(landscape) != "off") ||
        (orientation != nullptr &&
         (std::string_view(orientation) == "4" || std::string_view(orientation) == "5"));
    if (const char* value = option("page-top")) {
        top = std::atof(value);
    }
    if (const char* value = option("page-bottom")) {
        bottom = std::atof(value);
    }
    if (const char* value = option("page-left")) {
        left = std::atof(value);
    }
    if (const char* value = option("page-right")) {
        right = std::atof(value);
    }
    if (turned) {
        // The lines run along the sheet's width.
        std::swap(length, width);
        std::swap(top, right);
        std::swap(bottom, left);
    }
    double lpi = 6.0;
    if (const char* value = option("lpi"); value != nullptr && std::atof(value) > 0) {
        lpi = std::atof(value);
    }
    double cpi = 10.0;
    if (const char* value = option("cpi"); value != nullptr && std::atof(value) > 0) {
        cpi = std::atof(value);
    }
    page_lines_ = lines_per_page(length - top - bottom, lpi);
    page_columns_ = lines_per_page(width - left - right, cpi);
    // Text in columns: each as long as the page, as wide as its share of the line less a gutter
    // of half an inch between them. number-up puts whole text pages on a sheet and changes
    // nothing here.
    text_columns_ = 1;
    if (const char* value = option("columns"); value != nullptr && std::atoi(value) > 1) {
        text_columns_ = std::atoi(value);
        const int gutter = static_cast<int>(cpi / 2);
        page_columns_ = (page_columns_ - gutter * (text_columns_ - 1)) / text_columns_;
    }
}

} // namespace printer
