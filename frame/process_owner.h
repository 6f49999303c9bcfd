#pragma once

#include <string>

namespace frame {

// The frame's hold on the process's ends (common/process_ends): it starts them for the run, and
// when it goes, whatever is still registered is undone and every handler is put back. One for
// the dialogue (with the screen's signals) or for a batch, made before anything is changed.
class process_owner {
public:
    explicit process_owner(bool screen);
    ~process_owner();
    process_owner(const process_owner&) = delete;
    process_owner& operator=(const process_owner&) = delete;

    // False when the descriptors the program needs could not be had; failure() says so.
    bool started() const { return error_ == 0; }
    // "cannot watch for signals: Too many open files", for the diagnostic.
    std::string failure() const;

private:
    int error_ = 0;
};

} // namespace frame
