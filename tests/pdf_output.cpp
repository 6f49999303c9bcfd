#include "pdf_output.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace pdf_output {

namespace {

// What a poppler tool prints on its standard output for the PDF inside `job`, run as
// `<tool> <file> <after>`; empty where it fails. The printer's job language around the PDF is cut
// off, and the PDF written to a file of its own: the tools read files, not pipes.
std::string run_on_pdf(const std::string& job, const std::string& tool, const std::string& after) {
    const auto begin = job.find("%PDF-");
    const auto end = job.rfind("%%EOF");
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        return {};
    }
    char path[] = "/tmp/ostrevankalis_pdf_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        return {};
    }
    ::close(fd);
    std::ofstream(path, std::ios::binary) << job.substr(begin, end + 5 - begin);
    const std::string command = tool + " '" + path + "' " + after + " 2>/dev/null";
    std::string out;
    FILE* const pipe = ::popen(command.c_str(), "r");
    if (pipe != nullptr) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        if (::pclose(pipe) != 0) {
            out.clear();
        }
    }
    ::unlink(path);
    return out;
}

} // namespace

bool poppler_available() {
    return std::system("(pdfinfo -v && pdftotext -v && pdftoppm -v) >/dev/null 2>&1") == 0;
}

std::string pdf_info(const std::string& job) {
    return run_on_pdf(job, "pdfinfo", "");
}

std::string first_page_grey(const std::string& job) {
    return run_on_pdf(job, "pdftoppm -f 1 -l 1 -r 72 -gray -singlefile", "");
}

std::vector<std::string> pdf_pages_text(const std::string& job) {
    const std::string text = run_on_pdf(job, "pdftotext -layout", "-");
    // pdftotext ends every page with a form feed.
    std::vector<std::string> pages;
    std::size_t at = 0;
    for (auto end = text.find('\f'); end != std::string::npos; end = text.find('\f', at)) {
        pages.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return pages;
}

sheet_labels labels_on(const std::vector<std::string>& pages) {
    sheet_labels found;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        std::size_t borders = 0;
        std::size_t texts = 0;
        std::istringstream lines(pages[p]);
        char border = 0;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            for (std::string word; words >> word;) {
                if (border == 0) {
                    border = word[0];
                }
                (word[0] == border ? borders : texts) += 1;
            }
        }
        if (borders != 2 * texts) {
            found.faults += "page " + std::to_string(p + 1) + ": " + std::to_string(borders) +
                            " border lines for " + std::to_string(texts) + " text lines:\n" +
                            pages[p];
        }
        found.labels += texts;
    }
    return found;
}

} // namespace pdf_output
