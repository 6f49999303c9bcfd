#include "printer/cups_device.h"

#include "common/run_error.h"
#include "printer/device_error.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cups/cups.h> // the types and constants only: the functions come from the loaded library
#include <dlfcn.h>
#include <string_view>
#include <utility>

namespace printer {

// Every libcups function the queue calls. The table below holds one pointer for each, with the
// type <cups/cups.h> declares for it, and the loader resolves each by its name.
#define OSTREVANKALIS_CUPS_FUNCTIONS(X)                                                            \
    X(cupsCancelJob2)                                                                              \
    X(cupsCreateJob)                                                                               \
    X(cupsDoRequest)                                                                               \
    X(cupsEncryption)                                                                              \
    X(cupsFinishDocument)                                                                          \
    X(cupsFreeDests)                                                                               \
    X(cupsGetNamedDest)                                                                            \
    X(cupsLastError)                                                                               \
    X(cupsServer)                                                                                  \
    X(cupsSetPasswordCB2)                                                                          \
    X(cupsStartDocument)                                                                           \
    X(cupsUser)                                                                                    \
    X(cupsWriteRequestData)                                                                        \
    X(httpAssembleURIf)                                                                            \
    X(httpClose)                                                                                   \
    X(httpConnect2)                                                                                \
    X(httpError)                                                                                   \
    X(httpSetTimeout)                                                                              \
    X(ippAddString)                                                                                \
    X(ippAddStrings)                                                                               \
    X(ippDelete)                                                                                   \
    X(ippFindAttribute)                                                                            \
    X(ippGetBoolean)                                                                               \
    X(ippGetCount)                                                                                 \
    X(ippGetString)                                                                                \
    X(ippNewRequest)                                                                               \
    X(ippPort)

struct cups_library {
#define OSTREVANKALIS_CUPS_POINTER(name) decltype(&::name) name = nullptr;
    OSTREVANKALIS_CUPS_FUNCTIONS(OSTREVANKALIS_CUPS_POINTER)
#undef OSTREVANKALIS_CUPS_POINTER
};

namespace {

namespace en = common::error_number;

[[noreturn]] void fail_number(int number,
                              common::code_location where = common::code_location::of()) {
    throw common::run_error::numbered(number, where);
}

// How long the server may take to accept the connection.
constexpr int connect_timeout_ms = 10000;

constexpr const char* job_title = "Label";

// A printer-state-reasons keyword without its severity suffix: "media-empty-error" is
// "media-empty".
std::string_view reason_base(std::string_view reason) {
    for (const std::string_view suffix : {"-error", "-warning", "-report"}) {
        if (reason.ends_with(suffix)) {
            return reason.substr(0, reason.size() - suffix.size());
        }
    }
    return reason;
}

// ---- The boundary to libcups. ----

template <typename Function> bool resolve(void* handle, const char* name, Function& function) {
    void* const symbol = ::dlsym(handle, name);
    function = std::bit_cast<Function>(symbol);
    return symbol != nullptr;
}

// Loads libcups and resolves the table, or gives null when the library is not installed or lacks
// a function. RTLD_LOCAL keeps its symbols (and those of gnutls, kerberos ...) out of the
// program's. A library that loaded and was used is never unloaded: its per-thread data has
// destructors inside it, and the password callback set in it stays set.
std::unique_ptr<const cups_library> load_cups(const std::string& soname) {
    void* const handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return nullptr;
    }
    auto library = std::make_unique<cups_library>();
    bool complete = true;
#define OSTREVANKALIS_CUPS_RESOLVE(name)                                                           \
    complete = resolve(handle, #name, library->name) && complete;
    OSTREVANKALIS_CUPS_FUNCTIONS(OSTREVANKALIS_CUPS_RESOLVE)
#undef OSTREVANKALIS_CUPS_RESOLVE
    if (!complete) {
        ::dlclose(handle); // nothing of it has been called yet
        return nullptr;
    }
    return library;
}

// The program runs on a full-screen console: libcups must never ask for a password there. A
// server that wants one refuses us instead.
extern "C" const char* no_password(const char*, http_t*, const char*, const char*, void*) {
    return nullptr;
}

// A server that does not take a byte or answer within the byte time-out counts as not ready.
extern "C" int give_up(http_t*, void*) {
    return 0;
}

bool succeeded(ipp_status_t status) {
    return status <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

struct queue_state {
    ipp_status_t status = IPP_STATUS_OK;
    bool accepting_jobs = true;
    std::vector<std::string> reasons;
};

// Get-Printer-Attributes for the two attributes that tell whether a job can print now.
queue_state ask_queue_state(const cups_library& cups, http_t* http, const std::string& queue) {
    char uri[HTTP_MAX_URI];
    cups.httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                          cups.ippPort(), "/printers/%s", queue.c_str());
    ipp_t* request = cups.ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                      cups.cupsUser());
    static const char* const wanted[] = {"printer-is-accepting-jobs", "printer-state-reasons"};
    cups.ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                       static_cast<int>(std::size(wanted)), nullptr, wanted);

    queue_state state;
    ipp_t* response = cups.cupsDoRequest(http, request, "/"); // takes the request
    state.status = cups.cupsLastError();
    if (response != nullptr && succeeded(state.status)) {
        if (ipp_attribute_t* accepting =
                cups.ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
            state.accepting_jobs = cups.ippGetBoolean(accepting, 0) != 0;
        }
        if (ipp_attribute_t* reasons =
                cups.ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD)) {
            for (int i = 0; i < cups.ippGetCount(reasons); ++i) {
                if (const char* reason = cups.ippGetString(reasons, i, nullptr)) {
                    state.reasons.emplace_back(reason);
                }
            }
        }
    }
    cups.ippDelete(response);
    return state;
}

} // namespace

int cups_status_error_number(int ipp_status) {
    switch (static_cast<ipp_status_t>(ipp_status)) {
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_GONE:
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE: // also libcups's own answer when no server is there
        return en::device_unavailable;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_ACCOUNT_INFO_NEEDED:
    case IPP_STATUS_ERROR_ACCOUNT_CLOSED:
    case IPP_STATUS_ERROR_ACCOUNT_LIMIT_REACHED:
    case IPP_STATUS_ERROR_ACCOUNT_AUTHORIZATION_FAILED:
    case IPP_STATUS_ERROR_CUPS_ACCOUNT_INFO_NEEDED:
    case IPP_STATUS_ERROR_CUPS_ACCOUNT_CLOSED:
    case IPP_STATUS_ERROR_CUPS_ACCOUNT_LIMIT_REACHED:
    case IPP_STATUS_ERROR_CUPS_ACCOUNT_AUTHORIZATION_FAILED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
    case IPP_STATUS_ERROR_PRINTER_IS_DEACTIVATED:
        return en::permission_denied;
    case IPP_STATUS_ERROR_TIMEOUT:
        return en::device_timeout;
    default:
        return en::device_io_error;
    }
}

int queue_state_error_number(bool accepting_jobs, const std::vector<std::string>& state_reasons) {
    if (!accepting_jobs) {
        return en::permission_denied;
    }
    const auto has = [&](std::initializer_list<std::string_view> bases) {
        return std::any_of(state_reasons.begin(), state_reasons.end(), [&](const std::string& r) {
            return std::find(bases.begin(), bases.end(), reason_base(r)) != bases.end();
        });
    };
    if (has({"media-empty", "media-needed"})) {
        return en::out_of_paper;
    }
    if (has({"offline"})) {
        return en::device_timeout;
    }
    return 0;
}

struct cups_device::server {
    const cups_library& cups;
    http_t* http = nullptr;
    explicit server(const cups_library& library) : cups(library) {}
    ~server() { cups.httpClose(http); }
    server(const server&) = delete;
    server& operator=(const server&) = delete;
};

cups_device::cups_device(std::string queue, lpt_options options, std::string library)
    : queue_(std::move(queue)), options_(std::move(options)), library_name_(std::move(library)) {}

cups_device::~cups_device() {
    close();
}

bool cups_device::is_open() const {
    return server_ != nullptr;
}

void cups_device::open() {
    if (server_) {
        return;
    }
    if (options_.before_wait) {
        options_.before_wait(); // reaching the server may take a while
    }
    if (!cups_) {
        cups_ = load_cups(library_name_);
        if (!cups_) {
            fail_number(en::device_unavailable); // no libcups on this system
        }
    }
    const cups_library& cups = *cups_;
    ignore_sigpipe();
    cups.cupsSetPasswordCB2(no_password, nullptr);

    auto connection = std::make_unique<server>(cups);
    connection->http = cups.httpConnect2(cups.cupsServer(), cups.ippPort(), nullptr, AF_UNSPEC,
                                         cups.cupsEncryption(), 1, connect_timeout_ms, nullptr);
    if (connection->http == nullptr) {
        fail_number(en::device_unavailable); // no server there
    }
    const auto timeout = std::chrono::duration<double>(options_.byte_timeout).count();
    cups.httpSetTimeout(connection->http, timeout, give_up, nullptr);

    if (queue_.empty()) {
        // LPDEST, PRINTER, lpoptions, then the server's default, as lp has it.
        cups_dest_t* dest = cups.cupsGetNamedDest(connection->http, nullptr, nullptr);
        if (dest == nullptr) {
            fail_number(en::device_unavailable); // no default destination
        }
        queue_ = dest->name;
        cups.cupsFreeDests(1, dest);
    }
    server_ = std::move(connection);
}

[[noreturn]] void cups_device::fail_request(int ipp_status) const {
    if (server_ && cups_->httpError(server_->http) == ETIMEDOUT) {
        fail_number(en::device_timeout);
    }
    fail_number(cups_status_error_number(ipp_status));
}

void cups_device::start_job() {
    const cups_library& cups = *cups_;
    http_t* http = server_->http;
    const queue_state state = ask_queue_state(cups, http, queue_);
    if (!succeeded(state.status)) {
        fail_request(state.status); // no such queue, no server, refused ...
    }
    if (const int number = queue_state_error_number(state.accepting_jobs, state.reasons)) {
        fail_number(number);
    }

    const int job = cups.cupsCreateJob(http, queue_.c_str(), job_title, 0, nullptr);
    if (job == 0) {
        fail_request(cups.cupsLastError());
    }
    // Raw: the server hands the bytes to the printer as they are, with no filter.
    if (cups.cupsStartDocument(http, queue_.c_str(), job, job_title, CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
        const ipp_status_t status = cups.cupsLastError();
        if (cups.httpError(http) != ETIMEDOUT) {
            // A job without its document never prints.
            cups.cupsCancelJob2(http, queue_.c_str(), job, 0);
            fail_number(
                cups_status_error_number(succeeded(status) ? IPP_STATUS_ERROR_INTERNAL : status));
        }
        fail_number(en::device_timeout);
    }
    job_id_ = job;
    broken_ = false;
}

void cups_device::write_byte(std::uint8_t b) {
    if (!server_) {
        fail_number(en::device_unavailable);
    }
    if (broken_) {
        fail_number(en::device_io_error); // the copy's job has already failed
    }
    if (options_.before_wait) {
        options_.before_wait();
    }
    if (job_id_ == 0) {
        start_job();
    }
    const char byte = static_cast<char>(b);
    if (cups_->cupsWriteRequestData(server_->http, &byte, 1) != HTTP_STATUS_CONTINUE) {
        broken_ = true;
        fail_request(IPP_STATUS_ERROR_INTERNAL);
    }
}

void cups_device::end_copy() {
    if (!server_ || job_id_ == 0 || broken_) {
        return;
    }
    job_id_ = 0;
    const ipp_status_t status = cups_->cupsFinishDocument(server_->http, queue_.c_str());
    if (!succeeded(status)) {
        fail_request(status);
    }
}

void cups_device::close() {
    if (!server_) {
        return;
    }
    if (job_id_ != 0 && !broken_) {
        // A copy that was not ended still goes out whole; at the end of the program a failure
        // can no longer be reported.
        cups_->cupsFinishDocument(server_->http, queue_.c_str());
    }
    job_id_ = 0;
    broken_ = false;
    server_.reset(); // an unfinished job is dropped by the server with the connection
}

} // namespace printer
