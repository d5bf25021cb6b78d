/*
 * Keeps the books of a simulated host: counted references to strings and objects, the classes on
 * offer, raised exceptions and the name resolver. Locks, releases and the accessors built on find
 * go through findLive, which turns a bad handle into an entry in faults and a null result. A
 * release that reaches zero marks the record dead and overwrites its memory but leaves it in its
 * table, so later misuse can still be named. An exception goes to the innermost handler frame if
 * there is one, and otherwise waits in raised until clearRaised.
 */
#include "simhost/simhost.h"

#include <algorithm>
#include <sstream>

#include "host/binding.h"
#include "simhost/encodings.h"
#include "simhost/entry_points.h"

namespace simhost {
namespace {

// Top of a chain of hosts linked through previous_. Nested hosts must be destroyed in reverse
// order of construction, since each destructor puts back the pointer it saved. It is a plain
// global, shared by all threads.
SimHost* currentHost = nullptr;

// Written over an object's header by newObject and compared byte by byte in release, to show
// writes that landed before the instance data.
constexpr unsigned char kHeaderPattern = 0xA5;

std::string hexAddress(const void* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

}  // namespace

SimHost::SimHost(std::optional<double> v) : version(v) {
    previous_ = currentHost;
    currentHost = this;
    for (const char* name : {"RuntimeException", "OutOfMemoryException", "OutOfBoundsException", "IllegalCastException",
                             "PlatformNotSupportedException"})
        addExceptionClass(name);
    classes["FolderItem"].name = "FolderItem";
    classes["FolderItem"].properties["NativePath"] = PropertyType::String;
    classes["Window"].name = "Window";
    classes["DesktopWindow"].name = "DesktopWindow";
    globalMethods[korvat::host::declarationOfLenB] = lenBMethod();
}

SimHost::~SimHost() {
    // Must come before the switch back: releasing a pending exception can run a class's onDestroy,
    // and that callback should still find this host as the current one.
    clearRaised();
    currentHost = previous_;
}

SimHost* SimHost::current() { return currentHost; }

void* SimHost::resolve(const char* name) {
    SimHost* h = currentHost;
    if (!h) return nullptr;
    if (!name) {
        h->fault("resolver called with a null name");
        return nullptr;
    }
    // Logged ahead of the checks below, so resolverAsks also counts asks that are answered with
    // null.
    h->resolverLog.push_back(name);
    std::string n = name;
    if (h->missing.count(n)) return nullptr;
    if (n == "REALGetRBVersion" && !h->version) return nullptr;
    // With a count of 2, the first two asks get null and the third gets the address. A name that
    // is also in missing returns earlier and uses up none of its count.
    if (auto it = h->nullForFirstAsks.find(n); it != h->nullForFirstAsks.end() && it->second > 0) {
        --it->second;
        return nullptr;
    }
    return entryPointAddress(n);
}

int SimHost::resolverAsks(const std::string& name) const {
    return static_cast<int>(std::count(resolverLog.begin(), resolverLog.end(), name));
}

void SimHost::fault(std::string message) { faults.push_back(std::move(message)); }

// ---- handles of every kind ----

template <typename Record>
Record* SimHost::findLive(const HandleTable<Record>& table, const void* handle, const char* use) {
    const std::string kind = Record::kKind;
    if (!handle) {
        fault(std::string(use) + ": null " + kind + " handle");
        return nullptr;
    }
    Record* record = table.find(handle);
    if (!record) {
        fault(std::string(use) + ": unknown " + kind + " handle " + hexAddress(handle));
        return nullptr;
    }
    // The table also finds released records, which is what lets this fault name the exact string
    // or object, unlike the unknown-handle case above.
    if (!record->alive) {
        fault(std::string(use) + ": " + record->label() + " used after its release");
        return nullptr;
    }
    return record;
}

template <typename Record>
void SimHost::take(const HandleTable<Record>& table, const void* handle, const char* use) {
    Record* record = findLive(table, handle, use);
    if (!record) return;
    // Reached only for a live handle, so a faulty lock leaves no event.
    if (recordReferences) referenceEvents.push_back({handle, true});
    ++record->refs;
}

template <typename Record>
Record* SimHost::drop(const HandleTable<Record>& table, const void* handle, const char* use) {
    Record* record = findLive(table, handle, use);
    if (!record) return nullptr;
    if (recordReferences) referenceEvents.push_back({handle, false});
    // A non-null result obliges the caller to finish the release: the count is now 0, but alive is
    // still true and the memory untouched.
    return --record->refs == 0 ? record : nullptr;
}

// ---- strings ----

HostString SimHost::makeString(std::string_view bytes, TextEncoding encoding) {
    auto s = std::make_unique<SimString>();
    s->id = nextId_++;
    s->refs = 1;
    s->bytes.assign(bytes.data(), bytes.size());
    s->encoding = encoding;
    // The terminator is one whole code unit of zeros: with a unit size of 2, four bytes of text
    // give six bytes of storage. The bytes member stays without it, so its size is the text's byte
    // count.
    s->storage.assign(s->bytes + std::string(unitSize(encoding), '\0'));
    auto handle = reinterpret_cast<HostString>(s.get());
    strings_.add(handle, std::move(s));
    return handle;
}

SimString* SimHost::find(HostString handle, const char* use) { return findLive(strings_, handle, use); }

HostString SimHost::ownerOfBytes(const char* bytes, std::size_t count) const {
    // Compares addresses, not contents: an equal copy of the text elsewhere does not match. The
    // count must be the length without the terminator.
    for (const auto& s : strings_.records())
        if (s->alive && s->storage.data() == bytes && s->bytes.size() == count)
            return reinterpret_cast<HostString>(s.get());
    return nullptr;
}

void SimHost::lock(HostString handle) { take(strings_, handle, "lock string"); }

void SimHost::release(HostString handle) {
    if (SimString* s = drop(strings_, handle, "release string")) {
        s->alive = false;
        // Overwrites in place without resizing, so a pointer obtained earlier from this storage
        // reads the dead pattern. The bytes member keeps the text.
        std::fill(s->storage.begin(), s->storage.end(), static_cast<char>(kDeadPattern));
    }
}

std::string SimHost::textOf(HostString handle) {
    // Null counts as an empty string here and records no fault, whereas encodingOf and convert
    // report it through find.
    if (!handle) return {};
    SimString* s = find(handle, "textOf");
    return s ? s->bytes : std::string();
}

TextEncoding SimHost::encodingOf(HostString handle) {
    SimString* s = find(handle, "encodingOf");
    return s ? s->encoding : 0;
}

std::optional<std::string> SimHost::convert(HostString handle, TextEncoding to) {
    SimString* s = find(handle, "convert");
    if (!s) return std::nullopt;
    // A string already in the target encoding is returned as it is, so its bytes are not checked
    // for validity.
    if (s->encoding == to) return s->bytes;
    return convertText(s->bytes, s->encoding, to);
}

// ---- objects ----

void SimHost::addExceptionClass(const std::string& name) {
    SimClass& c = classes[name];
    c.name = name;
    c.properties["Message"] = PropertyType::String;
    c.properties["ErrorNumber"] = PropertyType::Integer;
}

HostObject SimHost::newObject(const std::string& className) {
    auto c = classes.find(className);
    if (c == classes.end()) return nullptr;
    auto o = std::make_unique<SimObject>();
    o->id = nextId_++;
    o->refs = 1;
    o->className = className;
    // A dataSize of 16 gives a block of 48 + 16 = 64 bytes; a zero or negative one leaves just the
    // header.
    o->block = HighBytes(kDataOffset + static_cast<std::size_t>(std::max(c->second.dataSize, 0)));
    std::fill(o->block.begin(), o->block.begin() + kDataOffset, static_cast<char>(kHeaderPattern));
    for (auto& [name, type] : c->second.properties) o->properties[name].type = type;
    // An object's handle is the address of its block, not of its SimObject as with strings, so the
    // block must not be reallocated while the handle is in use.
    auto handle = reinterpret_cast<HostObject>(o->block.data());
    objects_.add(handle, std::move(o));
    // Runs after the object is in the table, so the callback can already use the handle with
    // instanceData or property.
    if (c->second.onCreate) c->second.onCreate(handle);
    return handle;
}

SimObject* SimHost::find(HostObject handle, const char* use) { return findLive(objects_, handle, use); }

void SimHost::lock(HostObject handle) { take(objects_, handle, "lock object"); }

void SimHost::release(HostObject handle) {
    SimObject* o = drop(objects_, handle, "release object");
    if (!o) return;
    auto c = classes.find(o->className);
    // Called while alive is still true and the properties are still held, so the callback can read
    // the object through its handle although the count is already 0.
    if (c != classes.end() && c->second.onDestroy) c->second.onDestroy(handle);
    o->alive = false;
    for (auto& [name, value] : o->properties) {
        // Gives back the object's own references, which may in turn destroy a nested object
        // through this same function.
        if (value.string) release(value.string);
        if (value.object) release(value.object);
        value.string = nullptr;
        value.object = nullptr;
    }
    // Has to precede the fill below, which wipes the header too. The first changed byte ends the
    // scan, giving one fault per object.
    for (std::size_t i = 0; i < static_cast<std::size_t>(kDataOffset); ++i)
        if (static_cast<unsigned char>(o->block.data()[i]) != kHeaderPattern) {
            fault("object #" + std::to_string(o->id) + " (" + o->className + "): host header overwritten");
            break;
        }
    std::fill(o->block.begin(), o->block.end(), static_cast<char>(kDeadPattern));
}

unsigned char* SimHost::instanceData(HostObject handle) {
    SimObject* o = find(handle, "instanceData");
    return o ? reinterpret_cast<unsigned char*>(o->block.data()) + kDataOffset : nullptr;
}

// An unknown property name gives null without a fault; only a bad handle is recorded.
PropertyValue* SimHost::property(HostObject handle, const std::string& name) {
    SimObject* o = find(handle, "property");
    if (!o) return nullptr;
    auto it = o->properties.find(name);
    return it == o->properties.end() ? nullptr : &it->second;
}

void SimHost::raise(HostObject exception) {
    // The reference must be taken first, because raiseOwned may leave by longjmp and not return
    // here.
    lock(exception);
    raiseOwned(exception);
}

void SimHost::raiseOwned(HostObject exception) {
    SimObject* o = find(exception, "raise");
    if (!o) return;
    if (!handlerFrames_.empty()) {
        HandlerFrame* frame = handlerFrames_.back();
        // A frame may already hold an exception left by raiseFromPlugin. The newer one replaces
        // it, so the older reference is given back first.
        if (frame->exception) release(frame->exception);
        frame->exception = exception;
        // Control resumes at setjmp in callWithExceptionHandler. C++ leaves this undefined if it
        // skips non-trivial destructors, so the calls in between must hold no such locals.
        std::longjmp(frame->jump, 1);
    }
    recordRaised(exception);
}

void SimHost::recordRaised(HostObject exception) {
    SimObject* o = find(exception, "raise");
    if (!o) return;
    raised.push_back({});
    RaisedException& r = raised.back();
    r.object = exception;
    r.className = o->className;
    // A missing property or a null string leaves message empty as an optional, which differs from
    // a Message that is set to "".
    if (PropertyValue* m = property(exception, "Message"); m && m->string) r.message = textOf(m->string);
    if (PropertyValue* n = property(exception, "ErrorNumber")) {
        r.errorNumber = static_cast<std::int32_t>(n->integer);
        r.errorNumberSet = true;
    }
}

void SimHost::raiseFromPlugin(HostObject exception) {
    lock(exception);
    if (!handlerFrames_.empty()) {
        // The first exception of a handler frame ends it when the plug-in returns.
        HandlerFrame* frame = handlerFrames_.back();
        // The first exception wins here, the reverse of raiseOwned, and a later one just loses the
        // reference taken above. Nothing jumps, so the plug-in code runs on to its own return.
        if (frame->exception)
            release(exception);
        else
            frame->exception = exception;
        return;
    }
    recordRaised(exception);
}

HostObject SimHost::callWithExceptionHandler(korvat::host::CallbackWithArgument function, korvat::HostWord argument) {
    HandlerFrame frame;
    handlerFrames_.push_back(&frame);
    // Both a normal return and a longjmp from raiseOwned arrive at the pop below. The frame lives
    // on this stack, so its pointer must leave the list before returning. The caller takes over
    // the reference held in the returned exception.
    if (setjmp(frame.jump) == 0) function(argument);
    handlerFrames_.pop_back();
    return frame.exception;
}

void SimHost::clearRaised() {
    for (auto& r : raised)
        if (r.object) release(r.object);
    raised.clear();
}

std::size_t SimHost::outstandingStringData() const {
    return static_cast<std::size_t>(
        std::count_if(stringData.begin(), stringData.end(), [](const StringDataRecord& r) { return !r.disposed; }));
}

const Registration* SimHost::findRegistration(RegistrationKind kind, const std::string& name) const {
    for (const Registration& r : registrations)
        if (r.kind == kind && r.name == name) return &r;
    return nullptr;
}

// Exceptions still waiting in raised hold a reference and so are listed as live objects; call
// clearRaised first if only the plug-in's own leaks matter.
std::string SimHost::balanceReport() const {
    std::ostringstream out;
    for (const std::string& f : faults) out << "fault: " << f << "\n";
    for (const auto& s : strings_.records())
        if (s->alive)
            out << "string #" << s->id << " \"" << s->bytes << "\" still has " << s->refs << " reference(s)\n";
    for (const auto& o : objects_.records())
        if (o->alive)
            out << "object #" << o->id << " (" << o->className << ") still has " << o->refs << " reference(s)\n";
    for (const auto& r : stringData)
        if (!r.disposed) out << "string data record " << r.token << " never disposed\n";
    return out.str();
}

}  // namespace simhost
