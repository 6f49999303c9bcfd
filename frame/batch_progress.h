#pragma once

#include <cstddef>
#include <string>

namespace frame {

// "label 12 of 48" on one line of a terminal, rewritten in place as the batch goes on and
// removed at the end, so the shell's prompt and any diagnostic start on a clean line. Shown only
// where the descriptor is a terminal and `total` is not 0 (nothing is drawn: another program
// draws there), the count only where there is more than one label; else it does nothing.
// A failed write ends the showing, never the batch. While it stands, its removal is registered
// with the process's ends, so that every end, a signal's too, removes it.
class batch_progress {
public:
    batch_progress(int fd, std::size_t total);
    ~batch_progress() { clear(); }
    batch_progress(const batch_progress&) = delete;
    batch_progress& operator=(const batch_progress&) = delete;

    void show(std::size_t label); // the label now being printed, from 1
    // What the batch waits for once its labels are sent ("job 12 (48 labels): printing"), or
    // after a stop, what the printer still has to take.
    void waiting(const std::string& what);
    void clear();

    // What show() sends: CR, the text, then erase to the end of the line (CSI K).
    static std::string line(std::size_t label, std::size_t total);

private:
    void put(const std::string& text);

    int fd_;
    std::size_t total_;
    bool active_;
    bool shown_ = false;
    int undo_ = 0;
};

} // namespace frame
