// Calls every member a simulated host received from the plug-in once, the way
// a host program reaches it: one instance per registered class (a refusing
// constructor included), its properties read and written, its methods, shared
// methods and shared properties; every class-extension method on an instance
// of the extended class; every module's properties and methods; every single
// global method. Arguments are samples chosen by declared type; a byref
// parameter gets the address of a variable holding its sample. The walker
// holds every argument, variable and result it makes and gives all of them
// back, so the host's balance afterwards shows only what the plug-in kept.
//
// The inspector and the reliability sweep both walk through it; each call is
// reported to the caller, who keeps what it needs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/encodings.h"
#include "simhost/folder_item.h"
#include "simhost/log_capture.h"
#include "simhost/plugin_classes.h"
#include "simhost/simhost.h"

namespace simhost {

// The argument a parameter of each declared type receives.
struct SampleValues {
    // Negative by default, so that every bit of the host's Integer matters: a
    // plug-in that keeps it in fewer bits shows it.
    Integer integer = -1;
    std::int64_t integer64 = 1;  // Int64 and UInt64 (two words on a 32-bit host)
    bool boolean = true;
    std::string text = "sample";  // every String argument
    // The tag of every String argument: a host program's text may carry none (Unknown).
    korvat::TextEncoding textEncoding = korvat::kREALTextEncodingUTF8;
    std::string path;  // the path of every FolderItem argument
};

struct WalkOptions {
    SampleValues samples;
    // The value written to the modules' Debugging property.
    bool debugging = true;
    enum class ModuleWrites {
        // Debugging is written once, before anything else, through the first
        // module that has it; module properties are then only read.
        DebuggingFirst,
        // Every writable module property is written (Debugging with
        // `debugging`, the others with their sample) just before it is read.
        EveryProperty,
    };
    ModuleWrites moduleWrites = ModuleWrites::DebuggingFirst;
    // A class whose construction raised: true reaches its members on an
    // instance the record constructor alone prepared; false reports them as
    // not called.
    bool membersOfRefusedInstances = false;
    // Every property write is followed by a read of the property.
    bool readBackWrites = false;
    // A misbehaving host: every byref parameter gets a null address (its
    // variable still holds the sample, and goes back after the call).
    bool nullByRefAddresses = false;
    // When set, each call's log lines are collected (the capture is cleared around every call).
    LogCapture* log = nullptr;
};

enum class WalkAction { New, Get, Set, Call, CallShared, GetShared, SetShared, Event, Release };
// "new", "get", "set", "call", "call shared", "get shared", "set shared", "event", "release".
const char* actionName(WalkAction action);

// Why a member was not called.
enum class NotCalled { No, NoInstance, Unreadable, NoFunction, NoHostClass, FieldType, Event };

struct WalkedCall {
    const Registration* registration = nullptr;
    std::string owner;  // "class CopyFileZVK", "class extension Window", "module KorvatGlobalsZVK", "global methods"
    WalkAction action = WalkAction::Call;
    std::string member;  // the declaration, or the property or class name
    const DecodedMethod* method = nullptr;
    const DecodedProperty* property = nullptr;
    std::vector<std::string> arguments;  // as passed, readable
    // What the member answered, still held by the walker while reported
    // (type None for a method without a result); nullopt when nothing was read.
    std::optional<Value> result;
    std::string resultTypeName;           // the declared type of the result
    std::vector<std::string> byRefAfter;  // "dissenter = 0": byref variables after the call
    std::optional<Value> readBack;        // a write's read-back (readBackWrites)
    std::vector<RaisedException> exceptions;
    std::vector<std::string> faults;  // protocol faults the host recorded during the call
    std::vector<std::string> log;
    // Plug-in functions the host called for it; a New that gave an instance counts as one.
    int functionCalls = 0;
    NotCalled notCalled = NotCalled::No;
    std::string note() const;  // why it was not called; "" when it was
};

struct WalkSummary {
    std::string debuggingModule;  // where Debugging was written first ("" when no module has it)
};

// Walks the host's registrations in order, reporting every call to onCall
// before its results go back. FolderItem samples are folderItems' own, made as
// a host program makes one. Everything the walk made is given back, and the
// raised exceptions cleared, before it returns.
WalkSummary walkMembers(SimHost& host, FolderItemHost& folderItems, const WalkOptions& options,
                        const std::function<void(const WalkedCall&)>& onCall);

// A value as a host program would see it ("-1", "\"text\"", "a FolderItem with
// path \"...\"", "nil"); never an address.
std::string shownValue(SimHost& host, const Value& value);

}  // namespace simhost
