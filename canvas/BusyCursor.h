#pragma once

// Shows the busy cursor over the whole program while it lives: for work that
// keeps the interface thread from answering for a noticeable time.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};
