/*
 * Serves a plug-in's start-up from a fixed table of entry points and copies what it registers,
 * leaving the decoding for later. The plug-in is given resolve(), which hands out free functions;
 * these reach their host through currentHost, and the registering ones end in keep(). keep()
 * appends a record's raw bytes to bytes_ and their offset to records_, and decode() walks those
 * entries afterwards. Room is reserved in the constructors and checked before each append, because
 * a reallocation during the timed start-up would be counted as the plug-in's.
 */
#include "bench/lean_host.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "host/entry_points.h"
#include "host/versions.h"
#include "simhost/record_layouts.h"
#include "simhost/simhost.h"

namespace bench {
namespace {

namespace layout = simhost::layout;
using simhost::RegistrationKind;

// The entry points have no context parameter, so they find their host here; a LeanHost must be
// alive whenever one of them or resolve() is called.
LeanHost* currentHost = nullptr;

constexpr layout::FieldOf<layout::kClass, layout::Width::Word32> kDataOffsetField("dataOffset");

double entryGetVersion() { return currentHost->version; }

void entryRegisterPluginVersion(std::int32_t version) { currentHost->reportedDefinitionVersion = version; }

void entryRegisterClass(korvat::ClassDefinition* d) { currentHost->keep(RegistrationKind::Class, d); }
void entryRegisterClassExtension(korvat::ClassDefinition* d) { currentHost->keep(RegistrationKind::ClassExtension, d); }
void entryRegisterMethod(korvat::MethodDefinition* d) { currentHost->keep(RegistrationKind::Method, d); }
void entryRegisterModule(korvat::ModuleDefinition* d) { currentHost->keep(RegistrationKind::Module, d); }

struct EntryPoint {
    const char* name;
    void* address;
};

// Each function must have the host's signature for its name, as the
// simulated host's do.
template <typename Signature, typename Function>
EntryPoint entry(const char* name, Function function) {
    static_assert(std::is_same_v<Signature, Function>, "not the host's signature for this entry point");
    return {name, reinterpret_cast<void*>(function)};
}
// One name gives both the text that resolve() compares and the signature that is checked, so the
// two cannot drift apart.
#define KORVAT_LEAN_ENTRY(name, function) entry<korvat::host::signature::name>(#name, &function)

// What a plug-in asks for while it starts; everything else is bound on first
// use, after start-up.
const EntryPoint kEntries[] = {
    KORVAT_LEAN_ENTRY(REALGetRBVersion, entryGetVersion),
    KORVAT_LEAN_ENTRY(RegisterPluginVersion, entryRegisterPluginVersion),
    KORVAT_LEAN_ENTRY(PluginRegisterClass, entryRegisterClass),
    KORVAT_LEAN_ENTRY(PluginRegisterClassExtension, entryRegisterClassExtension),
    KORVAT_LEAN_ENTRY(PluginRegisterMethod, entryRegisterMethod),
    KORVAT_LEAN_ENTRY(PluginRegisterModule, entryRegisterModule),
};

void* resolve(const char* name) {
    LeanHost& h = *currentHost;
    ++h.resolverAsks;
    for (const EntryPoint& e : kEntries)
        if (std::strcmp(name, e.name) == 0) return e.address;
    // Past the reserved room a name is dropped, though resolverAsks still counts it. The pointer
    // is stored, not the text, so it must be read while the plug-in is still loaded.
    if (h.unknownAsks.size() < h.unknownAsks.capacity()) h.unknownAsks.push_back(name);
    return nullptr;
}

// The bytes a host reads of a record of this kind: a class or module at the
// layout its version word implies, a single method always at the current one.
std::size_t recordSize(RegistrationKind kind, const void* record) {
    if (kind == RegistrationKind::Method) return layout::sizeOf(layout::kMethod, false);
    std::int32_t version;
    // Copied out because decode() passes a pointer into bytes_, where records lie back to back and
    // need not be aligned for an integer.
    std::memcpy(&version, record, sizeof version);
    bool older = version == korvat::versions::kOlderLayoutVersion;
    return kind == RegistrationKind::Module ? layout::sizeOf(layout::kModule, older)
                                            : layout::sizeOf(layout::kClass, older);
}

void* allocate(void* context, std::uint32_t bytes) {
    auto* p = static_cast<LeanPlatform*>(context);
    ++p->allocations;
    void* block = std::calloc(1, bytes);
    if (!block) return nullptr;
    if (p->blocks.size() < p->blocks.capacity())
        p->blocks.push_back(block);
    else
        p->overflowed = true;  // kept by nobody: freed with the process
    return block;
}

void release(void* context, void* block) {
    auto* p = static_cast<LeanPlatform*>(context);
    for (void*& b : p->blocks)
        if (b == block) {
            // The last block fills the gap, so removal shifts nothing; the order of blocks is not
            // kept. A block that was never listed, after an overflow, is still freed below.
            b = p->blocks.back();
            p->blocks.pop_back();
            break;
        }
    std::free(block);
}

std::uint32_t tickCount(void*) { return 0; }
int lastInputTick(void*, std::uint32_t*) { return 0; }

}  // namespace

LeanHost::LeanHost(double v) : version(v) {
    unknownAsks.reserve(kMaxUnknownAsks);
    records_.reserve(kMaxRecords);
    bytes_.reserve(kMaxRecordBytes);
    // Remembering the previous host lets lean hosts nest, provided they are destroyed in the
    // reverse order of their creation.
    previous_ = currentHost;
    currentHost = this;
}

LeanHost::~LeanHost() { currentHost = previous_; }

korvat::HostResolver LeanHost::resolver() const { return &resolve; }

void LeanHost::keep(RegistrationKind kind, void* record) {
    if (records_.size() == records_.capacity()) {
        overflowed_ = true;
        return;
    }
    if (!record) {
        records_.push_back({kind, nullptr, 0});  // the decoder reports it
        return;
    }
    if (kind == RegistrationKind::Class) {
        // A host places the instance data behind its own header and says where.
        const std::int32_t offset = simhost::kDataOffset;
        // Written into the plug-in's own record, and before the copy is taken, so that the kept
        // bytes carry the offset too.
        std::memcpy(static_cast<unsigned char*>(record) + layout::offsetOf(layout::kClass, kDataOffsetField.index),
                    &offset, sizeof offset);
    }
    std::size_t size = recordSize(kind, record);
    // Guarantees that the insert below does not reallocate. With room for 65536 bytes and 65000
    // used, 536 are left, so a record of 600 bytes is dropped and the overflow flagged.
    if (bytes_.capacity() - bytes_.size() < size) {
        overflowed_ = true;
        return;
    }
    // Must come before the insert: the current size of bytes_ is where this record will start.
    records_.push_back({kind, record, bytes_.size()});
    const auto* from = static_cast<const unsigned char*>(record);
    bytes_.insert(bytes_.end(), from, from + size);
}

std::vector<simhost::Registration> LeanHost::decode(std::vector<std::string>& errors) const {
    std::vector<simhost::Registration> out;
    for (const Kept& k : records_) {
        if (!k.record) {
            out.push_back(simhost::decodeRegistration(k.kind, nullptr, errors));
            continue;
        }
        // The copy is read at the host's full stride, so it is padded with zeros.
        std::vector<unsigned char> copy(layout::sizeOf(layout::kClass, false) + layout::sizeOf(layout::kModule, false));
        // Gives the same size as in keep(), since the version word is read from the copied bytes.
        std::size_t size = recordSize(k.kind, bytes_.data() + k.offset);
        std::memcpy(copy.data(), bytes_.data() + k.offset, size);
        simhost::Registration r = simhost::decodeRegistration(k.kind, copy.data(), errors);
        // The decoder saw only the temporary copy; this puts back the address the plug-in
        // registered.
        r.record = k.record;
        out.push_back(std::move(r));
    }
    return out;
}

LeanPlatform::LeanPlatform() { blocks.reserve(kMaxBlocks); }

LeanPlatform::~LeanPlatform() {
    for (void* b : blocks) std::free(b);
}

KorvatPlatformControl LeanPlatform::table() {
    // The table carries this object as the context of each call, so it must outlive the library
    // that uses the table.
    return KorvatPlatformControl{sizeof(KorvatPlatformControl), this, allocate, release, tickCount, lastInputTick};
}

}  // namespace bench
