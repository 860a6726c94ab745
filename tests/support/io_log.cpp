// Reads the event log of platform/durable.h back into records.
#include "tests/support/io_log.h"

#include <fstream>
#include <sstream>

namespace test_support {

// Turns each log line into one IoEvent in file order, then finds events in that vector by index.
// Both searches return their upper bound when nothing matches, so a failed first_event can still
// serve as the end of last_event_before.
std::vector<IoEvent> read_io_log(const std::string& path) {
    std::vector<IoEvent> events;
    std::ifstream in(path);
    std::string line;
    // A file that cannot be opened fails the first getline, so the result is empty and no error is
    // raised.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        IoEvent e;
        fields >> e.kind >> e.name;
        if (e.kind == "write") {
            // Extracting straight into a uint8_t would read one character, turning 65 into '6', so
            // numbers go through a wider type.
            unsigned long size = 0, first = 0;
            fields >> e.block_no >> size >> first >> e.hash;
            e.block_size = uint16_t(size);
            e.first_byte = uint8_t(first);
        } else if (e.kind == "partial") {
            unsigned long size = 0;
            fields >> e.block_no >> size;
            e.block_size = uint16_t(size);
        } else if (e.kind == "rename") {
            fields >> e.to;
        }
        events.push_back(e);
    }
    return events;
}

namespace {

bool matches(const IoEvent& e, const std::string& kind, const std::string& name) {
    return e.kind == kind && (name.empty() || e.name == name);
}

}  // namespace

std::size_t first_event(const std::vector<IoEvent>& events, const std::string& kind,
                        const std::string& name) {
    for (std::size_t i = 0; i < events.size(); ++i)
        if (matches(events[i], kind, name)) return i;
    return events.size();
}

std::size_t last_event_before(const std::vector<IoEvent>& events, std::size_t end,
                              const std::string& kind, const std::string& name) {
    // The test runs before the decrement: end 3 visits 2, 1, 0, and end 0 visits nothing instead
    // of wrapping.
    for (std::size_t i = end; i-- > 0;)
        if (matches(events[i], kind, name)) return i;
    return end;
}

}  // namespace test_support
