/*
 * Plays the host's side of folder items for a plug-in: a global lookup and two constructors, each
 * in a working and a raising form. FolderItemHost puts the chosen form into the host's tables
 * under its declaration text, from where the plug-in gets a plain function address. Those
 * functions carry no context and find their FolderItemHost through one pointer shared by this
 * code, so one must be alive whenever they can be called. A call is logged before it takes effect,
 * so a raising form leaves its trace even when the raise does not return.
 */
#include "simhost/folder_item.h"

#include <type_traits>

#include "host/encodings.h"
#include "host/entry_points.h"

namespace simhost {
namespace {

// Set by the FolderItemHost constructor and put back by its destructor. It is null while no such
// host is alive, and folderItems() must not be used then.
FolderItemHost* currentFolderItemHost = nullptr;

FolderItemHost& folderItems() { return *currentFolderItemHost; }

// Stores a new string with the path's text and encoding, so the caller keeps its own reference.
// The old string is released and the slot set to null first; a null path therefore leaves the item
// with no path at all.
void setPath(SimHost& host, HostObject item, HostString path) {
    PropertyValue* property = host.property(item, "NativePath");
    if (!property) return;
    if (property->string) host.release(property->string);
    property->string = nullptr;
    if (path) property->string = host.makeString(host.textOf(path), host.encodingOf(path));
}

// Raises as the host does: inside an exception handler this does not return.
void raiseFolderItemException(SimHost& host) {
    HostObject exception = host.newObject(FolderItemHost::kExceptionClass);
    // The message has to be in place before the raise, since nothing after it may run.
    if (PropertyValue* message = host.property(exception, "Message"))
        message->string = host.makeString(FolderItemHost::kExceptionMessage, korvat::kREALTextEncodingUTF8);
    host.raiseOwned(exception);
}

std::string pathText(SimHost& host, HostString path) { return path ? host.textOf(path) : std::string(); }

HostObject globalGetTrueFolderItem(HostString path, Integer pathMode);
HostObject raisingGetTrueFolderItem(HostString path, Integer pathMode);
// The host's signature of the method the plug-in loads by this declaration.
static_assert(std::is_same_v<decltype(&globalGetTrueFolderItem), korvat::host::signature::GetTrueFolderItem> &&
              std::is_same_v<decltype(&raisingGetTrueFolderItem), korvat::host::signature::GetTrueFolderItem>);

HostObject globalGetTrueFolderItem(HostString path, Integer pathMode) {
    FolderItemHost& f = folderItems();
    f.calls.push_back({"GetTrueFolderItem", pathText(f.host, path), pathMode, std::nullopt, nullptr});
    HostObject item = f.host.newObject("FolderItem");
    setPath(f.host, item, path);
    return item;
}

HostObject raisingGetTrueFolderItem(HostString path, Integer pathMode) {
    FolderItemHost& f = folderItems();
    f.calls.push_back({"GetTrueFolderItem", pathText(f.host, path), pathMode, std::nullopt, nullptr});
    raiseFolderItemException(f.host);
    // Reached only when the raise returns, which it does not inside an exception handler.
    return nullptr;
}

void aliasConstructor(HostObject instance, HostString path, Integer pathMode, korvat::HostBoolean followAlias) {
    FolderItemHost& f = folderItems();
    // An instance the host does not know is neither logged nor given a path.
    if (!f.host.find(instance, "FolderItem constructor")) return;
    f.calls.push_back({"alias constructor", pathText(f.host, path), pathMode, followAlias != 0, instance});
    setPath(f.host, instance, path);
}

void raisingAliasConstructor(HostObject instance, HostString path, Integer pathMode, korvat::HostBoolean followAlias) {
    FolderItemHost& f = folderItems();
    // The instance is not looked up here, so the call is logged whatever it was made on.
    f.calls.push_back({"alias constructor", pathText(f.host, path), pathMode, followAlias != 0, instance});
    raiseFolderItemException(f.host);
}

void plainConstructor(HostObject instance, HostString path, Integer pathMode) {
    FolderItemHost& f = folderItems();
    if (!f.host.find(instance, "FolderItem constructor")) return;
    f.calls.push_back({"plain constructor", pathText(f.host, path), pathMode, std::nullopt, instance});
    setPath(f.host, instance, path);
}

void raisingPlainConstructor(HostObject instance, HostString path, Integer pathMode) {
    FolderItemHost& f = folderItems();
    f.calls.push_back({"plain constructor", pathText(f.host, path), pathMode, std::nullopt, instance});
    raiseFolderItemException(f.host);
}

template <typename Function>
void* address(Function f) {
    return reinterpret_cast<void*>(f);
}

// Erasing first makes Absent simply the lack of an entry, and lets configure run again at any
// time: going from Raising to Absent removes the raising function instead of leaving it behind.
template <typename Map>
void place(Map& members, const char* declaration, Availability availability, void* present, void* raising) {
    members.erase(declaration);
    if (availability == Availability::Present) members[declaration] = present;
    if (availability == Availability::Raising) members[declaration] = raising;
}

}  // namespace

FolderItemHost::FolderItemHost(SimHost& h) : host(h) {
    // Remembering the previous host makes nested ones work as a stack, so they must be destroyed
    // in the reverse order of their creation.
    previous_ = currentFolderItemHost;
    currentFolderItemHost = this;
    host.addExceptionClass(kExceptionClass);
    configure(Availability::Present, Availability::Present, Availability::Present);
}

FolderItemHost::~FolderItemHost() { currentFolderItemHost = previous_; }

void FolderItemHost::configure(Availability getTrueFolderItem, Availability alias, Availability plain) {
    place(host.globalMethods, kGetTrueFolderItem, getTrueFolderItem, address(&globalGetTrueFolderItem),
          address(&raisingGetTrueFolderItem));
    SimClass& c = host.classes["FolderItem"];
    place(c.methods, kAliasConstructor, alias, address(&aliasConstructor), address(&raisingAliasConstructor));
    place(c.methods, kPlainConstructor, plain, address(&plainConstructor), address(&raisingPlainConstructor));
}

void FolderItemHost::setCreatable(bool creatable) { host.classes["FolderItem"].creatable = creatable; }

HostObject FolderItemHost::makeItem(const std::string& path) {
    HostObject item = host.newObject("FolderItem");
    HostString text = host.makeString(path, korvat::kREALTextEncodingUTF8);
    setPath(host, item, text);
    // setPath made its own copy, so this temporary goes back while the item stays with the caller.
    host.release(text);
    return item;
}

std::optional<std::string> FolderItemHost::pathOf(HostObject item) {
    PropertyValue* property = host.property(item, "NativePath");
    if (!property || !property->string) return std::nullopt;
    return host.textOf(property->string);
}

}  // namespace simhost
