// Exit statuses shared by every program and tool: 0 only when the job was done.
#pragma once

namespace platform {

constexpr int EXIT_DONE = 0;     // the job was done
constexpr int EXIT_FAILED = 1;   // stopped on a failure it reported
constexpr int EXIT_FATAL = 2;    // a fatal error or an internal stop
constexpr int EXIT_SIGNAL = 128; // plus the signal's number: interrupted

}  // namespace platform
