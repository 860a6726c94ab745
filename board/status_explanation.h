// Explanation lines formatted from a failure value (record_manager/failure.h):
//   program: FILE: status N: what happened (what to do)
// FILE is the file as CRV.P spells it, followed by the name found on disk where
// the two differ ("MSGHEAD.DAT as msghead.dat"); what happened is the detail the
// failure carries, or the meaning of its status, with the system's reason. Nothing
// is read again and nothing is guessed: every fact is the failure's own.
#pragma once

#include <string>

#include "record_manager/failure.h"

// "MSGHEAD.DAT" or "MSGHEAD.DAT as msghead.dat"; for a failure without a name, the
// kind and number ("data file 3", "key 2"); "" for a failure of no file.
std::string failure_file(const Failure& failure);

// "status N: what happened[: the system's reason]".
std::string failure_what(const Failure& failure);

// "FILE: status N: what happened" (no FILE part for a failure of no file).
std::string failure_text(const Failure& failure);

// What an operator can do about the failure when that needs no knowledge of the
// program: the platform's advice for a refused open (rename one of two names,
// wait for the lock ...), correcting CRV.P for a fault of CRV.P; "" otherwise.
std::string failure_advice(const Failure& failure);

// The whole line, without a newline: program: failure_text (advice). The advice
// in parentheses is left out when empty.
std::string failure_line(const std::string& program, const Failure& failure,
                         const std::string& advice);
// The same with failure_advice.
std::string failure_line(const std::string& program, const Failure& failure);
