// A lean recording host for timing start-up: it answers the entry points a
// plug-in asks for while it starts, written from their contracts like the
// simulated host's, but does nothing a host need not do inside the call. Each
// record handed to it is kept as raw bytes (the record's own size at the
// layout its version word implies) in room reserved beforehand, and is only
// decoded after the timed loop, with the simulated host's decoder. So the
// time and the heap allocations of a start-up against it are the plug-in's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/handles.h"
#include "platform/control.h"
#include "simhost/registrations.h"

namespace bench {

class LeanHost {
public:
    // Room for more records and record bytes than any start-up hands over; a
    // start-up that needs more is reported (overflowed()), never reallocated.
    static constexpr std::size_t kMaxRecords = 512;
    static constexpr std::size_t kMaxRecordBytes = 64 * 1024;
    static constexpr std::size_t kMaxUnknownAsks = 16;

    explicit LeanHost(double version);
    ~LeanHost();
    LeanHost(const LeanHost&) = delete;
    LeanHost& operator=(const LeanHost&) = delete;

    korvat::HostResolver resolver() const;

    const double version;
    // What the plug-in asked and said while it started.
    std::size_t resolverAsks = 0;
    std::vector<const char*> unknownAsks;  // names the lean host does not serve (the plug-in's own text)
    std::int32_t reportedDefinitionVersion = -1;
    std::size_t records() const { return records_.size(); }
    bool overflowed() const { return overflowed_; }

    // After the timed loop: every record decoded, in the order received; the
    // decoder's complaints go to errors.
    std::vector<simhost::Registration> decode(std::vector<std::string>& errors) const;

    // Called by the entry points: keeps the record's bytes.
    void keep(simhost::RegistrationKind kind, void* record);

private:
    struct Kept {
        simhost::RegistrationKind kind;
        const void* record;
        std::size_t offset;  // into bytes_
    };
    std::vector<Kept> records_;
    std::vector<unsigned char> bytes_;
    bool overflowed_ = false;
    LeanHost* previous_ = nullptr;
};

// The process's side of the platform seam, as lean: blocks from calloc, their
// addresses in room reserved beforehand, given back when it ends (after the
// library, as at the end of a host process).
class LeanPlatform {
public:
    static constexpr std::size_t kMaxBlocks = 4096;

    LeanPlatform();
    ~LeanPlatform();
    LeanPlatform(const LeanPlatform&) = delete;
    LeanPlatform& operator=(const LeanPlatform&) = delete;

    KorvatPlatformControl table();

    std::int64_t allocations = 0;
    bool overflowed = false;
    std::vector<void*> blocks;
};

}  // namespace bench
