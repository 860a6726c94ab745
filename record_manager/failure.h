// A failure as a value: the status code, which file it concerns (its kind, its
// number and its name as CRV.P spells it and as it was found on disk), the
// system's errno where there is one, and a detail in words. It is made where the
// failure happens and handed upwards; the status variables of record_manager.h are
// set from it, and the programs format their explanation lines from it. Fixed-size
// text fields, so that making one never allocates (the engine allocates nothing
// after rm_start).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/open_failure.h"

// What the file of a failure is.
enum class FailureFile : uint8_t {
    none,            // no file: a state of the engine or of a record operation
    parameter_file,  // CRV.P itself, or one of its groups (the detail says which)
    data_file,       // data file `number`
    index_file,      // the index of key number `number`
};

struct Failure {
    static constexpr std::size_t NAME_SIZE = 64;     // a DOS name of CRV.P: 63 characters
    static constexpr std::size_t FOUND_SIZE = 256;   // the native path found on disk
    static constexpr std::size_t DETAIL_SIZE = 256;  // what exactly happened

    int16_t code = 0;
    FailureFile kind = FailureFile::none;
    // The number reported with the status: a data file number, a key number, or
    // for a fault of CRV.P the group position or key number its reader gives.
    int16_t number = 0;
    int error = 0;  // errno of the failed system call; 0 = none
    // Why an open or create failed, beyond errno (ambiguous, locked, foreign ...).
    platform::OpenReason open_reason = platform::OpenReason::none;
    char named[NAME_SIZE] = {};     // the file as CRV.P (or the caller) names it
    char found[FOUND_SIZE] = {};    // as found on disk; "" when not reached
    char detail[DETAIL_SIZE] = {};  // "" = the code's meaning says it all

    Failure() = default;
    explicit Failure(int16_t status) : code(status) {}

    explicit operator bool() const { return code != 0; }

    Failure& in_file(FailureFile file_kind, int16_t file_number, const char* name) {
        kind = file_kind;
        number = file_number;
        copy(named, sizeof named, name);
        return *this;
    }
    Failure& found_as(const char* path) {
        copy(found, sizeof found, path);
        return *this;
    }
    Failure& with_error(int system_error) {
        error = system_error;
        return *this;
    }
    Failure& with_detail(const char* text) {
        copy(detail, sizeof detail, text);
        return *this;
    }
    Failure& with_detail(const std::string& text) { return with_detail(text.c_str()); }
    // The facts of a failed open or create (platform/open_failure.h): the system's
    // errno or the other reason, and the name as it was found on disk.
    Failure& opened_as(const platform::OpenFailure& facts) {
        open_reason = facts.reason;
        error = facts.reason == platform::OpenReason::system ? facts.error : 0;
        if (named[0] == '\0') copy(named, sizeof named, facts.named.c_str());
        copy(found, sizeof found, facts.resolved.c_str());
        if (facts.reason != platform::OpenReason::none &&
            facts.reason != platform::OpenReason::system)
            with_detail(platform::describe_open_failure(facts));
        return *this;
    }

   private:
    static void copy(char* to, std::size_t size, const char* from) {
        if (from == nullptr) from = "";
        const std::size_t n = std::strlen(from) < size ? std::strlen(from) : size - 1;
        std::memcpy(to, from, n);
        to[n] = '\0';
    }
};
